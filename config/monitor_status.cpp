// The status text of a monitor's result set and the resource metric values read by name.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>

#include "base/memq.h"
#include "config/monitor_obj.h"
#include "config/result_text.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/threshold_history.h"
#include "config/tpl_format.h"
#include "platform/errors.h"

namespace {

// Whole figures are cut toward zero, never rounded (12.7 ms shows as 12). A value with no 64-bit
// form (NaN, beyond the range) cuts to 0 for the 32-bit figures and saturates for 64-bit sizes.
int64_t cut_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return INT64_MAX;
  if (v < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}
uint32_t cut_u32(double v) {
  if (std::isnan(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v)));
}
int32_t cut_i32(double v) { return static_cast<int32_t>(cut_u32(v)); }

constexpr double kilobits_per_kilobyte = 8.192;

// Printer conditions, metrics 310 to 323.
constexpr const char* printer_conditions[] = {
    "Low Paper",         "No Paper",           "Low Toner",          "Door Open",
    "Jammed",            "Offline",            "Service Requested",  "Input Tray Missing",
    "Output Tray Missing", "Marker Supply Missing", "Output Near Full", "Output Full",
    "Input Tray Empty",  "Overdue Prevent Maint",
};

// The pieces of one status text, each after "; " unless it is the first.
class status_writer {
 public:
  explicit status_writer(MemQ& out) : out_(out) {}

  bool wrote_any() const { return !first_; }
  void mark_written() { first_ = false; }
  MemQ& raw() { return out_; }

  void piece(const char* text) {
    separate();
    out_.append_str(text);
  }
  [[gnu::format(printf, 2, 3)]] void piecef(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    piece(buf);
  }
  // A pattern of size fields ("{gb} GB, {.02mb} MB") filled from a value text in `unit`.
  void sized(const char* pattern, const char* value, const char* unit) {
    separate();
    format_value_with_unit(pattern, &out_, value, unit);
  }
  void sized_whole(const char* pattern, double value, const char* unit) {
    sized(pattern, std::to_string(cut_i64(value)).c_str(), unit);
  }

 private:
  void separate() {
    if (!first_) out_.append("; ");
    first_ = false;
  }

  MemQ& out_;
  bool first_ = true;
};

// "%.04f", cut at the decimal point when all four decimals are 0 ("5", "5.2500").
void put_four_decimals(status_writer& w, const char* label, double v) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.04f", v);
  const size_t n = std::strlen(buf);
  if (n > 5 && std::strcmp(buf + n - 5, ".0000") == 0) buf[n - 5] = '\0';
  w.piecef("%s%s", label, buf);
}

// Bandwidth figures in kilobits unless the setting says kilobytes. A bandwidth or network speed
// monitor follows its own threshold unit, every other monitor the server setting.
bool bandwidth_in_kilobits(uint32_t type_id, const xml_obj* tree) {
  if (type_id == 37 || type_id == 12) {
    const char* metric = xml_get_text(tree, "nv/thold/metric", nullptr);
    return !(metric && strcasecmp(metric, "kilobytes") == 0);
  }
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  if (!site) return true;
  sz_ptr metric;
  return !(site->get_property("units/bandwidth/metric", metric) && metric &&
           std::strcmp(metric.get(), "kilobytes") == 0);
}

// The unit choice, looked up once and only when a bandwidth figure is written.
struct bandwidth_unit {
  uint32_t type_id;
  const xml_obj* tree;
  int kilobits = -1;

