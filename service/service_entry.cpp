#include "service/service_entry.h"

#include "base/logger.h"
#include "platform/errors.h"
#include "platform/event_log.h"
#include "platform/registry.h"
#include "platform/waitable.h"
#include "service/error_text.h"
#include "service/service_startup.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <strings.h>
#include <thread>

namespace {

struct status_record {
  std::mutex lock;
  platform::service_status status;
  bool console_mode = false;
  bool have_handle = false;  // the control handler was registered with a service manager
  // The body's two events while service_run holds them; service_stop signals these.
  std::shared_ptr<platform::event> shutdown_req, shutdown_ack;
  bool stop_requested = false;  // a stop arrived before the events existed
  bool body_done = false;
};

status_record& rec() {
  static status_record r;
  return r;
}

std::atomic<uint32_t>& checkpoint_counter() {
  static std::atomic<uint32_t> c{1};
  return c;
}

}  // namespace

command_word match_command_word(std::string_view arg) {
  if (!arg.empty() && (arg[0] == '-' || arg[0] == '+' || arg[0] == '/' || arg[0] == '\\')) arg.remove_prefix(1);
  struct entry {
    const char* word;
    command_word cmd;
  };
  static constexpr std::array<entry, 7> words{{{"install", command_word::install},
                                               {"remove", command_word::remove},
                                               {"uninstall", command_word::remove},
                                               {"register", command_word::com_register},
                                               {"unregister", command_word::com_unregister},
                                               {"debug", command_word::console},
                                               {"desktop", command_word::console}}};
  for (const entry& e : words) {
    const size_t n = std::char_traits<char>::length(e.word);
    if (arg.size() == n && ::strncasecmp(arg.data(), e.word, n) == 0) return e.cmd;
  }
  return command_word::none;
}

command_word find_command_word(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (!argv[i]) continue;
    command_word c = match_command_word(argv[i]);
    if (c != command_word::none) return c;
  }
  return command_word::none;
}

bool console_mode() {
  std::lock_guard<std::mutex> g(rec().lock);
  return rec().console_mode;
}

void set_console_mode(bool on) {
  std::lock_guard<std::mutex> g(rec().lock);
  rec().console_mode = on;
}

uint32_t next_checkpoint() { return checkpoint_counter().fetch_add(1); }

bool service_report_status(uint32_t state, uint32_t wait_hint) {
  platform::service_status st;
  {
    std::lock_guard<std::mutex> g(rec().lock);
    if (rec().console_mode) return true;
    platform::service_status& s = rec().status;
    s.state = state;
    s.win32_exit_code = 0;
    s.specific_exit_code = 0;
    s.wait_hint = wait_hint;
    s.controls_accepted = state == platform::SERVICE_START_PENDING ? 0u : uint32_t(platform::SERVICE_ACCEPT_STOP);
    s.checkpoint = (state == platform::SERVICE_RUNNING || state == platform::SERVICE_STOPPED) ? 0 : next_checkpoint();
    st = s;
  }
  platform::set_service_status(st);
  return true;
}

void service_log_info(const char* message) {
  service_logger()->info(fmt::runtime(message), service_name);
}

std::unique_ptr<platform::event> create_named_event(bool manual_reset, bool initially_set, std::string_view name) {
  return platform::event::create_named(name, manual_reset, initially_set);
}

// ---- command words ----

void service_install(platform::service_manager* mgr, const std::string& program_path) {
  if (program_path.empty()) {
    const std::string err = last_error_text();
    std::printf("Unable to install %s (%s) - %s\n", service_display_name, service_name, err.c_str());
    service_logger()->error("Unable to install {} ({}) - {}", service_display_name, service_name, err);
    return;
  }
  if (!mgr) {
    service_logger()->error("OpenSCManager failed - {}", last_error_text());
    return;
  }
  platform::service_config cfg;
  cfg.name = service_name;
  cfg.display_name = service_display_name;
  cfg.argv = {program_path};
  cfg.start_type = platform::SERVICE_AUTO_START;
  if (uint32_t rc = mgr->create(cfg)) {
    platform::set_last_error(rc);
    service_logger()->error("CreateService failed - {}", last_error_text());
    return;
  }
  service_logger()->info("{} installed.", service_display_name);
  mgr->set_failure_actions(service_name,
                           {{platform::SC_ACTION_RESTART, 60000},
                            {platform::SC_ACTION_RESTART, 120000},
                            {platform::SC_ACTION_RESTART, 300000}},
                           86400);
}

