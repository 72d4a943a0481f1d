// The event-log monitor (type 201): each run asks a Windows event log, through WMI, for the events
// written after the newest one the previous run saw, filters them by the properties of "nv/info"
// in the query and by the patterns of "matches" / "exclusions" on their messages, and hands the
// matching events to the core as a results tree. The point reached (a WMI datetime stamp) is kept
// in the monitor's state file: the target, CR LF, the stamp, CR LF.
//
// Without WMI the query fails with 102 (the locator class is not registered); the probe still
// writes the first run's state file, so a monitor starts from its creation time. The state file is
// claimed (file_probe_state.h) by the query and again by the probe, never by both at once. The
// message module cache belongs to one run. Everything else is stateless.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/xml.h"
#include "config/monitor_result.h"

// The stamp of a moment: "%04i%02i%02i%02i%02i%02i.000000+000" in UTC.
std::string eventlog_clock_stamp(std::time_t now);
// The stamp kept in a state file's text for the target: line 2 when line 1 equals the target
// (ignoring case) and line 2 has at least 14 characters; else empty (start from the clock).
std::string eventlog_state_stamp(std::string_view state_text, std::string_view target);
// The state file's text.
std::string eventlog_state_text(std::string_view target, std::string_view stamp);
// The WQL text of the log's query from "nv/info" and the stamp; empty when it cannot be built.
std::string eventlog_query_text(const xml_obj* info, std::string_view target, std::string_view stamp);
// The result code of a failed WMI step: 0x00040004 and 0x80041069 104, 0x80041003 and 0x80070005
// 107, 0x80041015 102, 0x80041071 103, 0x80040154 (no WMI locator) 102, anything else 116.
int32_t eventlog_hresult_code(uint32_t hr);

// The first '%' directly followed by a decimal digit, or the text's end.
const char* find_percent_digit(const char* text);

// Message texts of one source's parameter file: message N, or false.
using eventlog_message_file = std::function<bool(uint32_t id, std::string& text)>;
// The modules of one run, keyed by "log\source" (doubled backslashes collapsed). The loader finds a
// source's parameter file; none (the default: there is no event-log registry here) marks the
// entry unusable.
class eventlog_module_cache {
 public:
  using loader = std::function<eventlog_message_file(std::string_view log, std::string_view source)>;
  explicit eventlog_module_cache(loader load = {}) : load_(std::move(load)) {}
  // The source's file, or null when it is unusable.
  const eventlog_message_file* find(std::string_view log, std::string_view source);

 private:
  loader load_;
  std::map<std::string, eventlog_message_file> modules_;
};

// Replaces each '%' followed by digits N with message N of the source's parameter file when that
// text has 3 or more characters (a final CR LF removed); other text, and every '%'-number whose
// message is missing or short, is left as it is. Without a usable file the text is unchanged.
void eventlog_expand_parameters(eventlog_module_cache& cache, std::string_view log, std::string_view source,
                                std::string& message);

// The query: results tree or null; with use_state the stamp comes from (and goes back to) the state
// file, else it is "20030101010101.000000-000".
xml_ptr mon_eventlog_query(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result, bool use_state);
xml_ptr mon_eventlog_query_service(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
// The probe of type 201: the query (through the WMI runner fallback, host key "nv/target"), then the
// state file brought up to the runner's "statestamp" or, when empty, to the clock.
xml_ptr mon_eventlog_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
// The edit page's scan: the query from 2003 on, without state; a failure writes "errorcode" and
// "errortext", a pass without matches "found" "0".
void mon_eventlog_scan_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out);
// The WMI runner's form of the query (it answers its new stamp as "statestamp").
xml_ptr mon_eventlog_runner_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);