  bool in_kilobits() {
    if (kilobits < 0) kilobits = bandwidth_in_kilobits(type_id, tree) ? 1 : 0;
    return kilobits == 1;
  }
  // "<label> kb/s: %.02f" in kilobits (value x 8.192), "<label> KB/s: %.02f" in kilobytes.
  void put(status_writer& w, const char* label, double kilobytes) {
    const char* sep = *label ? " " : "";
    if (in_kilobits())
      w.piecef("%s%skb/s: %.02f", label, sep, kilobytes * kilobits_per_kilobyte);
    else
      w.piecef("%s%sKB/s: %.02f", label, sep, kilobytes);
  }
  void put_average(status_writer& w, const char* label, double kilobytes) {
    if (in_kilobits())
      w.piecef("%s kb/s-avg: %.02f", label, kilobytes * kilobits_per_kilobyte);
    else
      w.piecef("%s KB/s-avg: %.02f", label, kilobytes);
  }
};

// Metric 1: the operating-system message of metric 9 when there is one, else the result text of
// the code, else the code in hexadecimal.
void put_result(status_writer& w, const monitor_result_buffer& results) {
  const result_entry* code_entry = results.find(1);
  if (!code_entry) return;
  const int32_t code = cut_i32(code_entry->value);
  if (const result_entry* os = results.find(9)) {
    const uint32_t os_code = cut_u32(os->value);
    std::string message = platform::win32_error_message(os_code);
    if (message.empty()) message = platform::win32_error_message(os_code & 0xFFFFFFu);
    if (!message.empty()) {
      if (message.back() == '.') message.pop_back();
      w.piece(message.c_str());
      return;
    }
  }
  if (code >= 0 && code < 400)
    w.piece(monitor_result_text(code));
  else
    w.piecef("System errorcode=0x%x", static_cast<uint32_t>(code));
}

void put_vsphere(status_writer& w, int32_t metric, double v) {
  switch (metric) {
    case 1000: w.piecef("cpu total capacity: %.2fMHz", v); break;
    case 1001: w.piecef("cpu usage: %.2f%%", v); break;
    case 1002: w.piecef("cpu core count: %d", cut_i32(v)); break;
    case 1003: w.piecef("disk read: %dkB/sec", cut_i32(v)); break;
    case 1004: w.piecef("disk write: %dkB/sec", cut_i32(v)); break;
    case 1005: w.piecef("net bytes rx: %dkB/sec", cut_i32(v)); break;
    case 1006: w.piecef("net bytes tx: %dkB/sec", cut_i32(v)); break;
    case 1007: w.piecef("mem consumed: %.2fGB", v); break;
    case 1008: w.piecef("mem total capacity: %.2fGB", v); break;
    case 1009: w.piecef("mem usage: %.2f%%", v); break;
    case 1010: w.piecef("uptime: %ddays", cut_i32(v)); break;
    case 1011: w.piecef("running VMs: %d", cut_i32(v)); break;
    case 1012: w.piecef("configured VMs: %d", cut_i32(v)); break;
    default: break;
  }
}

