// The bandwidth monitor (type 37): the traffic of one network interface in kilobytes per second,
// from the octet counters of this run and the previous one, which travel in the result entries
// (the probe thread hands the previous run's entries back, with 58 and 59 the start times of the
// previous and of this run). Tactics "local" (this machine's interface table over netlink) and
// "snmp_hostresources" (IF-MIB, with the high-capacity counters on "nv/use64bitmib").
//
// Interface handle: "." + ifIndex + "," + the physical address in upper-case hex. A first run, a run
// after a failed one, a clock set back and a counter reset pass without rates. Stateless beyond the
// buffer; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/xml.h"
#include "config/monitor_result.h"

enum mon_bandwidth_metric : int32_t {
  MON_METRIC_BW_IN_DELTA = 55,
  MON_METRIC_BW_OUT_DELTA = 56,
  MON_METRIC_BW_TOTAL_RATE = 57,
  MON_METRIC_BW_PREV_START = 58,
  MON_METRIC_BW_START = 59,
  MON_METRIC_BW_IN_COUNTER = 60,
  MON_METRIC_BW_OUT_COUNTER = 61,
  MON_METRIC_BW_IN_RATE = 83,
  MON_METRIC_BW_OUT_RATE = 84,
};

xml_ptr mon_bandwidth_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
void mon_bandwidth_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list);
// The re-test entry: "set"/"u0" from "nv/tactic" (default "snmp_hostresources").
void mon_bandwidth_list_instances(const xml_obj* settings, int32_t budget, xml_ptr& out);
// "recommended" "true" on one instance per physical address, leaving out PPP, loopback and tunnels.
void mon_bandwidth_mark_recommended(xml_obj* candidate);

// A physical address as upper-case hex digits (at most 32 bytes).
std::string mon_bandwidth_hex(std::string_view bytes);
// The result code of a failed read of this machine's interface table (platform/net_links.h).
int32_t mon_bandwidth_table_code(uint32_t error);

// ---- The counters between runs ---------------------------------------------------------------

// What the previous run left in the buffer (read before the buffer is emptied).
struct mon_bandwidth_state {
  bool valid = false;       // counters and times usable for deltas
  bool write_back = false;  // entry 58 is written back as received
  double prev_start_entry = 0;
  uint32_t prev_start = 0, start = 0;
  int64_t in = 0, out = 0;            // previous counters
  int64_t last_in = 0, last_out = 0;  // previous deltas
};
mon_bandwidth_state mon_bandwidth_read_state(const monitor_result_buffer& previous);

// The delta of one counter; clears state.valid for a counter that was reset.
int64_t mon_bandwidth_delta(mon_bandwidth_state& state, int64_t prev, int64_t cur, int64_t last);

// The switches of the rates a run reports.
struct mon_bandwidth_switches {
  bool in = false, out = false, total = true;
};
mon_bandwidth_switches mon_bandwidth_read_switches(const xml_obj* settings);

// The outcome of a run that read the counters cur_in/cur_out (result emptied first).
void mon_bandwidth_pass(monitor_result_buffer& result, mon_bandwidth_state state, const mon_bandwidth_switches& sw,
                        uint64_t elapsed_ms, int64_t cur_in, int64_t cur_out);
void mon_bandwidth_fail(monitor_result_buffer& result, const mon_bandwidth_state& state, int32_t code);
