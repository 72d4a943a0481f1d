#include "monitors/runner_launch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "base/child_process.h"
#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/secret.h"
#include "base/service_events.h"
#include "config/quirks.h"
#include "monitors/db_connstr.h"
#include "monitors/probe_support.h"
#include "platform/event.h"

namespace {

std::mutex g_folder_lock;
std::string g_folder;  // empty: the program's own folder
std::atomic<platform::waitable*> g_stop{nullptr};
uint32_t system_clock() { return static_cast<uint32_t>(std::time(nullptr)); }
std::atomic<uint32_t (*)()> g_clock{system_clock};

struct preference_window {
  uint32_t start = 0, duration = 0;
};
std::mutex g_pref_lock;
std::map<std::string, preference_window>& preferences() {
  static auto* table = new std::map<std::string, preference_window>();
  return *table;
}

// "id,value": the id must be a decimal number (an atoi reading would turn "x,1" into a pass).
bool parse_line(std::string_view line, int32_t& id, double& value) {
  const size_t comma = line.find(',');
  if (comma == std::string_view::npos) return false;
  std::string head(line.substr(0, comma));
  size_t i = 0;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  size_t digits = i + ((i < head.size() && (head[i] == '-' || head[i] == '+')) ? 1 : 0);
  if (digits >= head.size()) return false;
  for (size_t k = digits; k < head.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(head[k]))) return false;
  const long long v = std::strtoll(head.c_str() + i, nullptr, 10);
  if (v < INT32_MIN || v > INT32_MAX) return false;
  id = int32_t(v);
  value = std::atof(std::string(line.substr(comma + 1)).c_str());
  return true;
}

// Calls fn for each line (LF ended, CR dropped, a non-empty rest is a last line) until it says stop.
template <class F>
void each_line(std::string_view text, F fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(line)) return;
    if (end == std::string_view::npos) return;
    pos = end + 1;
  }
}

platform::waitable* stop_event(std::unique_ptr<platform::event>& holder) {
  if (platform::waitable* w = g_stop.load()) return w;
  holder = platform::event::open_named(shutdown_req_event_name);
  return holder.get();
}

void fail(monitor_result_buffer& r, int32_t code) { mon_result_fail(r, code); }

// Lower-case hex of the secret scrambled with the credential id.
std::string scrambled_field(const secret_text& text, uint64_t key) {
  std::string bytes(text.view());
  std::string out;
  if (!bytes.empty() && scramble_bytes(bytes.data(), bytes.size(), key)) {
    static const char hex[] = "0123456789abcdef";
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  std::memset(bytes.data(), 0xFF, bytes.size());
  return out;
}

void wipe(std::string& s) {
  std::memset(s.data(), 0xFF, s.size());
  s.clear();
}

}  // namespace