// One pair of the set, by its metric id; ids without a piece write nothing.
void put_metric(status_writer& w, bandwidth_unit& bandwidth, const char* temp_metric, const result_entry& e) {
  const double v = e.value;
  switch (e.metric) {
    case 3: w.piecef("hops: %u", cut_u32(v)); break;
    case 4: w.piecef("http: %u", cut_u32(v)); break;
    case 5: w.piecef("telnet: %u", cut_u32(v)); break;
    case 6: bandwidth.put(w, "", v); break;
    case 8: w.sized_whole("size: {gb} GB, {mb} MB, {.02kb} KB", v, "bytes"); break;
    case 9: w.piecef("oserror: 0x%x", cut_u32(v)); break;
    case 10: w.piecef("return: %u", cut_u32(v)); break;
    case 11: w.sized_whole("space: {gb} GB, {.02mb} MB", v, "mb"); break;
    case 12: put_four_decimals(w, "value: ", v); break;
    case 13: put_four_decimals(w, "delta: ", v); break;
    case 14: w.piecef("rows dl: %u", cut_u32(v)); break;
    case 15: w.piecef("broken link: %u", cut_u32(v)); break;
    case 16: w.piecef("links: %u", cut_u32(v)); break;
    case 17: w.piecef("skipped: %u", cut_u32(v)); break;
    case 18: w.piecef("blocked: %u", cut_u32(v)); break;
    case 19: w.piecef("avail: %.02f%%", v); break;
    case 20: w.piecef("usage: %.02f%%", v); break;
    case 23: {
      char mb[400];
      std::snprintf(mb, sizeof mb, "%.02f", v);
      w.sized("avail: {gb} GB, {.02mb} MB", mb, "mb");
      break;
    }
    case 24: w.piecef("avail: %.02f%%", v); break;
    case 25: w.piecef("capacity: %.02f%%", v); break;
    case 55: w.sized_whole("in: {gb} GB, {mb} MB, {.02kb} KB", v, "bytes"); break;
    case 56: w.sized_whole("out: {gb} GB, {mb} MB, {.02kb} KB", v, "bytes"); break;
    case 57: bandwidth.put(w, "ttl", v); break;
    case 62:
      if (!temp_metric || strcasecmp(temp_metric, "C") == 0) w.piecef("temperature: %.02fC", v);
      break;
    case 63:
      if (temp_metric && strcasecmp(temp_metric, "F") == 0) w.piecef("temperature: %.02fF", v);
      break;
    case 64: w.piecef("humidity: %.02f%%", v); break;
    case 82: w.piecef("expire in %d days", cut_i32(v)); break;
    case 83: bandwidth.put(w, "in", v); break;
    case 84: bandwidth.put(w, "out", v); break;
    case 85: {
      char buf[400];
      std::snprintf(buf, sizeof buf, "%.02f; ", v);
      w.raw().append_str(buf);
      w.mark_written();
      break;
    }
    case 86: w.piecef("content processed: %s", cut_i64(v) != 0 ? "Ok" : "Failed"); break;
    default:
      if (e.metric >= 310 && e.metric <= 323)
        w.piece(printer_conditions[e.metric - 310]);
      else if (e.metric >= 1000 && e.metric <= 1012)
        put_vsphere(w, e.metric, v);
      break;
  }
}

// The running averages of the short-term thresholds of memory, cpu and bandwidth monitors.
void put_averages(status_writer& w, bandwidth_unit& bandwidth, const kx6_monitor_obj& monitor,
                  const xml_obj* tree) {
  const uint32_t type = monitor.type_id();
  if (type != 35 && type != 36 && type != 37) return;
  auto average = [&](uint32_t selector, threshold_request& r) {
    r.monitor_id = monitor.id();
    r.selector = selector;
    return monitor_threshold_get(r, type, tree, kx6_monitor_obj::now()) && r.covered > 0;
  };
  threshold_request r;
  if (type == 36) {
    if (average(0, r)) w.piecef("usage-avg: %.02f%%", r.average);
  } else if (type == 35) {
    if (average(0, r)) {
      if ((r.code >> 16) == 4)
        w.piecef("avail-avg: %.02f%%", r.average);
      else
        w.sized_whole("avail-avg: {gb} GB, {.02mb} MB", r.average, "mb");
    }
  } else {
    const struct {
      uint32_t selector;
      const char* label;
    } sets[] = {{0, "ttl"}, {83, "in"}, {84, "out"}};
    for (const auto& s : sets) {
      threshold_request one;
      if (average(s.selector, one)) bandwidth.put_average(w, s.label, one.average);
    }
  }
}

}  // namespace

void monitor_status_text(MemQ& out, const kx6_monitor_obj& monitor, const xml_obj* tree,
                         const monitor_result_buffer& results) {
  status_writer w(out);
  bandwidth_unit bandwidth{monitor.type_id(), tree};
  const char* temp_metric = xml_get_text(tree, "nv/thold/metric", nullptr);
  const uint32_t count = std::min(results.count, monitor_result_buffer::capacity);

  put_result(w, results);
  if (const result_entry* rtt = results.find(2)) w.piecef("rtt: %ums", cut_u32(rtt->value));
  if (results.find(85)) {
    if (w.wrote_any()) out.append("; Values:");
    w.mark_written();
  }
  for (uint32_t i = 0; i < count; ++i) put_metric(w, bandwidth, temp_metric, results.entries[i]);
  put_averages(w, bandwidth, monitor, tree);
}

