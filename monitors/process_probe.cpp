#include "monitors/process_probe.h"

#include <strings.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/memq.h"
#include "config/credential_logon.h"
#include "monitors/file_probe_path.h"
#include "monitors/file_probe_state.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"

namespace {

std::atomic<platform::waitable*> g_abort_event{nullptr};

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

bool same_text(std::string_view a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The captured lines decide: 0 pass, 132 the variable has another value, 131 it is not there.
int32_t judge_environment(const std::string& captured, const std::string& name, const std::string& value) {
  for (const std::string& line : mon_state_lines(captured)) {
    std::string_view l = skip_blanks(line);
    const size_t eq = l.find('=');
    std::string_view n = eq == std::string_view::npos ? l : l.substr(0, eq);
    if (!same_text(n, name)) continue;
    std::string_view v = eq == std::string_view::npos ? std::string_view() : skip_blanks(l.substr(eq + 1));
    return same_text(v, value) ? 0 : MON_RETURN_MISMATCH;
  }
  return MON_NO_ENV_VARIABLE;
}

int32_t runner_code(int rc) {
  switch (rc) {
    case run_no_credentials: return MON_BAD_LOGIN;
    case run_not_started: return MON_NOT_STARTED;
    case run_aborted:
    case run_time_limit: return MON_TIMED_OUT;
    default: return MON_REFUSED;
  }
}

}  // namespace

void mon_set_process_abort_event(platform::waitable* event) { g_abort_event.store(event); }

xml_ptr mon_extprocess_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.count = 0;
  const xml_obj* nv = settings ? xml_find_child(settings.get(), "nv") : nullptr;
  bool has_dir = false, has_file = false, has_start = false;
  const std::string dir = mon_setting(nv, "dir", &has_dir);
  const std::string file = mon_setting(nv, "file", &has_file);
  const std::string start_dir = mon_setting(nv, "startdir", &has_start);
  const std::string params = mon_setting(nv, "params");
  const bool check_env = mon_truth(mon_setting(nv, "checkenv"));
  bool has_name = false, has_value = false, has_ret = false;
  const std::string env_name = mon_setting(nv, "envname", &has_name);
  const std::string env_value = mon_setting(nv, "envvalue", &has_value);
  const std::string ret_value = mon_setting(nv, "retvalue", &has_ret);
  if (nv == nullptr || !has_dir || !has_file || !has_start || (check_env && (!has_name || !has_value)) ||
      (!check_env && !has_ret)) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }

  const std::string program = mon_file_path(dir, file);
  const std::string command_line = "\"" + program + "\" " + params;

  std::vector<std::string> additions;
  if (const xml_obj* putenv = xml_find_child(nv, "putenv")) {
    xml_iter it{putenv, nullptr};
    const char* item = nullptr;
    xml_obj* child = nullptr;
    xml_value* value = nullptr;
    while (xml_iter_next(it, &item, &child, &value)) {
      if (child == nullptr) continue;
      const char* n = xml_value_text(child, "name");
      const char* v = xml_value_text(child, "value");
      if (n == nullptr || v == nullptr) {
        mon_result_fail(result, MON_MISSING_SETTING);
        return nullptr;
      }
      additions.push_back(std::string(n) + "=" + v);
    }
  }
  std::vector<const char*> addition_list;
  for (const std::string& a : additions) addition_list.push_back(a.c_str());
  addition_list.push_back(nullptr);

  std::unique_ptr<MemQ> capture;
  if (check_env) capture = std::make_unique<MemQ>(4096);

  const uint64_t credential_id = uint64_t(xml_get_int64(nv, "cred/monitoring", 0));
  credential_logon logon(credential_id);
  uint32_t exit_code = 0, elapsed_ms = 0;
  const uint32_t limit = maxtest > 0 ? uint32_t(maxtest) : 1;
  int rc = 0;
  if (credential_id != 0) {
    int32_t code = 0;
    bool tried = false;
    if (!logon.check_secrets(code, tried)) {
      mon_result_fail(result, code);
      return nullptr;
    }
    if (logon.kinds() & credential_kind_logon) {
      uint32_t win_error = 0;
      bool is_win_error = false;
      bool ok = logon.impersonate_network(code, win_error, is_win_error);
      if (ok) {
        // The thread's credential logon does not ask for the password; a network clear-text
        // logon does, so the account's password is checked here as that logon would.
        secret_text user, password, domain;
        platform::account_identity identity;
        if (credential_logon_process_account(logon, user, password, domain)) {
          win_error = local_logon(domain, user, password, identity);
          if (win_error != 0) {
            ok = false;
            code = credential_logon_failure_code(win_error);
          }
        }
      }
      if (!ok) {
        mon_result_fail(result, code);
        result.append(MON_METRIC_WIN_ERROR, double(win_error));
        return nullptr;
      }
    }
    credential_logon_source source(logon);
    rc = run_program_as_user(program.c_str(), command_line.c_str(), start_dir.c_str(), source, nullptr,
                             addition_list.data(), capture.get(), &exit_code, &elapsed_ms, limit,
                             g_abort_event.load());
  } else {
    rc = run_program(program.c_str(), command_line.c_str(), start_dir.c_str(), addition_list.data(), capture.get(),
                     &exit_code, &elapsed_ms, limit, g_abort_event.load());
  }
  logon.reset();
  if (rc != run_done) {
    mon_result_fail(result, runner_code(rc));
    return nullptr;
  }

  int32_t code = 0;
  if (check_env) {
    code = judge_environment(capture->to_string(), env_name, env_value);
  } else if (int64_t(exit_code) != int64_t(mon_read_decimal32(ret_value.c_str()))) {
    code = MON_RETURN_MISMATCH;
  }
  if (code != 0) {
    mon_result_fail(result, code);
    return nullptr;
  }
  mon_result_pass(result, elapsed_ms);
  result.append(MON_METRIC_EXIT_CODE, double(exit_code));
  return nullptr;
}
