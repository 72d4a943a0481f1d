// The CPU monitor (type 36): the load of one processor, or of all together ("_Total" / "total"),
// in percent (entry 20), of this machine ("local", over /proc/stat), of an SNMP agent
// ("snmp_hostresources", "snmp_ucd", "snmp_informant", "snmp_cisco") or over WMI ("wmi", which has
// no peer here: see resource_wmi.h).
//
// The "local" tactic samples for cpu_sample_window_ms() (5000 ms) per reading; "snmp_ucd" keeps its
// previous raw counters in the monitor's state file (eight lines, replaced whole each run). The
// enumerator blocks for its samples and sorts the candidates by weight (local 0, informant 1, ucd
// 2, cisco 3, hostresources 4, wmi 5; +10 when the tactic failed; 16 for a refused SNMP version or
// credential). Stateless otherwise, any thread; the scheduler never runs one monitor twice at once,
// so one state file has one writer.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"
#include "config/monitor_result.h"

xml_ptr mon_cpu_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
// The WMI test the probe runs for the "wmi" tactic (also run by the WMI runner).
void mon_cpu_wmi_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);

// Instances of each candidate; with measure the "local" and "wmi" instances carry "usage" too.
// The SNMP host is "nv/addr", else "nv/target"; all SNMP candidates share one socket. Without a
// host or a socket the SNMP candidates fail (101, 103, 102) while "local" is still listed.
void mon_cpu_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list, bool measure);
// The list-instances entry: "set"/"u0" from "nv/tactic" (default "local") and "nv/instance/handle",
// measured.
void mon_cpu_list_instances(const xml_obj* settings, int32_t budget, xml_ptr& out);

// One raw sample of the "snmp_ucd" tactic, in the state file's order.
struct ucd_cpu_sample {
  double uptime = 0, user = 0, wait = 0, kernel = 0, system = 0, idle = 0, nice = 0, interrupt = 0;
};
// The load of `name` ("user", "sys", "kern", "idle", "total"; exact case, others give 0) between
// two samples; 32-bit counters that wrapped count 4294967295 - previous + current. 0 or 117 when
// the counters did not move.
int32_t ucd_cpu_percent(const ucd_cpu_sample& previous, const ucd_cpu_sample& current, const std::string& name,
                        double& percent);
// The state file's text of a sample (eight "%u\r\n" lines) and back; parse answers the number of
// lines read (8 when complete).
std::string ucd_state_text(const ucd_cpu_sample& s);
int ucd_state_parse(const std::string& text, ucd_cpu_sample& s);
