// The external runners: the programs kxext_wmi, kxext_ado and kxext_mapi beside the service's own
// program, started for one test under a time limit and read back through their standard output.
//
// A runner prints one "id,value" line per result entry. The command line holds the monitor id
// only: the ADO runner's credential fields (scrambled with the credential id, lower-case hex) are
// written to its standard input, one per line, so no secret shows in /proc/<pid>/cmdline or in the
// "Executing:" log line. A runner past its limit, or running when the service is asked to stop, is
// killed with its process group.
//
// The WMI fallback keeps one process-wide table of host keys whose in-service tests were refused;
// while a key's window lasts its tests go straight to the runner. The table has its own lock, held
// for one lookup or one update. Everything else belongs to one call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/xml.h"
#include "config/monitor_result.h"
#include "platform/waitable.h"

class cred_access;

inline constexpr const char* runner_wmi_name = "kxext_wmi";
inline constexpr const char* runner_ado_name = "kxext_ado";
inline constexpr const char* runner_mapi_name = "kxext_mapi";

// The fallback codes the WMI monitors pass: a security-package error and access denied.
inline constexpr uint32_t runner_fallback_sspi = 0x80070721u;
inline constexpr uint32_t runner_fallback_denied = 0x80070005u;

// The folder of the running program's file: the service's, and the runners' own (they are installed
// beside it and work in that folder).
std::string runner_own_folder();
// The runner's path: the folder of the running program (or the one set for tests) and the name.
std::string runner_program_path(const char* name);
// Tests: the folder the runners are taken from; null or empty restores the program's own folder.
void runner_set_folder(const char* folder);
// Tests: the stop request the launches watch; null restores "Global\kx7_shutdown_req".
void runner_set_stop_event(platform::waitable* stop);
// Tests: the clock of the preference window (seconds since 1970); null restores time().
void runner_set_clock(uint32_t (*clock)());
// Tests: forgets every preference window.
void runner_clear_preferences();

// One run of a runner program.
struct runner_request {
  const char* name = nullptr;     // runner file name
  std::string arguments;          // after the quoted program path
  std::string input;              // standard input (empty: none)
  uint32_t time_limit_ms = 0;
  uint32_t output_limit = 32768;
  cred_access* account = nullptr; // open credential to run as; null: the service's account
  bool log_command = false;       // print "Executing: <command line> \n" on standard output,
  bool log_to_stderr = false;     // or on standard error (the SQL Server launch)
};
struct runner_outcome {
  bool ran = false;         // started and ended within the limit
  uint32_t status = 0;      // the failed step (kxSpawnProcess::status)
  uint32_t last_error = 0;  // the system error or wait result behind it
  uint32_t exit_code = 0;
  uint32_t elapsed_ms = 0;
  std::string output;
};
runner_outcome runner_run(const runner_request& request);

// The result code of a failed start or wait, by its last_error: 0 and 5 give 116, 1 106, 2 107,
// 3 and 4 104, anything else 102.
int32_t runner_failure_code(uint32_t last_error);

// The WMI runner's answer (the output before its first '<'): {0, 0.0}, {2, 0.0} preset; code 0
// and 2 set those, other codes overwrite their entry or are appended; reading stops at 20 entries.
// Lines without a comma or whose id is not a decimal number are skipped. No code-0 line: 116.
void runner_read_wmi_lines(std::string_view lines, monitor_result_buffer& result);
// The ADO runner's answer: every usable line appended in order, at most 10; none, or a first line
// not of id 0: 116.
void runner_read_ado_lines(std::string_view lines, monitor_result_buffer& result);

// The credential step of a WMI runner launch: 0 or the result code (144, 145, 146; 102 when the
// credential allows RPC impersonation, NTLM or ADO use but its user or password text is missing);
// as_account when the runner is to run as its account (RPC impersonation).
int32_t wmi_runner_account(const xml_obj* settings, cred_access& access, bool& as_account);

// One test of the monitor in the WMI runner; the XML document the runner sent after its lines, or
// null. The monitoring credential's account runs it when that allows RPC impersonation.
xml_ptr wmi_runner_launch(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);

// The database monitors' run in the ADO runner with the monitor's "id"; `credential` (open, or
// null) sends its user and password when it allows ADO use, or runs the runner as its account when
// it allows RPC impersonation only. A failed start or wait prints the "EXEERR" line: 116.
void ado_runner_launch(const xml_obj* settings, int32_t maxtest, cred_access* credential,
                       monitor_result_buffer& result);

// Runs the in-service probe, or the WMI runner instead while the host key's window lasts, or
// afterwards when the probe failed with metric 9 holding one of the two codes (which opens the
// window). The window is "monitoring.wmi.extern.retry.duration" seconds (400 when unset; 0 or
// less turns the fallback off).
// The file-flush task's sweep: drops the hosts whose runner window no longer covers `now` (now before
// the window began, or at or after its end).
void wmi_runner_hosts_sweep(uint32_t now);
// The number of hosts whose probes go to the runner now or did lately.
size_t wmi_runner_hosts_count();

xml_ptr wmi_probe_with_runner_fallback(probe_function probe, xml_ptr& settings, int32_t maxtest,
                                       monitor_result_buffer* result, uint32_t code1, uint32_t code2,
                                       const char* host_key);
