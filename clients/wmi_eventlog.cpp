/*
 * Turns a filter node into the WQL text that selects events written after a start stamp, and turns
 * an event instance into named values. The constructor fixes namespace, class and start stamp;
 * build_query then checks the class name, maps the filter's names through a fixed table and
 * escapes the values on their way into the text. In the other direction, wmi_event_to_xml reads
 * text properties through one shared reader that insists on the expected CIM type. Datetime texts
 * are compared as UTC instants, so differing offsets do not matter.
 */
#include "clients/wmi_eventlog.h"

#include "base/memq.h"
#include "base/xml.h"
#include "clients/wmi_connection.h"
#include "platform/wbem.h"

#include <cstdio>
#include <ctime>
#include <strings.h>

using namespace platform;

namespace {

// The properties a filter may name, in their WQL spelling; EventIdentifier is written EventCode.
struct filter_name {
  const char* name;
  const char* wql;
};
constexpr filter_name kFilterNames[] = {
    {"Category", "Category"},       {"CategoryString", "CategoryString"},
    {"ComputerName", "ComputerName"}, {"Data", "Data"},
    {"EventCode", "EventCode"},     {"EventIdentifier", "EventCode"},
    {"EventType", "EventType"},     {"InsertionStrings", "InsertionStrings"},
    {"Logfile", "Logfile"},         {"Message", "Message"},
    {"RecordNumber", "RecordNumber"}, {"SourceName", "SourceName"},
    {"TimeGenerated", "TimeGenerated"}, {"TimeWritten", "TimeWritten"},
    {"Type", "Type"},               {"User", "User"},
};

// Returns the table's own spelling, not the caller's, so the text of a filter name never reaches
// the query: "eventidentifier" yields "EventCode". Null tells build_query to skip the entry.
const char* wql_name(const char* name) {
  for (const filter_name& f : kFilterNames)
    if (::strcasecmp(f.name, name) == 0) return f.wql;
  return nullptr;
}

bool plain_identifier(const std::string& s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Parsed datetime: seconds since 1970 in UTC and microseconds; false when invalid.
bool parse_datetime(std::string_view t, int64_t& seconds, long& micros) {
  // The fixed length of 25 (14 digits, the point, 6 digits, a sign, 3 digits) keeps every index
  // used below within the text.
  if (t.size() != 25 || t[14] != '.' || (t[21] != '+' && t[21] != '-')) return false;
  auto number = [&](size_t at, size_t n, long& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  long year, month, day, hour, minute, second, offset;
  if (!number(0, 4, year) || !number(4, 2, month) || !number(6, 2, day) || !number(8, 2, hour) ||
      !number(10, 2, minute) || !number(12, 2, second) || !number(15, 6, micros) || !number(22, 3, offset))
    return false;
  // Years from 1970 on also keep y positive below, so the plain division that gives the era needs
  // no correction for negative years.
  if (year < 1970 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;
  static const int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  long last = days_in[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > last) return false;
  // Days from the civil date (proleptic Gregorian), as in Howard Hinnant's days_from_civil.
  long y = year - (month <= 2 ? 1 : 0);
  long era = y / 400;
  long yoe = y - era * 400;
  // Counting months from March puts the leap day at the end of the year. For 20240301, y is 2024,
  // era 5, yoe 24, doy 0 and doe 8766, which gives 730485 + 8766 - 719468 = 19783 days.
  long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  // The text holds local time, so a positive offset is subtracted to reach UTC: 01:00 with +060 is
  // 00:00 UTC.
  seconds += (t[21] == '+' ? -offset : offset) * 60;
  return true;
}

int32_t typed_text(wbem_object* object, std::string_view name, int32_t want, std::string& out) {
  // Cleared before the first return, so a failed read never leaves an earlier text in out.
  out.clear();
  if (!object || name.empty()) return WBEM_E_FAILED;
  wbem_variant v;
  int32_t type = 0;
  int32_t hr = object->get(name, v, type);
  if (hr < 0) return hr;
  if (type != want) return WBEM_E_NOT_FOUND;
  if (v.vt == VT_BSTR) out = wmi_narrow(v.s);
  return 0;
}

void add_var(xml_obj* out, const char* name, const std::string& value) {
  xml_obj* var = xml_add_new_child(out, "var");
  xml_add_value_static_name(var, "name", name);
  xml_add_value_static_name(var, "value", value.c_str());
}

}  // namespace

kxWMI_NT_EventLog::kxWMI_NT_EventLog(std::string_view host) {
  class_name = "Win32_NTLogEvent";
  namespace_path = host.empty() ? std::string("Root\\CIMV2") : "\\\\" + std::string(host) + "\\Root\\CIMV2";
  // The stamp ends in +000, so the broken-down time has to come from gmtime_r and not from local
  // time.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04i%02i%02i%02i%02i%02i.000000+000", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  start_time_ = stamp;
}

bool kxWMI_NT_EventLog::build_query(const xml_obj* filter) {
  // Clearing first leaves the query empty when the class name is refused. That name goes into the
  // text unquoted and unescaped, hence the identifier check.
  reset();
  if (!plain_identifier(class_name)) return false;
  MemQ q;
  bool first = true;
  xml_iter it{filter};
  const char* name;
  xml_obj* child;
  xml_value* v;
  while (filter && xml_iter_next(it, &name, &child, &v)) {
    if (!v || name[0] == '@' || !v->text[0]) continue;
    const char* property = wql_name(name);
    if (!property) continue;
    // The head is written only once a usable property turns up; with none the query stays empty
    // and the result is still true. The head ends in AND because a condition always follows: two
    // entries give "... > 'stamp' AND EventCode = '5' AND Type = 'x'".
    if (first) {
      q.append("SELECT Category,ComputerName,LogFile,SourceName,TimeWritten,Message,User FROM ");
      q.append(class_name);
      q.append(" WHERE TimeWritten > '");
      wql_append_escaped(q, start_time_);
      q.append("' AND ");
      first = false;
    } else {
      q.append(" AND ");
    }
    q.append_str(property);
    q.append(" = '");
    wql_append_escaped(q, v->text);
    q.append("'");
  }
  query = q.read_string();
  return true;
}

void wmi_event_to_xml(wbem_object* event, xml_obj* out) {
  if (!event || !out) return;
  wbem_variant v;
  int32_t type = 0;
  if (event->get("Category", v, type) >= 0 && (type == CIM_SINT16 || type == CIM_UINT16)) {
    wbem_variant c;
    // The cast shows the 16 bits as unsigned whichever CIM type delivered them: -1 becomes 65535.
    if (variant_change_type(v, VT_I4, c) >= 0) add_var(out, "category", std::to_string(static_cast<uint16_t>(c.i)));
  }
  const struct {
    const char* var;
    const char* property;
    bool datetime;
  } texts[] = {{"computername", "ComputerName", false},
               {"logfile", "LogFile", false},
               {"sourcename", "SourceName", false},
               {"timewritten", "TimeWritten", true},
               {"user", "User", false}};
  for (auto& t : texts) {
    std::string text;
    int32_t hr = t.datetime ? wbem_get_datetime_property(event, t.property, text)
                            : wbem_get_string_property(event, t.property, text);
    if (hr == 0) add_var(out, t.var, text);
  }
}

int wmi_datetime_compare(std::string_view a, std::string_view b) {
  int64_t sa, sb;
  long ma, mb;
  // The first text is checked first, so two invalid ones give -1 in either order.
  if (!parse_datetime(a, sa, ma)) return -1;
  if (!parse_datetime(b, sb, mb)) return 1;
  if (sa != sb) return sa < sb ? -1 : 1;
  // Both fields have six digits, so the difference stays within 999999 either way and fits an int.
  return static_cast<int>(ma - mb);
}

void wql_append_escaped(MemQ& q, std::string_view text) {
  for (char c : text) {
    // Replaced byte by byte, so a CR LF pair becomes two blanks.
    if (c == '\r' || c == '\n') q.append_byte(' ');
    else if (c == '\'') q.append("''");
    else if (c == '\\') q.append("\\\\");
    else q.append_byte(static_cast<uint8_t>(c));
  }
}

int32_t wbem_get_string_property(wbem_object* object, std::string_view name, std::string& out) {
  return typed_text(object, name, CIM_STRING, out);
}

int32_t wbem_get_datetime_property(wbem_object* object, std::string_view name, std::string& out) {
  return typed_text(object, name, CIM_DATETIME, out);
}
