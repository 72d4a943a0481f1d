/*
 * Builds a growing piece of script text for each planned monitor out of a stream of test records.
 * `plan` fixes the monitors and time spans; after it, `test_result` closes a monitor's previous
 * point and may open a new one, and the value and failure calls add to an open point only.
 * `finish` closes what is still open, and `write_script` then prints the collected texts and hands
 * the point ranges back to the plot areas.
 */
#include "reporting/charts/raw_points.h"

#include <algorithm>
#include <cstdio>

#include "base/script_text_escape.h"
#include "base/strutil.h"
#include "config/result_text.h"
#include "platform/errors.h"

namespace kxchart {

namespace {

constexpr uint32_t max_span_seconds = 3600;

bool overlaps(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a <= d && c <= b; }

void put_fixed4(MemQ& q, double v) {
  char buf[32];
  if (!format_fixed(buf, 30, v, 4)) {
    q.append_str("0.0000");
    return;
  }
  const char* p = buf;
  while (*p == ' ') ++p;
  q.append_str(p);
}

}  // namespace

bool raw_points_collector::plan(uint32_t now, const std::vector<raw_plot_area>& areas) {
  uint32_t cur_start = now, cur_end = now;
  bool any = false;
  for (const auto& a : areas) {
    if (!a.span) continue;
    // A span with start 0 takes the times of the last area that had its own, or now to now before
    // there is one.
    if (a.span->start != 0) {
      cur_start = a.span->start;
      cur_end = a.span->end;
    }
    // The order test comes first because the unsigned difference would wrap around.
    if (cur_end < cur_start || cur_end - cur_start > max_span_seconds) continue;
    auto [it, made] = records_.try_emplace(a.id);
    if (made) order_.push_back(a.id);
    auto& spans = it->second.spans;
    if (std::any_of(spans.begin(), spans.end(), [&](const span_node& n) { return n.span == a.span; })) continue;
    spans.push_back({a.span, cur_start, cur_end});
    range_start_ = any ? std::min(range_start_, cur_start) : cur_start;
    range_end_ = any ? std::max(range_end_, cur_end) : cur_end;
    any = true;
  }
  if (!any) {
    records_.clear();
    order_.clear();
  }
  return any;
}

raw_points_collector::record* raw_points_collector::find(uint64_t id) {
  auto it = records_.find(id);
  return it == records_.end() ? nullptr : &it->second;
}

// Ends the open point, given the next test's start t: an end past t is cut back, and a gap of up
// to 5 seconds is closed. A point from 100 to 130 ends at 120 for t = 120, at 133 for t = 133, and
// stays at 130 for t = 140.
void raw_points_collector::close_point(record& r, uint32_t t) {
  if (!r.open) return;
  r.open = false;
  if (t >= r.open_start) {
    if (r.open_end > t) r.open_end = t;
    if (r.open_end <= t && t - r.open_end <= 5) r.open_end = t;
  }
  r.text.append("',");
  r.text.append(std::to_string(r.open_end >= r.open_start ? r.open_end - r.open_start : 0));
  for (auto& n : r.spans) {
    if (!overlaps(r.open_start, r.open_end, n.start, n.end)) continue;
    if (n.first == -1) n.first = r.index;
    // One past the last point; a span that met no point keeps -1 in both.
    n.last = r.index + 1;
  }
  ++r.index;
}

void raw_points_collector::test_result(uint64_t id, uint32_t t, uint32_t duration, int32_t response_time,
                                       uint8_t state, bool passed) {
  record* r = find(id);
  if (!r) return;
  // Done even when the new test falls outside the spans, so its values cannot join the old point.
  close_point(*r, t);
  const uint32_t end = t + duration < t ? UINT32_MAX : t + duration;
  const bool in_span =
      std::any_of(r->spans.begin(), r->spans.end(), [&](const span_node& n) { return overlaps(t, end, n.start, n.end); });
  // A test older than the last opened point is passed over, which also keeps the offset from
  // `base` from wrapping below zero.
  if (in_span && (r->open_start == 0 || r->open_start <= t)) {
    if (r->base == 0) r->base = t;
    r->open = true;
    r->open_start = t;
    r->open_end = end;
    if (!r->text.empty()) r->text.append(",\r\n");
    r->text.append(std::to_string(t - r->base));
    r->text.append(",'");
    static const char letters[] = "UWDL";
    // Low bits 0 to 3 pick U, W, D or L; for higher values `passed` decides.
    const uint8_t low = state & 0x0F;
    r->text.append_byte(static_cast<uint8_t>(low < 4 ? letters[low] : (passed ? 'U' : 'D')));
    r->text.append(";");
  }
  if (response_time != -1 && r->open) {
    r->text.append("2:" + std::to_string(response_time) + ";");
  }
}

void raw_points_collector::metric_value(uint64_t id, uint32_t metric_id, double value) {
  record* r = find(id);
  if (!r || !r->open) return;
  r->text.append(std::to_string(metric_id >> 16) + ":");
  put_fixed4(r->text, value);
  r->text.append(";");
}

void raw_points_collector::interval_value(uint64_t id, uint32_t metric_id, uint32_t t0, uint32_t t1, double total) {
  record* r = find(id);
  if (!r || !r->open) return;
  const uint32_t length = t1 > t0 ? t1 - t0 : 0;
  r->text.append("D" + std::to_string(length) + "V" + std::to_string(metric_id >> 16) + ":");
  // A total of 600 over 60 seconds is written as 10.0000; an empty interval gives 0 instead of a
  // division by zero.
  put_fixed4(r->text, length ? total / length : 0);
  r->text.append(";");
}

void raw_points_collector::failure(uint64_t id, int32_t result_code, bool has_os_code, uint32_t os_code) {
  record* r = find(id);
  if (!r || !r->open) return;
  if (std::find(product_codes_.begin(), product_codes_.end(), result_code) == product_codes_.end())
    product_codes_.push_back(result_code);
  r->text.append("P");
  if (has_os_code) {
    r->text.append(std::to_string(os_code));
    const bool asked = std::find(os_codes_asked_.begin(), os_codes_asked_.end(), os_code) != os_codes_asked_.end();
    if (!(os_code & 0x20000000u) && !asked) {
      // Remembered even when no text is found, so the system is asked once per code.
      os_codes_asked_.push_back(os_code);
      std::string text = platform::win32_error_message(os_code);
      if (text.size() < 498) {
        text = text.substr(0, text.find_first_of("\r\n"));
        if (!text.empty()) os_texts_.emplace_back(os_code, text);
      }
    }
  }
  r->text.append(":" + std::to_string(result_code) + ";");
}

// Without this a monitor's last point would lack its closing quote and duration and would count in
// no span.
void raw_points_collector::finish(uint32_t now) {
  for (auto& [id, r] : records_) close_point(r, now);
}

void raw_points_collector::write_script(MemQ& q, std::vector<raw_plot_area>& areas) const {
  if (records_.empty()) return;
  q.append("if( !KX.nv ) KX.nv = {};\r\n");
  q.append("KX.nv.kxerrs = {");
  for (size_t i = 0; i < product_codes_.size(); ++i) {
    if (i) q.append(",");
    q.append("'" + std::to_string(product_codes_[i]) + "':\"");
    const char* text = monitor_result_text(product_codes_[i]);
    js_escape_text(q, text ? text : "");
    q.append("\"");
  }
  q.append("};\r\n");
  q.append("KX.nv.oserrs = {");
  for (size_t i = 0; i < os_texts_.size(); ++i) {
    if (i) q.append(",");
    q.append("'" + std::to_string(os_texts_[i].first) + "':\"");
    js_escape_text(q, os_texts_[i].second);
    q.append("\"");
  }
  q.append("};\r\n");
  q.append("KX.nv.dp = [\r\n");
  for (size_t i = 0; i < order_.size(); ++i) {
    const record& r = records_.at(order_[i]);
    if (i) q.append(",\r\n");
    q.append("{id:'" + std::to_string(order_[i]) + "',uord:" + std::to_string(r.base) + ",pts:[\r\n");
    q.append(r.text.to_string());
    q.append("]}");
    // Areas are matched by monitor and span pointer, so they must still point to the spans that
    // `plan` saw.
    for (const auto& n : r.spans)
      for (auto& a : areas)
        if (a.id == order_[i] && a.span == n.span) {
          a.dp_begin = n.first;
          a.dp_end = n.last;
        }
  }
  q.append("];\r\n");
}

}  // namespace kxchart
