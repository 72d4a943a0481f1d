/*
 * Keeps sample histories by monitor id and averages them over the time span a monitor's threshold
 * settings name. A request picks its set of keys and code by type and selector, checks the
 * settings, then takes the lock, finds the history and averages its samples through a
 * stats_window. One mutex guards the table; it is not recursive, so the functions that lock it
 * themselves must not be called while threshold_lock() is held.
 */
#include "config/threshold_history.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <strings.h>
#include <unordered_map>

#include "base/stats_window.h"
#include "base/xml.h"

namespace {

struct history_table {
  std::mutex lock;
  std::unordered_map<int64_t, threshold_history> histories;
};

history_table& table() {
  static history_table t;
  return t;
}

constexpr uint32_t max_span = 2678400;  // 31 days

// A threshold value: present and not empty.
const char* thold_text(const xml_obj* thold, const char* name) {
  const xml_value* v = thold ? xml_find_value(thold, name) : nullptr;
  return v && *v->text ? v->text : nullptr;
}

// Copies the aggregate of the bucket that starts at `from` (the first one of the code).
struct first_bucket : kx8_stat_parser_recv {
  uint32_t from = 0;
  bool found = false;
  double average = 0.0;
  uint32_t covered = 0;
  // Buckets with another start, and repeats, are ignored, so the result describes the requested
  // window alone.
  void receive(void*, int, int, const stats_aggregate& a) override {
    if (found || a.start != from) return;
    found = true;
    average = a.value;
    covered = a.count;
  }
};

}  // namespace

std::mutex& threshold_lock() { return table().lock; }

// The selector matters only for type 37, where a value other than 83 or 84 picks the third set.
// Type 35 chooses by the metric text instead.
bool threshold_set_of(uint32_t type_id, uint32_t selector, const xml_obj* settings, threshold_set& out) {
  switch (type_id) {
    case 35: {
      const bool mb = strcasecmp(xml_get_text(settings, "nv/thold/metric", ""), "mb") == 0;
      out = {mb ? 0x00030407u : 0x00040001u, mb ? 23 : 24, true, 218, nullptr, "avgspan", "avgmin", "lvmin"};
      return true;
    }
    case 36: out = {0x00080001u, 20, false, 218, nullptr, "avgspan", "avgmax", "lvmax"}; return true;
    case 37:
      if (selector == 83)
        out = {0x000C1002u, 83, false, 331, "nv/checkbandwidthin", "avgspanin", "avgmaxin", "lvmaxin"};
      else if (selector == 84)
        out = {0x000B1002u, 84, false, 332, "nv/checkbandwidthout", "avgspanout", "avgmaxout", "lvmaxout"};
      else
        out = {0x00161002u, 57, false, 218, "nv/checkbandwidth", "avgspan", "avgmax", "lvmax"};
      return true;
    default: return false;
  }
}

bool threshold_set_limits(const threshold_set& set, const xml_obj* settings, uint32_t& span,
                          double& average_limit, double& last_limit) {
  span = 0;
  average_limit = last_limit = 0.0;
  const xml_obj* thold = settings ? xml_find_path(settings, "nv/thold", nullptr, nullptr, false) : nullptr;
  const char* span_text = thold_text(thold, set.span_key);
  const char* average_text = thold_text(thold, set.average_key);
  const char* last_text = thold_text(thold, set.last_key);
  if (!span_text || !average_text || !last_text) return false;
  // Digits only: a span like "5m" is refused rather than read as 5 seconds.
  for (const char* p = span_text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    span = span * 10 + static_cast<uint32_t>(*p - '0');
    // Checking after each digit also prevents overflow: the span is at most 2678400 before the
    // next step, which then gives at most 26784009.
    if (span > max_span) return false;
  }
  average_limit = std::strtod(average_text, nullptr);
  last_limit = std::strtod(last_text, nullptr);
  return true;
}

// Takes no lock, so the caller must hold threshold_lock() for the call and for as long as it uses
// the pointer, which is valid until the entry is erased. The code is stored only when an entry is
// created.
threshold_history* threshold_history_find(int64_t monitor_id, bool create, uint32_t code) {
  auto& histories = table().histories;
  auto it = histories.find(monitor_id);
  if (it != histories.end()) return &it->second;
  if (!create) return nullptr;
  threshold_history& h = histories[monitor_id];
  h.code = code;
  return &h;
}

// Clears the samples but keeps the entry and its code, whereas threshold_history_forget removes
// the entry itself.
void threshold_history_drop(int64_t monitor_id) {
  std::lock_guard<std::mutex> g(threshold_lock());
  if (threshold_history* h = threshold_history_find(monitor_id, false, 0)) h->samples.clear();
}

void threshold_history_forget(int64_t monitor_id) {
  std::lock_guard<std::mutex> g(threshold_lock());
  table().histories.erase(monitor_id);
}

void threshold_history_prune_except(const std::unordered_set<int64_t>& keep) {
  std::lock_guard<std::mutex> g(threshold_lock());
  std::erase_if(table().histories, [&](const auto& e) { return !keep.contains(e.first); });
}

size_t threshold_history_count() {
  std::lock_guard<std::mutex> g(threshold_lock());
  return table().histories.size();
}

void threshold_history_clear() {
  std::lock_guard<std::mutex> g(threshold_lock());
  table().histories.clear();
}

void threshold_window_average(const threshold_history& history, uint32_t from, uint32_t to,
                              double& average, uint32_t& covered, uint32_t code) {
  average = 0.0;
  covered = 0;
  // One bucket of length (to - from), or 1 when they are equal, starting at `from`.
  stats_window window;
  window.set_buckets(from, to > from ? to - from : 1);
  first_bucket result;
  result.from = from;
  // The receiver must be set before the samples are fed, because the result is read only from what
  // it was handed.
  window.set_receiver(&result, nullptr);
  for (const threshold_sample& s : history.samples) {
    if (s.code != code) continue;
    // A sample of weight 0 carries no value; it only cuts what the window holds at that time.
    if (s.weight == 0) {
      window.cut_held(s.time);
      continue;
    }
    // The sum is widened to 64 bits so that a late time plus its weight cannot wrap.
    if (window.set_range(s.time, static_cast<uint64_t>(s.time) + s.weight)) window.set_sample(code, s.value);
  }
  window.advance_to(to);
  window.set_range(to, to);
  window.hand_out_kept();
  // A covered count of 0 tells "no data" apart from a real average of 0.
  if (result.covered == 0) return;
  average = result.average;
  covered = result.covered;
}

bool monitor_threshold_get(threshold_request& request, uint32_t type_id, const xml_obj* settings,
                           uint32_t now) {
  request.average = 0.0;
  request.covered = 0;
  request.code = 0;
  threshold_set set;
  if (!settings || !threshold_set_of(type_id, request.selector, settings, set)) return false;
  uint32_t span = 0;
  double average_limit = 0, last_limit = 0;
  // The limits are parsed only to refuse incomplete settings; they are not returned.
  if (!threshold_set_limits(set, settings, span, average_limit, last_limit)) return false;
  if (now == 0) now = static_cast<uint32_t>(std::time(nullptr));

  std::lock_guard<std::mutex> g(threshold_lock());
  threshold_history* h = threshold_history_find(request.monitor_id, false, 0);
  if (!h) return false;
  if (type_id == 37) h->code = set.code;  // a bandwidth history holds all three sets
  // The start is held at 0: with now 100 and span 300 the subtraction would wrap.
  threshold_window_average(*h, now > span ? now - span : 0, now, request.average, request.covered, set.code);
  request.code = h->code;
  // True means the history exists; covered may still be 0.
  return true;
}
