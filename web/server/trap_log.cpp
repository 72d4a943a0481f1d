#include "web/server/trap_log.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/log_line.h"
#include "base/memq.h"
#include "base/timezone.h"
#include "clients/snmp_request.h"
#include "clients/snmp_trap.h"
#include "platform/file.h"

namespace {

std::mutex& trap_log_lock() {
  static std::mutex m;
  return m;
}

void append_escaped_text(MemQ& out, const char* bytes, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    switch (c) {
      case '\\': out.append("\\\\"); break;
      case '"': out.append("\\\""); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\0': out.append("\\0"); break;
      default: out.append_byte(uint8_t(c));
    }
  }
}

void append_head(MemQ& out, const char* title, const std::string& time_text, const std::string& ip) {
  out.append(trap_log_separator);
  out.append(title);
  out.append("time(");
  out.append(time_text);
  out.append(") src_ip(");
  out.append(ip);
  out.append(")\r\n");
}

}  // namespace

void trap_value_text(MemQ& out, const typed_value& value, bool type_prefix) {
  char buf[64];
  switch (value.type) {
    case tv_uint32: case tv_uint16: case tv_uint8:
      std::snprintf(buf, sizeof buf, "%s%" PRIu64, type_prefix ? "NUMERIC " : "", uint64_t(typed_value_int(&value)));
      out.append_str(buf);
      return;
    case tv_int64: case tv_int32: case tv_int16: case tv_int8:
      std::snprintf(buf, sizeof buf, "%s%" PRId64, type_prefix ? "NUMERIC " : "", typed_value_int(&value));
      out.append_str(buf);
      return;
    case tv_string: {
      const char* bytes = value.length ? value.v.str : "";
      if (type_prefix) {
        out.append("TEXT \"");
        append_escaped_text(out, bytes, value.length);
        out.append_byte('"');
      } else {
        for (uint32_t i = 0; i < value.length; ++i) out.append_byte(bytes[i] ? uint8_t(bytes[i]) : uint8_t(' '));
      }
      return;
    }
    case tv_double:
      std::snprintf(buf, sizeof buf, "%s%0f", type_prefix ? "NUMERIC " : "", value.v.d);
      out.append_str(buf);
      return;
    case tv_null:
      out.append("NULL");
      return;
    default:
      out.append("NOTSUPPORTED");
  }
}

std::string trap_generic_text(const char* value) {
  static const char* const k_names[] = {"coldStart (0)", "warnStart (1)", "linkDown (2)", "linkUp (3)",
                                        "authenticationFailure (4)", "egpNeighborLoss (5)",
                                        "enterpriseSpecific (6)"};
  const std::string text = value ? value : "";
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '6') return k_names[text[0] - '0'];
  return "unknown (" + text + ")";
}

void trap_hex_dump(MemQ& out, const uint8_t* data, size_t n) {
  static const char hex[] = "0123456789ABCDEF";
  for (size_t line = 0; line < n; line += 16) {
    char row[78];
    std::snprintf(row, sizeof row, "%04lX | ", static_cast<unsigned long>(line & 0xFFFF));
    char* p = row + 7;
    for (size_t i = 0; i < 16; ++i) {
      if (i == 8) *p++ = ' ';
      if (line + i < n) {
        *p++ = hex[data[line + i] >> 4];
        *p++ = hex[data[line + i] & 15];
      } else {
        *p++ = ' ';
        *p++ = ' ';
      }
      *p++ = ' ';
    }
    *p++ = ' ';
    *p++ = '|';
    for (size_t i = 0; i < 16; ++i) {
      const uint8_t c = line + i < n ? data[line + i] : uint8_t(' ');
      *p++ = c >= 0x20 && c <= 0x7E ? char(c) : '.';
    }
    *p++ = '|';
    *p++ = '\r';
    *p++ = '\n';
    out.append(row, size_t(p - row));
  }
}

std::string trap_time_text(uint32_t t) {
  tz_date d;
  int zone = -1;
  tz_calendar cal;
  if (!(tz_detect_local(zone) && tz_select(cal, zone) && tz_break_down(cal, t, d))) {
    const time_t raw = time_t(t);
    std::tm u{};
    ::gmtime_r(&raw, &u);
    d.weekday = u.tm_wday;
    d.month = u.tm_mon;
    d.day_of_month = u.tm_mday - 1;
    d.hour = u.tm_hour;
    d.minute = u.tm_min;
    d.second = u.tm_sec;
    d.year = u.tm_year + 1900;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %d", tz_weekday_short_names[d.weekday % 7],
                tz_month_short_names[d.month % 12], d.day_of_month + 1, d.hour, d.minute, d.second, d.year);
  return buf;
}

void trap_log_entry_invalid(MemQ& out, const std::string& time_text, const std::string& ip) {
  append_head(out, "Invalid SNMP Trap Received: ", time_text, ip);
}

void trap_log_entry_intact(MemQ& out, bool accepted, const std::string& time_text, const std::string& ip,
                           const snmp_trap_fields& fields, const snmp_request& request, const uint8_t* data,
                           size_t n) {
  append_head(out, accepted ? "Intact SNMP Trap Accepted: " : "Intact SNMP Trap Rejected: ", time_text, ip);
  for (const auto& [name, value] : fields.items) {
    out.append(log_line_escape(name));
    out.append(": ");
    // A community or enterprise text comes from the sender: it must not start a line of its own.
    out.append(name == "generic-trap" ? trap_generic_text(value.c_str()) : log_line_escape(value));
    out.append("\r\n");
  }
  bool heading = false;
  for (int32_t i = 0; i < snmp_request_count(&request); ++i) {
    const auto* slot = static_cast<const snmp_value_slot*>(named_table_record(&request.oids, i));
    if (!slot || !slot->oid) continue;
    if (!heading) out.append("Variable Bindings:\r\n");
    heading = true;
    char type[32];
    std::snprintf(type, sizeof type, ": TYPE[%u] ", slot->value.type);
    out.append(log_line_escape(slot->oid));
    out.append_str(type);
    trap_value_text(out, slot->value, true);
    out.append("\r\n");
  }
  trap_hex_dump(out, data, n);
}

bool trap_log_append(const MemQ& entry) {
  const std::string text = entry.to_string();
  std::lock_guard<std::mutex> lock(trap_log_lock());
  const int fd = platform::file_open(trap_log_path, 5, 1, 0);
  if (fd < 0) return false;
  const int64_t end = platform::file_seek(fd, 0, 2);
  bool ok = end >= 0 && platform::file_write(fd, text.data(), uint32_t(text.size())) == int64_t(text.size());
  // A full disk leaves no part entry for the next one to run into.
  if (!ok && end >= 0 && platform::file_seek(fd, end, 0) == end) platform::file_truncate_here(fd);
  platform::file_close(fd);
  return ok;
}
