// Type 211: the test message is sent here; the runner kxext_mapi, started as the credential's
// account, waits for it in the account's default mailbox, deletes it and answers with its exit code.
#include <algorithm>
#include <cstdio>
#include <string>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/logger.h"
#include "base/qpc_stopwatch.h"
#include "config/config_lock.h"
#include "config/quirks.h"
#include "config/runtime_event_switches.h"
#include "monitors/mail_roundtrip.h"
#include "monitors/probe_support.h"
#include "monitors/runner_launch.h"
#include "platform/mapi.h"

namespace {

constexpr uint64_t kNtlm = 0x10;
constexpr uint64_t kLogon = 0x04;
constexpr uint64_t kProcess = 0x08;
constexpr uint32_t kOutputLimit = 10240;

// One line in the service log.
template <class... A>
void trace_line(const char* format, A... args) {
  char text[1024];
  std::snprintf(text, sizeof text, format, args...);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  service_logger()->info("{}", line);
}

bool tracing() {
  return runtime_event_switch_on(runtime_event_debug) || quirk(QUIRK_LOGGING_LEVEL).get_or(0) > 0;
}

}  // namespace

xml_ptr mon_mapiux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  qpc_stopwatch watch;
  result.clear();
  if (!settings) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  const bool trace = tracing();
  // Sending first would leave one test mail per run in a mailbox nothing ever reads.
  if (!platform::mapi_available()) {
    if (trace) trace_line("MAPI_QA: MAPI is not available on this machine");
    mon_result_fail(result, mail_rt_no_mapi);
    return nullptr;
  }

  const std::string subject = mail_rt_next_subject(mail_rt_kind::mapi);
  const char* to = xml_get_text(settings.get(), "nv/emailto", nullptr);
  const char* from = xml_get_text(settings.get(), "nv/emailfrom", nullptr);
  if (!mail_rt_send(mail_rt_kind::mapi, to, from, subject, maxtest)) {
    if (trace) trace_line("MAPI_QA: Failed to send email using SMTP");
    mon_result_fail(result, mail_rt_send_failed);
    return nullptr;
  }

  const uint64_t id = uint64_t(mon_param_int64(settings.get(), "nv/cred/monitoring"));
  if (id == 0) {
    mon_result_fail(result, mail_rt_no_ntlm_cred);
    return nullptr;
  }
  cred_access access;  // wipes what it opened when the run ends
  int rc;
  {
    config_lock_guard guard("mapi round trip");
    const bool locked = guard.lock_read();
    rc = access.open(id, credstore_current());
    if (locked) guard.unlock();
  }
  if (rc != 0) {
    if (trace) trace_line("MAPI_QA: Cred Load failed");
    mon_result_fail(result, MON_CONNECT_FAILED);
    return nullptr;
  }
  const uint64_t kinds = access.allowed_kinds();
  const uint64_t kind = (kinds & kNtlm) ? kNtlm : (kinds & kLogon) ? kLogon : (kinds & kProcess) ? kProcess : 0;
  if (kind == 0) {
    if (trace) trace_line("MAPI_QA: Authorize Cred fail.");
    mon_result_fail(result, mail_rt_no_ntlm_cred);
    return nullptr;
  }
  access.set_read_kind(kind);

  runner_request request;
  request.name = runner_mapi_name;
  const int64_t remaining = int64_t(maxtest) * 1000 - int64_t(watch.elapsed_ms());
  request.arguments = "-s " + subject + " -t " + std::to_string(int32_t(remaining)) + (trace ? " -d" : "");
  request.time_limit_ms = uint32_t(std::max<int64_t>(0, int64_t(maxtest) * 2000));
  request.output_limit = trace ? kOutputLimit : 0;
  request.account = &access;
  if (trace)
    trace_line("MAPI_QA: Executing: %s",
               ("\"" + runner_program_path(runner_mapi_name) + "\" " + request.arguments).c_str());
  const runner_outcome run = runner_run(request);
  if (trace) {
    trace_line("MAPI_QA[subj=%s]: Result=%x", subject.c_str(), run.exit_code);
    if (run.ran && !run.output.empty()) {
      trace_line("MAPI_QA[subj=%s] Output: \n", subject.c_str());
      service_logger()->info("{}", run.output);
    } else
      trace_line("MAPI_QA[subj=%s] Wasn't able to get stdout.\n", subject.c_str());
  }
  if (!run.ran) {
    if (trace) trace_line("MAPI_QA: EXEERR: Checkpoint(0x%x) Error(%d)\n", run.status, int(run.last_error));
    mon_result_fail(result, MON_REFUSED);
    return nullptr;
  }
  if (run.exit_code == 0) mon_result_pass(result, watch.elapsed_ms());
  else mon_result_fail(result, int32_t(run.exit_code));
  return nullptr;
}
