// The event-log monitor's WMI query: `kxWMI_NT_EventLog` knows the namespace, the class
// Win32_NTLogEvent and the moment from which events count, and builds the WQL text from a filter
// node; the helpers around it escape WQL literals, read string and datetime properties of an
// instance, turn an event into named values and compare WMI datetime texts.
//
// WMI datetime text: yyyymmddHHMMSS.ffffff, a sign and the offset from UTC in minutes (3 digits).
// Texts are UTF-8. Plain values; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class MemQ;
struct xml_obj;

namespace platform {
class wbem_object;
}

class kxWMI {
 public:
  virtual ~kxWMI() = default;
  virtual void reset() { query.clear(); }

  std::string namespace_path;
  std::string query;
  std::string language = "WQL";
  std::string class_name;
};

class kxWMI_NT_EventLog : public kxWMI {
 public:
  // Namespace "\\host\Root\CIMV2", or "Root\CIMV2" for this machine when the host is empty; the
  // start time is now, in UTC.
  explicit kxWMI_NT_EventLog(std::string_view host);

  // Builds the query from the filter node's values (known property names, any case, non-empty
  // texts, in node order); without one the query stays empty. False, with the query empty, when
  // the class name is not a plain identifier.
  bool build_query(const xml_obj* filter);

  // "%04i%02i%02i%02i%02i%02i.000000+000" of the construction time.
  const std::string& start_time() const { return start_time_; }
  void set_start_time(std::string stamp) { start_time_ = std::move(stamp); }

 private:
  std::string start_time_;
};

// Adds the event's "var" children (name, value): category, computername, logfile, sourcename,
// timewritten, user, each when it can be read.
void wmi_event_to_xml(platform::wbem_object* event, xml_obj* out);

// -1 when a is empty or invalid, 1 when b is; else the order of the two instants, and with equal
// seconds the difference of the microsecond fields (a minus b).
int wmi_datetime_compare(std::string_view a, std::string_view b);

// CR and LF become a blank, an apostrophe and a backslash are doubled.
void wql_append_escaped(MemQ& q, std::string_view text);

// 0 with the text (empty when the value is no text); 0x80041001 without object or name,
// 0x80041002 when the CIM type is not string (datetime), or the HRESULT of the read.
int32_t wbem_get_string_property(platform::wbem_object* object, std::string_view name, std::string& out);
int32_t wbem_get_datetime_property(platform::wbem_object* object, std::string_view name, std::string& out);
