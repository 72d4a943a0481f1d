// The system provider's text, time, time-zone, runtime, version and operating-system built-ins
// (`scale`, `math`, `date`, `rfc822date`, `toutc`, `tzopts`, `tzarray`, `tzdate`, `calcwidth`, `md5`,
// `snmpdesc`, `ubbs`, `errortext`; `.now`, `.today`, `.tzrule`, `.res_*`, `.ver_*`, `.os_*`,
// `.trapsenabled`). tpl_system_provider hands them every name it does not know itself.
//
// Local times go through the built-in zone table in the machine's zone (tpl_local_zone). Facts
// the machine cannot deliver write "n/a" or nothing. No lock; any rendering thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class MemQ;
class tpl_context;

// A variable of `name` (length n): true when known, with its value written.
bool tpl_system_text_var(const char* name, size_t n, MemQ& out);
// A function of `name` with its argument list at `paren` (changed in place): true when known.
bool tpl_system_text_call(const char* name, size_t n, char* paren, MemQ& out, tpl_context& context, int32_t depth);

// The pieces with the zone given, for callers and tests that do not use the machine's zone.
// `offset_text` null: the zone's offset at the time.
void tpl_rfc822_date(int zone, const char* time_text, bool has_time, const char* offset_text, MemQ& out);
void tpl_to_utc(int zone, const std::string& date, MemQ& out);
void tpl_zone_list(int selected_zone, bool as_array, MemQ& out);
// Writes the text with the indentation of its first indented line removed from every line, CR LF.
void tpl_snmp_description(const std::string& text, MemQ& out);
// 800 or the first part, less the others ("/n" divides); 0 when negative.
int64_t tpl_calc_width(int argc, const std::string* parts);