void service_remove(platform::service_manager* mgr, uint32_t poll_ms) {
  if (!mgr) {
    service_logger()->error("OpenSCManager failed - {}", last_error_text());
    return;
  }
  platform::service_config cfg;
  if (uint32_t rc = mgr->query_config(service_name, cfg)) {
    platform::set_last_error(rc);
    service_logger()->error("OpenService failed - {}", last_error_text());
    return;
  }
  platform::service_status st;
  if (mgr->control(service_name, platform::SERVICE_CONTROL_STOP, st) == 0) {
    service_logger()->info("Stopping {}", service_display_name);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
      platform::service_status now;
      if (mgr->query(service_name, now) != 0) break;
      st = now;
      if (st.state != platform::SERVICE_STOP_PENDING) break;
      std::fputs(".", stdout);
      std::fflush(stdout);
    }
    if (st.state == platform::SERVICE_STOPPED)
      service_logger()->info("{} stopped.", service_display_name);
    else
      service_logger()->error("{} failed to stop", service_display_name);
  }
  if (uint32_t rc = mgr->remove(service_name)) {
    platform::set_last_error(rc);
    service_logger()->error("DeleteService failed - {}", last_error_text());
    return;
  }
  service_logger()->info("Service {} removed.", service_display_name);
}

// COM has no meaning here; the entries are kept in the registry store so that what "register"
// and "unregister" leave behind is the same as designed.
namespace {
constexpr const char* app_id = "{8CEC76C4-5296-4E00-BF4F-56B0B6248D34}";
constexpr const char* class_id = "{57576AFF-7BF6-4356-9768-70844EF81540}";
constexpr const char* type_lib = "{93F28DB6-87EB-47AB-9945-8D8B3973967B}";
const std::string classes_root = "HKEY_CLASSES_ROOT\\";

uint32_t set_text(const std::string& key, const char* name, const std::string& value) {
  platform::reg_key k;
  if (uint32_t rc = platform::reg_key::open(classes_root + key, true, k)) return rc;
  return k.set(name, platform::reg_value::text(value));
}
}  // namespace

void service_com_register(const std::string& program_path) {
  const std::string clsid_key = std::string("CLSID\\") + class_id;
  platform::reg_key::remove_tree(classes_root + clsid_key);
  uint32_t rc = 0;
  auto step = [&](uint32_t r) { if (!rc) rc = r; };
  step(set_text(std::string("AppID\\") + app_id, "", "kxservice"));
  step(set_text("AppID\\kxservice.EXE", "AppID", app_id));
  step(set_text("kxservice9.EventRx.1", "", "EventRx Class"));
  step(set_text("kxservice9.EventRx.1\\CLSID", "", class_id));
  step(set_text("kxservice9.EventRx", "", "EventRx Class"));
  step(set_text("kxservice9.EventRx\\CLSID", "", class_id));
  step(set_text("kxservice9.EventRx\\CurVer", "", "kxservice9.EventRx.1"));
  step(set_text(clsid_key, "", "EventRx Class"));
  step(set_text(clsid_key, "AppID", app_id));
  step(set_text(clsid_key + "\\ProgID", "", "kxservice9.EventRx.1"));
  step(set_text(clsid_key + "\\VersionIndependentProgID", "", "kxservice9.EventRx"));
  step(set_text(clsid_key + "\\LocalServer32", "", program_path));
  step(set_text(clsid_key + "\\TypeLib", "", type_lib));
  if (rc) {
    platform::set_last_error(rc);
    service_logger()->error("COM registration failed - {}", last_error_text());
  }
}

void service_com_unregister() {
  platform::reg_key::remove_tree(classes_root + "AppID\\" + app_id);
  platform::reg_key::remove_tree(classes_root + "AppID\\kxservice.EXE");
  platform::reg_key::remove_tree(classes_root + "kxservice9.EventRx.1");
  platform::reg_key::remove_tree(classes_root + "kxservice9.EventRx");
  platform::reg_key::remove_tree(classes_root + "CLSID\\" + class_id);
}

