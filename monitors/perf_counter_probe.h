// The performance-counter monitors: Exchange 2000/2003 (209), Exchange 2007/2010 (214) and Windows
// (215). A scheduled test always runs in the WMI runner, which samples the switched-on counters
// five times one second apart and prints the outcome; the service reads its lines back. The
// sampling engine (`perfcounters_run`) also runs in the service for the edit-page test and the
// enumeration (monitors/counter_enum.h). The SQL Server monitor (sqlserver_counter_probe.h) shares
// the counter records and the runner launch.
//
// Without WMI the in-process path fails at the locator (102 with 0x80040154 as entry 9); the
// engine itself takes its samples through a sampler, so its arithmetic is the same with any
// source. Counter tables are constant; everything else belongs to one call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/xml.h"
#include "config/monitor_result.h"

class wmi_result;

enum class perf_kind { rate, value, percent, base_minus, ratio };

// One counter: metric id, settings key, WMI query and property (and the base property of a
// percent or ratio), kind, result code and the default threshold of the enumeration. SQL Server
// counters also name their database object and counter ("base" counter names alternated by '|')
// and have a direction: `low` ones fail when they fall to the threshold.
struct perf_counter_def {
  int32_t id;
  const char* key;
  const char* query;
  const char* property;
  const char* base_property;
  perf_kind kind;
  int32_t code;
  int64_t default_threshold;
  bool low = false;
  const char* db_object = nullptr;
  const char* db_counter = nullptr;
  const char* db_base = nullptr;
};

// The counter set of a type in set order (209, 214, 215); empty for another type.
std::vector<const perf_counter_def*> perfcounter_set(uint32_t type_id);
// The counter of a metric id among the performance types' counters, or null.
const perf_counter_def* perfcounter_by_id(int32_t id);

// Sampling state of one counter during a test.
struct perf_counter_state {
  const perf_counter_def* def = nullptr;
  bool within = false;
  uint32_t error = 0;  // HRESULT of its last failed read
  int64_t threshold = 0;
  int64_t samples[5] = {};  // samples[0] also receives the final value
  int64_t base = 0;
  uint32_t count = 0;
};

// The counters of the set that the tests node switches on ("true" in any case, or a text beginning
// with '1') and that have a threshold value (read with atoi, as decimal only).
std::vector<perf_counter_state> perfcounters_switch_on(const std::vector<const perf_counter_def*>& set,
                                                       const xml_obj* tests, const xml_obj* thresholds);

// Final values and the threshold test: an error leaves the counter failed; a rate is the sum of the
// absolute differences of consecutive samples over the sample count; a percent needs a base above
// 0 (else failed with its raw value); base_minus is base minus value; a ratio needs a base not 0
// and is value over base/100, truncated; then value < threshold (value > threshold for low ones).
void perfcounters_finish(std::vector<perf_counter_state>& counters);

// count 2, {0, 1.0}, {2, elapsed}; per counter with samples: {id, value}, or for a failed one the
// pass flag 0.0, {1, code} for the first one (its error as unsigned, else code_of(def)) and {id,
// value} or {id, -1.0} when it has an error.
void perfcounters_fill_result(monitor_result_buffer& result, const std::vector<perf_counter_state>& counters,
                              double elapsed_ms, int32_t (*code_of)(const perf_counter_def&) = nullptr);

// Reads one property of the first instance a query returns: 0 with the value, or the HRESULT of
// the failed step.
using perf_sampler = std::function<uint32_t(std::string_view query, std::string_view property, uint32_t timeout_ms,
                                            int64_t& value)>;
// One sweep's read of a counter through `sample`, with its base at the first sweep: the value goes
// into samples[sweep], a failed read into error; the read is counted either way.
void perfcounter_read(perf_counter_state& c, uint32_t sweep, std::string_view query, uint32_t timeout_ms,
                      const perf_sampler& sample);
// Tests: the pause between sweeps (null restores the 1000 ms sleep).
void perfcounters_set_pause(void (*pause)(uint32_t ms));
void perfcounters_pause(uint32_t ms);

// The sampling engine of types 209, 214 and 215 (other types leave the buffer alone): five sweeps,
// the first of every counter, the others of rate counters only; 104 when a sweep ends past the
// budget; 101 without tests or thresholds node.
void perfcounters_run(const xml_obj* tests, const xml_obj* thresholds, monitor_result_buffer& result,
                      uint32_t type_id, const perf_sampler& sample, uint32_t budget_ms);

// The WMI runner's answer read into a preset buffer {0, 1.0}, {2, 0.0}: code 0 sets the pass flag,
// code 1 and codes first..last are appended in order, other codes are counted only (code 2
// counts when count_code2); lines without a comma are skipped; reading stops at `limit` entries.
// Answers the number of counted lines.
uint32_t perfcounters_read_runner_lines(std::string_view lines, monitor_result_buffer& result, int32_t first,
                                        int32_t last, bool count_code2, uint32_t limit);
// The runner path shared with the SQL Server monitor: target (101), the credential step of the WMI
// runner, the run (limit maxtest × 2000 ms, 2048 bytes; not started or not ended: 116), the lines;
// fewer than two counted: 102; else entry 2 is the service's elapsed time of the launch. The traced
// "Executing:" line goes to standard output, or to standard error with log_to_stderr.
void perfcounters_runner_path(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result,
                              int32_t last_code, bool count_code2, uint32_t limit, bool log_to_stderr = false);

// The value of one property of the next instance of a query result: sint32/uint32 zero-extended,
// sint64/uint64 from their decimal text (0 when not a text), another type 0x80041002; no instance
// (end or time-out) 0 with value 0; a failed fetch or read its HRESULT.
uint32_t wmi_read_counter_value(wmi_result& result, std::string_view property, int64_t& value);

// The WMI side of a counter test: the credential of "nv/cred/monitoring" (cannot be opened: 102;
// impersonated when it allows RPC impersonation, 151 or the logon's own code; else its NTLM
// identity; else, when options.ado_ok and it allows ADO use, handed back in `ado_credential` with
// no identity; else 156), the locator and the connection to "\\target\ROOT\CIMV2" (102 with the
// HRESULT as entry 9), the budget (spent: 102). Then body runs with a sampler over the connection
// and the remaining milliseconds. False with the failure written.
using perf_wmi_body = std::function<void(const perf_sampler& sample, uint32_t remaining_ms)>;
// How the sampler reads a value of the query's result (wmi_read_counter_value's contract).
using perf_value_reader = uint32_t (*)(wmi_result& result, std::string_view property, int64_t& value);
struct perf_wmi_options {
  bool ado_ok = false;
  perf_value_reader read = wmi_read_counter_value;
  // With "logging.level" above 0: the "SQLTEMP" trace of the credential and connection steps on
  // standard error (never the password).
  bool sql_trace = false;
};
bool perfcounters_with_wmi(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result,
                           const perf_wmi_options& options, int64_t* ado_credential, const perf_wmi_body& body);

// The collect: runner path (in_process false) or the engine over this machine's WMI.
void mon_perfcounters_collect(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result,
                              bool in_process, uint32_t type_id);
// The probe: runner path, then the entries 27..81 holding -1.0 removed (order kept).
xml_ptr mon_perfcounters_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result, uint32_t type_id);
xml_ptr mon_exchange_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_exchange2007_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_winperf_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
// Removes the entries with ids first..last whose value is -1.0.
void perfcounters_drop_unread(monitor_result_buffer& result, int32_t first, int32_t last);

// The WMI runner's in-process tests of the three types.
void mon_perfcounters_runner_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result,
                                  uint32_t type_id);