int metric_kind_from_name(const char* name) {
  static constexpr const char* names[] = {
      "memavail", "memavail_p", "memused_p", "memused", "memsize", "driveavail", "driveavail_p",
      "driveused_p", "driveused", "drivesize", "rtt", "cpuload", "humidity", "temp",
      "avail", "bw_ttl", "bat_p", "xfer_speed", "ping", "bw_in", "bw_out",
  };
  if (!name) return -1;
  for (size_t i = 0; i < std::size(names); ++i)
    if (strcasecmp(name, names[i]) == 0) return static_cast<int>(i);
  return -1;
}

bool kx6_monitor_obj::metric_value(int kind, double& value, bool& applicable) const {
  value = 0.0;
  applicable = false;
  const uint32_t t = type_id_;
  // The results are copied under the run lock only once the monitor's type fits the kind: a top
  // list asks every monitor of the store, most of them of another type.
  std::optional<monitor_result_buffer> copied;
  auto results_now = [&]() -> const monitor_result_buffer& {
    if (!copied) copied.emplace(results());
    return *copied;
  };
  // The first value of `metric`; when absent the value stays 0 and the answer is false.
  auto find = [&](int32_t metric) {
    const result_entry* e = results_now().find(metric);
    if (e) value = e->value;
    return e != nullptr;
  };
  // Used percentage from a free percentage.
  auto used_percent = [&](int32_t free_metric) {
    if (!find(free_metric)) return false;
    value = 100.0 - std::clamp(value, 0.0, 100.0);
    return true;
  };
  // Total size (and, with `used`, the used part) from a free amount and a free percentage. With
  // 0 % free the size is unknown: no value rather than an infinite one.
  auto size_from_free = [&](int32_t amount_metric, int32_t percent_metric, bool used) {
    const result_entry* a = results_now().find(amount_metric);
    const result_entry* p = results_now().find(percent_metric);
    if (!a || !p) return false;
    const double fraction = std::clamp(p->value, 0.0, 100.0) / 100.0;
    if (!(fraction > 0.0)) return false;
    const double size = a->value / fraction;
    const double v = used ? size - a->value : size;
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
  };
  auto when = [&](bool type_matches) {
    applicable = type_matches;
    return type_matches;
  };

  switch (kind) {
    case 0: return when(t == 35) && find(23);
    case 1: return when(t == 35) && find(24);
    case 2: return when(t == 35) && used_percent(24);
    case 3: return when(t == 35) && size_from_free(23, 24, true);
    case 4: return when(t == 35) && size_from_free(23, 24, false);
    case 5: return when(t == 200) && find(11);
    case 6: return when(t == 200) && find(19);
    case 7: return when(t == 200) && used_percent(19);
    case 8: return when(t == 200) && size_from_free(11, 19, true);
    case 9: return when(t == 200) && size_from_free(11, 19, false);
    case 10: return when(t != 34) && find(2);
    case 11: return when(t == 36) && find(20);
    case 12: return when(t == 40) && find(64);
    case 13: return when(t == 39) && find(62);
    case 14: {
      applicable = true;
      double ratio = 0.0;
      if (!availability_at(now(), ratio)) return false;
      value = ratio;
      return true;
    }
    case 15: return when(t == 37) && find(57);
    case 16: return when(t == 38) && find(25);
    case 17: return when(t == 6 || t == 12 || t == 19 || t == 22 || t == 27) && find(6);
    case 18: return when(t == 16) && find(2);
    case 19: return when(t == 37) && find(83);
    case 20: return when(t == 37) && find(84);
    default: return false;
  }
}