// ---- service body and stop handshake ----

void service_main(int argc, char** argv) {
  const bool handle = platform::register_service_ctrl_handler(service_name, service_control_handler);
  bool console;
  {
    std::lock_guard<std::mutex> g(rec().lock);
    rec().have_handle = handle;
    rec().status.type = platform::SERVICE_WIN32_OWN_PROCESS;
    rec().status.specific_exit_code = 0;
    console = rec().console_mode;
  }
  if (!console) service_report_status(platform::SERVICE_START_PENDING, 3000);
  service_run(argc, argv);
  if (handle && !console) service_report_status(platform::SERVICE_STOPPED, 0);
}

void service_control_handler(uint32_t control) {
  if (control == platform::SERVICE_CONTROL_STOP) {
    // Reported at once, not only after the first 2500 ms of waiting: whoever sent the stop (a
    // remove polling the state) must not take the still-reported "running" for a failed stop.
    service_report_status(platform::SERVICE_STOP_PENDING, 3000);
    {
      std::lock_guard<std::mutex> g(rec().lock);
      rec().status.state = platform::SERVICE_STOP_PENDING;
    }
    service_stop();
  }
  uint32_t state;
  {
    std::lock_guard<std::mutex> g(rec().lock);
    state = rec().status.state;
  }
  service_report_status(state, 0);
}

void service_run(int argc, char** argv) {
  std::shared_ptr<platform::event> req = create_named_event(true, false, shutdown_req_event_name);
  if (!req || platform::last_error() == platform::ERROR_ALREADY_EXISTS) {
    std::printf("[%u] Kestrix is already running. Process Load halted.\n", static_cast<unsigned>(std::time(nullptr)));
    std::fflush(stdout);
    if (!console_mode()) {
      service_logger()->error("Kestrix is already running. Process Load halted.");
      platform::event_log_report(1, 0xC0000003, "Kestrix is already running. Process Load halted.");
    }
    service_report_status(platform::SERVICE_STOPPED, 0);
    std::lock_guard<std::mutex> g(rec().lock);
    rec().body_done = true;
    return;
  }
  std::shared_ptr<platform::event> ack = create_named_event(true, true, shutdown_ack_event_name);
  service_report_status(platform::SERVICE_RUNNING, 0);
  req->reset();
  if (ack) ack->reset();
  {
    std::lock_guard<std::mutex> g(rec().lock);
    rec().shutdown_req = req;
    rec().shutdown_ack = ack;
    if (rec().stop_requested) req->set();
  }

  service_startup(argc, argv, *req);

  if (ack) ack->set();
  std::lock_guard<std::mutex> g(rec().lock);
  rec().shutdown_req.reset();
  rec().shutdown_ack.reset();
  rec().body_done = true;
}

void service_stop() {
  service_log_info("{} Service Stopping...");
  std::shared_ptr<platform::event> req, ack;
  // A stop that arrives before the body made its events is remembered and waited for here.
  for (uint32_t waited = 0;; waited += 50) {
    {
      std::lock_guard<std::mutex> g(rec().lock);
      rec().stop_requested = true;
      req = rec().shutdown_req;
      ack = rec().shutdown_ack;
      if (req || rec().body_done) break;
    }
    if (waited && waited % 2500 == 0 && !console_mode())
      service_report_status(platform::SERVICE_STOP_PENDING, 3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!req) return;
  std::unique_ptr<platform::event> policy = platform::event::open_named(policy_update_event_name);
  req->set();
  if (policy) policy->set();  // wakes the listener loop at once
  if (ack) {
    while (platform::wait_for_single(*ack, 2500) == platform::WAIT_TIMEOUT) {
      if (!console_mode()) service_report_status(platform::SERVICE_STOP_PENDING, 3000);
    }
    ack->reset();
  }
  req->reset();
}

bool console_ctrl_handler(uint32_t event) {
  switch (event) {
    case 0:  // Ctrl-C
    case 1:  // Ctrl-Break
    case 2:  // close
    case 6:  // system shutdown
      service_logger()->info("Service shutdown signal received");
      service_stop();
      return true;
    default:
      return false;
  }
}