std::string runner_own_folder() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, size_t(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string runner_program_path(const char* name) {
  std::string folder;
  {
    std::lock_guard<std::mutex> g(g_folder_lock);
    folder = g_folder;
  }
  if (folder.empty()) folder = runner_own_folder();
  return folder + "/" + (name ? name : "");
}

void runner_set_folder(const char* folder) {
  std::lock_guard<std::mutex> g(g_folder_lock);
  g_folder = folder ? folder : "";
}

void runner_set_stop_event(platform::waitable* stop) { g_stop = stop; }
void runner_set_clock(uint32_t (*clock)()) { g_clock = clock ? clock : system_clock; }
void runner_clear_preferences() {
  std::lock_guard<std::mutex> g(g_pref_lock);
  preferences().clear();
}

runner_outcome runner_run(const runner_request& request) {
  runner_outcome out;
  const std::string program = runner_program_path(request.name);
  std::string command = "\"" + program + "\"";
  if (!request.arguments.empty()) command += " " + request.arguments;
  if (request.log_command) {
    std::FILE* log = request.log_to_stderr ? stderr : stdout;
    std::fprintf(log, "Executing: %s \n", command.c_str());
    std::fflush(log);
  }
  std::unique_ptr<platform::event> stop_holder;
  kxSpawnProcess spawn;
  spawn.output = std::make_unique<MemQ>();
  spawn.output_limit = request.output_limit;
  spawn.time_limit_ms = request.time_limit_ms;
  spawn.abort_event = stop_event(stop_holder);
  spawn.credential = request.account;
  if (!request.input.empty()) spawn.input = secret_text(request.input);
  if (spawn.startProcess(program.c_str(), command.c_str()) && spawn.waitForExit()) {
    out.ran = true;
    out.exit_code = spawn.exit_code;
  }
  out.status = spawn.status;
  out.last_error = spawn.last_error;
  spawn.closeProcess();
  out.elapsed_ms = spawn.elapsed_ms;
  out.output = spawn.output->to_string();
  if (out.output.size() > request.output_limit) out.output.resize(request.output_limit);
  return out;
}

int32_t runner_failure_code(uint32_t last_error) {
  switch (last_error) {
    case 0:
    case 5: return MON_REFUSED;
    case 1: return MON_BAD_LOGIN;
    case 2: return 107;
    case 3:
    case 4: return MON_TIMED_OUT;
    default: return MON_CONNECT_FAILED;
  }
}

void runner_read_wmi_lines(std::string_view lines, monitor_result_buffer& result) {
  result.count = 0;
  result.append(0, 0.0);
  result.append(2, 0.0);
  bool main_value = false;
  each_line(lines, [&](std::string_view line) {
    int32_t id = 0;
    double value = 0.0;
    if (parse_line(line, id, value)) {
      if (id == 0) {
        result.entries[0].value = value;
        main_value = true;
      } else if (id == 2) {
        result.entries[1].value = value;
      } else {
        result.set(id, value);
      }
    }
    return result.count < 20;
  });
  if (!main_value) fail(result, MON_REFUSED);
}

void runner_read_ado_lines(std::string_view lines, monitor_result_buffer& result) {
  result.count = 0;
  bool refused = false;
  each_line(lines, [&](std::string_view line) {
    int32_t id = 0;
    double value = 0.0;
    if (!parse_line(line, id, value)) return true;
    if (result.count == 0 && id != 0) {
      refused = true;
      return false;
    }
    result.append(id, value);
    return result.count < 10;
  });
  if (refused || result.count == 0) fail(result, MON_REFUSED);
}

int32_t wmi_runner_account(const xml_obj* settings, cred_access& access, bool& as_account) {
  as_account = false;
  const int64_t credential_id = mon_param_int64(settings, "nv/cred/monitoring");
  if (credential_id == 0) return 0;
  const int rc = access.open(uint64_t(credential_id), credstore_current());
  if (rc != 0) return rc == 10 ? 144 : rc == 9 ? 146 : 145;
  const uint64_t kinds = access.allowed_kinds();
  if (kinds & (0x4 | 0x10 | 0x20)) {
    // The secrets are released only for the use they are read for: the runner's logon first.
    access.set_read_kind((kinds & 0x4) ? 0x4 : (kinds & 0x10) ? 0x10 : 0x20);
    secret_text user, password;
    const bool have = access.get_user_and_password_text(user, password) && !user.empty() && !password.empty();
    user.clear();
    password.clear();
    if (!have) return MON_CONNECT_FAILED;
  }
  as_account = (kinds & 0x4) != 0;
  return 0;
}

xml_ptr wmi_runner_launch(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  const int64_t id = mon_param_int64(settings, "id");
  cred_access access;
  bool as_account = false;
  if (const int32_t code = wmi_runner_account(settings, access, as_account)) {
    fail(result, code);
    return nullptr;
  }
  runner_request req;
  req.name = runner_wmi_name;
  req.arguments = std::to_string(id);
  req.time_limit_ms = uint32_t(std::max<int64_t>(0, (int64_t(maxtest) + 30) * 1000));
  req.output_limit = 32768;
  req.account = as_account ? &access : nullptr;
  req.log_command = quirk(QUIRK_LOGGING_LEVEL).get_or(0) > 0;
  runner_outcome run = runner_run(req);
  if (!run.ran) {
    fail(result, runner_failure_code(run.last_error));
    return nullptr;
  }
  const size_t lt = run.output.find('<');
  runner_read_wmi_lines(std::string_view(run.output).substr(0, lt), result);
  xml_ptr tree;
  if (lt != std::string::npos) tree.reset(xml_parse(run.output.c_str() + lt));
  const result_entry* elapsed = result.find(2);
  if (elapsed && elapsed->value > double(maxtest) * 1000.0) fail(result, MON_TIMED_OUT);
  return tree;
}

void ado_runner_launch(const xml_obj* settings, int32_t maxtest, cred_access* credential,
                       monitor_result_buffer& result) {
  runner_request req;
  req.name = runner_ado_name;
  req.arguments = std::to_string(mon_param_int64(settings, "id"));
  req.time_limit_ms = uint32_t(std::max<int64_t>(0, int64_t(maxtest) * 2000));
  req.output_limit = 32768;
  if (credential && credential->is_open()) {
    const uint64_t kinds = credential->allowed_kinds();
    if (kinds & 0x20) {
      secret_text user, password;
      credential->set_read_kind(0x20);
      const int rc = credential->get_user_password(user, password);
      if (rc != 0) {
        fail(result, ado_cred_status_code(rc));
        return;
      }
      const uint64_t key = credential->id();
      std::string user_field = scrambled_field(user, key), password_field = scrambled_field(password, key);
      req.input = user_field + "\n" + password_field + "\n";
      wipe(user_field);
      wipe(password_field);
    } else if (kinds & 0x4) {
      req.account = credential;
    }
  }
  runner_outcome run = runner_run(req);
  wipe(req.input);
  if (!run.ran) {
    std::printf("EXEERR: Checkpoint(0x%x) Error(%d)\n", run.status, int(run.last_error));
    std::fflush(stdout);
    fail(result, MON_REFUSED);
    return;
  }
  runner_read_ado_lines(run.output, result);
}

void wmi_runner_hosts_sweep(uint32_t now) {
  std::lock_guard<std::mutex> g(g_pref_lock);
  std::erase_if(preferences(), [now](const auto& e) {
    return now < e.second.start || uint64_t(e.second.start) + e.second.duration <= now;
  });
}

size_t wmi_runner_hosts_count() {
  std::lock_guard<std::mutex> g(g_pref_lock);
  return preferences().size();
}

xml_ptr wmi_probe_with_runner_fallback(probe_function probe, xml_ptr& settings, int32_t maxtest,
                                       monitor_result_buffer* result, uint32_t code1, uint32_t code2,
                                       const char* host_key) {
  if (!result) return nullptr;
  if (!probe || !settings) {
    result->count = 0;
    return nullptr;
  }
  int64_t duration = 400;
  if (quirk(QUIRK_WMI_EXTERN_RETRY_DURATION).set.load()) duration = quirk(QUIRK_WMI_EXTERN_RETRY_DURATION).value.load();
  if (duration <= 0 || (code1 == 0 && code2 == 0)) return probe(settings, maxtest, *result);
  if (duration > 16777215) duration = 16777215;
  if (host_key) {
    const uint32_t now = g_clock.load()();
    bool preferred = false;
    {
      std::lock_guard<std::mutex> g(g_pref_lock);
      auto it = preferences().find(host_key);
      preferred = it != preferences().end() && it->second.start <= now &&
                  uint64_t(now) < uint64_t(it->second.start) + it->second.duration;
    }
    if (preferred) return wmi_runner_launch(settings.get(), maxtest, *result);
  }
  // The probe may consume its settings; the runner needs the monitor id afterwards.
  xml_ptr kept(xml_clone(settings.get()));
  xml_ptr tree = probe(settings, maxtest, *result);
  const result_entry* pass = result->find(0);
  const result_entry* error = result->find(9);
  if (!pass || pass->value != 0.0 || !error) return tree;
  const uint32_t code = static_cast<uint32_t>(static_cast<int64_t>(error->value));
  if (code != code1 && code != code2) return tree;
  tree.reset();
  if (host_key) {
    const uint32_t now = g_clock.load()();
    std::lock_guard<std::mutex> g(g_pref_lock);
    preferences()[host_key] = preference_window{now, uint32_t(duration)};
  }
  return wmi_runner_launch(kept.get(), maxtest, *result);
}
