// External process (1000010): runs "dir\file" with the alert text as its one argument.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/service_events.h"
#include "base/service_shell.h"
#include "config/credential_logon.h"
#include "base/error_text.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "service/alert_actions/alert_action_frame.h"
#include "service/alert_actions/alert_local_actions.h"

namespace {

std::atomic<uint32_t> time_limit_s{300};

}  // namespace

void alert_run_program_set_time_limit(uint32_t seconds) { time_limit_s.store(seconds ? seconds : 300); }

void alert_run_program(xml_obj* action, xml_obj* content, xml_obj* result) {
  alert_result_begin(result);
  const xml_obj* settings = alert_settings(action);
  const char* file = xml_get_text(settings, "file", nullptr);
  const char* dir = xml_get_text(settings, "dir", nullptr);
  const char* startdir = xml_get_text(settings, "startdir", nullptr);
  if (!file || !dir || !startdir) return alert_result_error(result, 101);

  const std::string path = alert_action_path(dir, file);
  // The alert text is monitored data: quoted as exactly one argument, never split into options.
  std::string command_line = "\"" + path + "\"";
  const char* text = xml_get_text(content, "text", "");
  if (*text) command_line += " " + platform::quote_command_argument(text);

  std::vector<std::string> entries;
  if (const xml_obj* putenv = settings ? xml_find_child(settings, "putenv") : nullptr) {
    xml_iter it{putenv};
    const char* name = nullptr;
    xml_obj* child = nullptr;
    xml_value* value = nullptr;
    while (xml_iter_next(it, &name, &child, &value)) {
      if (!child) continue;
      const char* n = xml_get_text(child, "name", nullptr);
      const char* v = xml_get_text(child, "value", nullptr);
      if (!n || !v) return alert_result_error(result, 101);
      entries.push_back(std::string(n) + "=" + v);
    }
  }
  std::vector<const char*> additions;
  for (const std::string& e : entries) additions.push_back(e.c_str());
  additions.push_back(nullptr);

  credential_logon logon;
  xml_ptr cred = alert_action_credential(settings, content);
  logon.select(cred.get(), false);
  int32_t code = 0;
  bool in_force = false;
  if (!logon.check_secrets(code, in_force)) return alert_result_error(result, code ? code : 155);

  // The running service's own request: its name is a file of the layer root, which may be gone.
  std::shared_ptr<platform::event> stop = service_stop_request();
  if (!stop) stop = platform::event::open_named(shutdown_req_event_name);
  uint32_t exit_code = 0, elapsed = 0;
  const uint32_t limit = time_limit_s.load();
  int rc;
  if (in_force) {
    credential_logon_source source(logon);
    rc = run_program_as_user(path.c_str(), command_line.c_str(), startdir, source, nullptr, additions.data(), nullptr,
                             &exit_code, &elapsed, limit, stop.get());
  } else {
    rc = run_program(path.c_str(), command_line.c_str(), startdir, additions.data(), nullptr, &exit_code, &elapsed,
                     limit, stop.get());
  }
  const uint32_t error = platform::last_error();
  logon.reset();
  // The codes' own texts speak of a remote device: the program and what ended it are named instead.
  const std::string program = "The program \"" + platform::native_path(path) + "\"";
  switch (rc) {
    case run_done: return alert_result_sent(result);  // whatever its exit code
    case run_no_credentials: return alert_result_error(result, 106);
    case run_not_started:
      return alert_result_error(result, 107,
                                program + " could not be started in \"" + platform::native_path(startdir) +
                                    "\": " + win32_error_text(error));
    case run_aborted: return alert_result_error(result, 104, program + " was stopped because the service stops");
    case run_time_limit:
      return alert_result_error(result, 104, program + " was stopped at its time limit of " + std::to_string(limit) +
                                                 (limit == 1 ? " second" : " seconds"));
    default: return alert_result_error(result, 116, program + " could not be waited for");
  }
}
