#include "reporting/data/title_template.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/product_version.h"
#include "base/memq.h"
#include "base/timezone.h"
#include "reporting/data/report_properties.h"
#include "reporting/data/report_definition.h"
#include "reporting/store/store_helpers.h"

namespace {

// A stored cell's time pattern on the report's one 24-hour clock: the standard letters of the
// 12-hour clock ("F", "T", ...) become their 24-hour forms, a custom pattern's "h" becomes "HH"
// (":00" added where no minutes follow) and its "tt" is dropped. Quoted literals stay as written.
std::string on_24_hour_clock(const std::string& format) {
  if (format.size() == 1) {
    switch (format[0]) {
      case 'F': case 'U': return report_time_pattern;
      case 'T': return "HH:mm:ss";
      case 't': return "HH:mm";
      case 'f': case 'g': return "M/d/yyyy HH:mm";
      case 'G': return "M/d/yyyy HH:mm:ss";
      default: return format;
    }
  }
  std::string out;
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      const size_t end = format.find(c, i + 1);
      const size_t stop = end == std::string::npos ? format.size() : end + 1;
      out.append(format, i, stop - i);
      i = stop;
    } else if (c == 'h') {
      while (i < format.size() && format[i] == 'h') ++i;
      out += "HH";
      if (format.compare(i, 1, ":") != 0) out += ":00";
    } else if (c == 't') {
      while (i < format.size() && format[i] == 't') ++i;
      while (!out.empty() && out.back() == ' ') out.pop_back();
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

enum var_kind { v_property, v_tag, v_record, v_now, v_start, v_stop, v_time, v_version };

struct title_variable {
  const char* name;
  var_kind kind;
  const char* source;
  const char* path;  // property path, or the fixed time format
  uint32_t format;
};

const title_variable variables[] = {
    {"name", v_property, "p", "name", 0},
    {"type", v_property, "p", "type", 0},
    {"monitorid", v_property, "p", "id", 0},
    {"monitorname", v_property, "p", "name", 0},
    {"monitortype", v_property, "p", "type", 0},
    {"monitorstatus", v_property, "p", "mon.status.text", 0},
    {"monitorstate", v_property, "p", "mon.state.text", 0},
    {"monitoravail", v_property, "p", "mon.avail", 0},
    {"monitorcoverage", v_property, "p", "mon.avail.len", 2},
    {"monitorfailures", v_property, "p", "mon.failures", 0},
    {"monitorcriticals", v_property, "p", "mon.critfailures", 0},
    {"monitoraddr", v_property, "p", "mon.addr.desc", 0},
    {"monitorcritstoalert", v_property, "c", "notifyfailures", 0},
    {"monitorlastrun", v_property, "p", "mon.lastrun", 1},
    {"monitornextrun", v_property, "p", "mon.nextrun", 1},
    {"devicename", v_property, "p", "mon.parent.name", 0},
    {"devicesysname", v_property, "p", "device.sysname", 0},
    {"devicetype", v_property, "p", "device.type", 0},
    {"devicevendor", v_property, "p", "device.vendor", 0},
    {"deviceos", v_property, "p", "device.os", 0},
    {"devicesysdesc", v_property, "p", "device.sysdesc", 0},
    {"devicecontact", v_property, "p", "device.contact", 0},
    {"devicelocation", v_property, "p", "device.location", 0},
    {"deviceid", v_property, "p", "device.id", 0},
    {"devicetag", v_tag, "t", nullptr, 0},
    {"monitormaxtest", v_property, "c", "maxtest", 0},
    {"monitoralertmax", v_property, "c", "maxalerts", 0},
    {"monitortestup", v_property, "c", "testing/up", 0},
    {"monitortestwarn", v_property, "c", "testing/warn", 0},
    {"monitortestdown", v_property, "c", "testing/down", 0},
    {"monitortestlost", v_property, "c", "testing/lost", 0},
    {"groupname", v_property, "p", "name", 0},
    {"grouptag", v_tag, "t", nullptr, 0},
    {"monitor", v_record, "x", nullptr, 0},
    {"monitortag", v_tag, "t", nullptr, 0},
    {"rangestart", v_start, nullptr, nullptr, 0},
    {"rangestop", v_stop, nullptr, nullptr, 0},
    {"now", v_now, nullptr, nullptr, 0},
    {"date", v_time, nullptr, "yy-MM-dd", 0},
    {"dday", v_time, nullptr, "dd", 0},
    {"mmon", v_time, nullptr, "MM", 0},
    {"monthtext", v_time, nullptr, "MMMM", 0},
    {"monthtext3", v_time, nullptr, "MMM", 0},
    {"week", v_time, nullptr, "W", 0},
    {"weekday", v_time, nullptr, "''d", 0},
    {"weekdaytext", v_time, nullptr, "dddd", 0},
    {"weekdaytext3", v_time, nullptr, "ddd", 0},
    {"year", v_time, nullptr, "yyyy", 0},
    {"yyear", v_time, nullptr, "yy", 0},
    {"time", v_time, nullptr, "HH:mm:ss", 0},
    {"rfc822date", v_time, nullptr, "R", 0},
    {"version", v_version, nullptr, nullptr, 0},
};
static_assert(sizeof variables / sizeof variables[0] == 52);

const title_variable* find_variable(std::string name) {
  const size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
  name = a == std::string::npos ? std::string() : name.substr(a, b - a + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const title_variable& v : variables)
    if (name == v.name) return &v;
  return nullptr;
}

}  // namespace

compiled_title compile_title_template(report_data_context& ctx, const char* text, uint32_t now,
                                      const report_timespan* timespan, const report_selection* selection) {
  compiled_title out;
  std::string pending;  // literal text not yet closed into a segment
  auto close_literal = [&] {
    out.segments.push_back(title_segment{-1, static_cast<uint32_t>(pending.size()), 0});
    out.literal += pending;
    pending.clear();
  };
  const std::string t = text ? text : "";
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '%') {
      pending += t[i++];
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '%') {
      pending += '%';
      i += 2;
      continue;
    }
    const size_t name_end = t.find_first_of("%[", i + 1);
    if (name_end == std::string::npos) {
      pending += t.substr(i);
      break;
    }
    std::string name = t.substr(i + 1, std::min<size_t>(name_end - i - 1, 127));
    std::string argument;
    bool has_argument = false;
    size_t close = name_end;
    if (t[name_end] == '[') {
      close = t.find('%', name_end + 1);
      if (close == std::string::npos) {
        pending += t.substr(i);
        break;
      }
      const size_t arg_end = t.find_first_of("]%", name_end + 1);
      argument = t.substr(name_end + 1, arg_end - name_end - 1);
      has_argument = true;
    }
    const std::string whole = t.substr(i, close - i + 1);
    i = close + 1;
    const title_variable* v = find_variable(name);
    if (!v) {
      pending += whole;
      break;
    }
    switch (v->kind) {
      case v_version: pending += kx_product_version; break;
      case v_property:
      case v_tag:
      case v_record: {
        const bool needs_argument = v->kind != v_property;
        if (needs_argument && !has_argument) {
          pending += whole;
          break;
        }
        if (!pending.empty()) close_literal();
        const int index = register_property(ctx, needs_argument ? argument.c_str() : v->path, v->source);
        request_property(ctx, index, selection);
        out.segments.push_back(title_segment{index, 0, v->format});
        break;
      }
      default: {
        tz_calendar cal;
        int zone = timespan ? timespan->zone : -1;
        if (!timespan) tz_detect_local(zone);
        if (!tz_select(cal, zone)) break;
        uint32_t when = now;
        if (timespan && (v->kind == v_start || v->kind == v_stop)) {
          if (timespan->start == 0) break;
          when = v->kind == v_start ? timespan->start : timespan->end - 1;
        }
        std::string format = v->path ? v->path : (has_argument ? on_24_hour_clock(argument) : report_time_pattern);
        tz_format_append(cal, when, format, pending);
        break;
      }
    }
  }
  close_literal();
  return out;
}

std::string render_title_template(const report_data_context& ctx, const compiled_title* title, uint32_t id_low,
                                  uint32_t id_high, const tz_calendar* calendar) {
  std::string out;
  if (!title) return out;
  const int64_t id = static_cast<int64_t>(static_cast<uint64_t>(id_high) << 32 | id_low);
  size_t cursor = 0;
  for (const title_segment& s : title->segments) {
    if (s.property < 0) {
      out.append(title->literal, cursor, s.length);
      cursor += s.length;
      continue;
    }
    if (id == 0) continue;
    const char* text = report_property_text(ctx, id, s.property);
    if (!text || !*text) continue;
    if (s.format == 0) {
      out += text;
    } else if (s.format == 1) {
      if (calendar) tz_format_append(*calendar, static_cast<uint32_t>(std::strtoul(text, nullptr, 10)), report_time_pattern, out);
    } else {
      MemQ q;
      rptstore::append_duration_text(q, static_cast<uint32_t>(std::strtoul(text, nullptr, 10)), nullptr);
      out += q.read_string();
    }
  }
  return out;
}
