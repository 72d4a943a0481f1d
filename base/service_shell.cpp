#include "base/service_shell.h"

#include "base/error_text.h"
#include "base/local_time.h"
#include "base/logger.h"
#include "base/program_usage.h"
#include "platform/errors.h"
#include "platform/event_log.h"
#include "platform/instance_lock.h"
#include "platform/layer_root.h"
#include "platform/waitable.h"

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace {

struct status_record {
  std::mutex lock;
  service_identity id;
  platform::service_status status;
  bool console_mode = false;
  bool have_handle = false;  // the control handler was registered with a service manager
  // The body's two events while service_run holds them; service_stop signals these.
  std::shared_ptr<platform::event> shutdown_req, shutdown_ack;
  bool stop_requested = false;  // a stop arrived before the events existed
  bool body_done = false;
  int exit_code = 0;
};

status_record& rec() {
  static status_record r;
  return r;
}

std::atomic<uint32_t>& checkpoint_counter() {
  static std::atomic<uint32_t> c{1};
  return c;
}

// Copies of the identity's texts for callers outside the lock (the identity is set before any thread).
const char* id_name() { return rec().id.name; }
const char* id_display() { return rec().id.display_name; }

// Ctrl-C, Ctrl-Break, terminal close and system shutdown as the console events they stand for.
constexpr int console_signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

sigset_t console_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : console_signals) sigaddset(&set, s);
  return set;
}

uint32_t console_event_of(int sig) {
  switch (sig) {
    case SIGINT: return 0;
    case SIGQUIT: return 1;
    case SIGHUP: return 2;
    default: return 6;
  }
}

void add_console_sink(const char* logger_name) {
  std::shared_ptr<spdlog::logger> l = spdlog::get(logger_name);
  if (!l) {
    std::cerr << "Warning - Logger::AddSink() was called when Logging library had not been successfully initialized"
              << std::endl;
    return;
  }
  try {
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    sink->set_level(spdlog::level::warn);
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%^%l%$] %v", spdlog::pattern_time_type::local,
                                                                     std::string("\r\n")));
    l->sinks().push_back(sink);
  } catch (const std::exception& e) {
    std::cerr << "\n\nError initializing logging: " << e.what() << std::endl;
  }
}

}  // namespace

void service_shell_set_identity(const service_identity& id) {
  std::lock_guard<std::mutex> g(rec().lock);
  rec().id = id;
}

const service_identity& service_shell_identity() { return rec().id; }

command_word match_command_word(std::string_view arg, bool com_words) {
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
    if (!com_words && (e.cmd == command_word::com_register || e.cmd == command_word::com_unregister)) continue;
    const size_t n = std::char_traits<char>::length(e.word);
    if (arg.size() == n && ::strncasecmp(arg.data(), e.word, n) == 0) return e.cmd;
  }
  return command_word::none;
}

command_word find_command_word(int argc, char** argv, bool com_words) {
  for (int i = 0; i < argc; ++i) {
    if (!argv[i]) continue;
    command_word c = match_command_word(argv[i], com_words);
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

void service_shell_set_exit_code(int code) {
  std::lock_guard<std::mutex> g(rec().lock);
  rec().exit_code = code;
}

int service_shell_exit_code() {
  std::lock_guard<std::mutex> g(rec().lock);
  return rec().exit_code;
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

std::unique_ptr<platform::event> create_named_event(bool manual_reset, bool initially_set, std::string_view name) {
  return platform::event::create_named(name, manual_reset, initially_set);
}

// ---- command words ----

bool service_install(platform::service_manager* mgr, const std::string& program_path) {
  if (program_path.empty()) {
    const std::string err = last_error_text();
    std::printf("Unable to install %s (%s) - %s\n", id_display(), id_name(), err.c_str());
    service_logger()->error("Unable to install {} ({}) - {}", id_display(), id_name(), err);
    return false;
  }
  if (!mgr) {
    service_logger()->error("OpenSCManager failed - {}", last_error_text());
    return false;
  }
  platform::service_config cfg;
  cfg.name = id_name();
  cfg.display_name = id_display();
  cfg.argv = {program_path};
  cfg.start_type = platform::SERVICE_AUTO_START;
  if (const char* tie = rec().id.part_of) cfg.part_of = tie;
  if (uint32_t rc = mgr->create(cfg)) {
    platform::set_last_error(rc);
    service_logger()->error("CreateService failed - {}", last_error_text());
    // The name may be taken by another installation's program: it is kept, and the person told whose it is.
    platform::service_config held;
    if (rc == platform::ERROR_SERVICE_EXISTS && mgr->query_config(id_name(), held) == 0 && !held.argv.empty())
      service_logger()->error("{} ({}) is registered already for {}; it was left as it is.", id_display(), id_name(),
                              held.argv.front());
    return false;
  }
  service_logger()->info("{} installed.", id_display());
  std::printf("%s (%s) installed.\n", id_display(), id_name());
  mgr->set_failure_actions(id_name(),
                           {{platform::SC_ACTION_RESTART, 60000},
                            {platform::SC_ACTION_RESTART, 120000},
                            {platform::SC_ACTION_RESTART, 300000}},
                           86400);
  return true;
}

bool service_remove(platform::service_manager* mgr, uint32_t poll_ms) {
  if (!mgr) {
    service_logger()->error("OpenSCManager failed - {}", last_error_text());
    return false;
  }
  platform::service_config cfg;
  if (uint32_t rc = mgr->query_config(id_name(), cfg)) {
    platform::set_last_error(rc);
    service_logger()->error("OpenService failed - {}", last_error_text());
    return false;
  }
  platform::service_status st;
  bool may_run = false;  // the service did not stop: it may still run once removed
  const uint32_t sent = mgr->control(id_name(), platform::SERVICE_CONTROL_STOP, st);
  if (sent == 0) {
    service_logger()->info("Stopping {}", id_display());
    std::printf("Stopping %s", id_display());
    std::fflush(stdout);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
      platform::service_status now;
      if (mgr->query(id_name(), now) != 0) break;
      st = now;
      if (st.state != platform::SERVICE_STOP_PENDING) break;
      std::fputs(".", stdout);
      std::fflush(stdout);
    }
    std::printf("\n");
    if (st.state == platform::SERVICE_STOPPED) {
      service_logger()->info("{} stopped.", id_display());
    } else {
      service_logger()->error("{} failed to stop", id_display());
      may_run = true;
    }
  } else if (sent != platform::ERROR_SERVICE_NOT_ACTIVE) {
    // Refused for another reason than not running (starting, or no right to stop it).
    platform::service_status now;
    if (mgr->query(id_name(), now) != 0 || now.state != platform::SERVICE_STOPPED) {
      platform::set_last_error(sent);
      service_logger()->error("{} failed to stop - {}", id_display(), last_error_text());
      may_run = true;
    }
  }
  if (uint32_t rc = mgr->remove(id_name())) {
    platform::set_last_error(rc);
    service_logger()->error("DeleteService failed - {}", last_error_text());
    return false;
  }
  service_logger()->info("Service {} removed.", id_display());
  if (may_run) {
    service_logger()->error("{} was removed although it did not stop: it may still run", id_display());
    std::printf("%s (%s) removed, but it did not stop: it may still run.\n", id_display(), id_name());
  } else {
    std::printf("%s (%s) removed.\n", id_display(), id_name());
  }
  // Removed by its name, as asked; whoever ran it from another installation learns whose it was.
  if (!cfg.argv.empty()) {
    // The folders, not the files: two installations may hold links to one program file.
    std::error_code ec;
    if (!std::filesystem::equivalent(std::filesystem::path(cfg.argv.front()).parent_path(), program_folder(), ec)) {
      service_logger()->info("The removed service {} ran {}, not this program {}.", id_name(), cfg.argv.front(),
                             program_path());
      std::printf("It was registered for %s, another installation's program.\n", cfg.argv.front().c_str());
    }
  }
  return !may_run;
}

// ---- service body and stop handshake ----

void service_main(int argc, char** argv) {
  const bool handle = platform::register_service_ctrl_handler(id_name(), service_control_handler);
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

namespace {

// The body does not run: stopped is reported and the program ends with 1.
void stop_without_body() {
  service_report_status(platform::SERVICE_STOPPED, 0);
  std::lock_guard<std::mutex> g(rec().lock);
  rec().exit_code = 1;
  rec().body_done = true;
}

void refuse_second_instance(const service_identity& id) {
  if (id.already_running) id.already_running();
  if (!console_mode()) platform::event_log_report(1, 0xC0000003, id.already_running_text);
  stop_without_body();
}

// kxrestore holds the folder's lock while it replaces the installation's files: starting on half a
// restore would run with a mix of old and new settings, and "already running" would not be true.
void refuse_during_restore(const service_identity& id) {
  std::string file = id.instance_lock_file;
  if (file.rfind(".\\", 0) == 0) file.erase(0, 2);
  const std::string text = "A restore of this installation is under way (kxrestore holds " + file + "): " +
                           id.display_name +
                           " was not started. Start it again once the restore has ended.";
  std::printf("[%u] %s\n", static_cast<unsigned>(std::time(nullptr)), text.c_str());
  std::fflush(stdout);
  if (!console_mode()) {
    service_logger()->error("{}", text);
    platform::event_log_report(1, 0xC0000003, text.c_str());
  }
  stop_without_body();
}

}  // namespace

void service_run(int argc, char** argv) {
  const service_identity& id = rec().id;
  // The folder's lock first: named objects live under the layer root, which two installations (or
  // two runs with different roots) need not share, while the folder's files they do.
  platform::instance_lock folder_lock;
  if (id.instance_lock_file && *id.instance_lock_file) {
    const uint32_t rc = folder_lock.take(id.instance_lock_file);
    if (rc == platform::ERROR_ALREADY_EXISTS) {
      if (platform::instance_lock::holder_of(id.instance_lock_file) == "kxrestore")
        refuse_during_restore(id);
      else
        refuse_second_instance(id);
      return;
    }
    if (rc)
      service_logger()->warn("instance lock {} could not be taken - {}", id.instance_lock_file,
                             platform::win32_error_message(rc));
  }
  std::shared_ptr<platform::event> req = create_named_event(true, false, id.stop_req_event);
  const uint32_t made = platform::last_error();
  if (!req && made != platform::ERROR_ALREADY_EXISTS) {
    // No other instance holds it: the layer root cannot take named objects, and that is the cause to name.
    service_logger()->error("the stop request {} could not be created in the layer root {} - {}; Process Load halted.",
                            id.stop_req_event, platform::layer_root(), win32_error_text(made));
    stop_without_body();
    return;
  }
  if (!req || made == platform::ERROR_ALREADY_EXISTS) {
    refuse_second_instance(id);
    return;
  }
  std::shared_ptr<platform::event> ack = create_named_event(true, true, id.stop_ack_event);
  service_report_status(platform::SERVICE_RUNNING, 0);
  req->reset();
  if (ack) ack->reset();
  {
    std::lock_guard<std::mutex> g(rec().lock);
    rec().shutdown_req = req;
    rec().shutdown_ack = ack;
    if (rec().stop_requested) req->set();
  }

  if (id.body) id.body(argc, argv, *req);

  std::lock_guard<std::mutex> g(rec().lock);
  if (ack) ack->set();
  rec().shutdown_req.reset();
  rec().shutdown_ack.reset();
  rec().body_done = true;
}

std::shared_ptr<platform::event> service_stop_request() {
  std::lock_guard<std::mutex> g(rec().lock);
  return rec().shutdown_req;
}

void service_stop() {
  if (rec().id.stopping_text) service_logger()->info(fmt::runtime(rec().id.stopping_text), id_name());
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
  req->set();
  if (rec().id.after_stop_request) rec().id.after_stop_request();
  // The body's end is what every stop waits for: another stop may reset the acknowledgement after
  // its own wait, so the wait also ends once the body is done.
  auto body_done = [] {
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().body_done;
  };
  if (ack) {
    uint32_t waited = 0;
    while (!body_done() && platform::wait_for_single(*ack, 100) == platform::WAIT_TIMEOUT) {
      waited += 100;
      if (waited % 2500 == 0 && !console_mode()) service_report_status(platform::SERVICE_STOP_PENDING, 3000);
    }
  } else {
    while (!body_done()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::lock_guard<std::mutex> g(rec().lock);
  // Reset only while the body still holds the events: a stop waiting on them must find the ack.
  if (rec().body_done) return;
  if (ack) ack->reset();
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

void service_console_run(int argc, char** argv) {
  set_console_mode(true);
  // The console control handler: signals are taken on a thread of their own, never in a handler.
  std::atomic<bool> done{false};
  std::thread ctrl([&done] {
    const sigset_t set = console_signal_set();
    const timespec tick{0, 100 * 1000 * 1000};
    while (!done) {
      int sig = ::sigtimedwait(&set, nullptr, &tick);
      if (sig > 0) console_ctrl_handler(console_event_of(sig));
    }
  });
  service_logger()->info("Launching service as debug console application...");
  service_run(argc, argv);
  done = true;
  ctrl.join();
}

int service_shell_main(const service_identity& id, int argc, char** argv) {
  service_shell_set_identity(id);
  platform::event_log_set_source(id.name);
  event_log_stamps_in_local_time();
  // Every thread started from here on (the logger's among them) leaves the console signals to
  // the thread that waits for them.
  const sigset_t signals = console_signal_set();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const std::string folder = program_folder();
  if (folder.empty() || ::chdir(folder.c_str()) != 0)
    std::fprintf(stderr, "cannot change to the program folder: %s\n", folder.c_str());

  setup_service_logger("logs", id.name);
  add_console_sink(id.name);
  service_logger()->info("---------------------------------------------------------------------");
  service_logger()->info("********** {} process launch **********", id.name);
  service_logger()->info("---------------------------------------------------------------------");

  const bool com_words = id.com_register && id.com_unregister;
  const command_word cmd = find_command_word(argc, argv, com_words);
  if (cmd != command_word::console && cmd != command_word::none)
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);  // a command word can be interrupted as usual
  switch (cmd) {
    case command_word::install: {
      std::unique_ptr<platform::service_manager> mgr = platform::open_service_manager();
      if (!service_install(mgr.get(), program_path())) service_shell_set_exit_code(1);
      break;
    }
    case command_word::remove: {
      std::unique_ptr<platform::service_manager> mgr = platform::open_service_manager();
      if (!service_remove(mgr.get())) service_shell_set_exit_code(1);
      break;
    }
    case command_word::com_register:
      if (!id.com_register(program_path())) service_shell_set_exit_code(1);
      break;
    case command_word::com_unregister:
      if (!id.com_unregister()) service_shell_set_exit_code(1);
      break;
    case command_word::console:
      service_console_run(argc, argv);
      break;
    case command_word::none: {
      std::printf("\nStarting Service...\n");
      std::fflush(stdout);
      service_logger()->info("Starting Service...");
      const uint32_t rc = platform::service_dispatch(id.name, service_main, argc, argv);
      // The failure goes to the service log (and its console sink) and to the system log.
      if (rc && !console_mode()) {
        platform::event_log_report(1, 0xC0000004, "StartServiceCtrlDispatcher failed");
        service_logger()->error("StartServiceCtrlDispatcher failed - {} (not started by a service manager; use "
                                "\"debug\" for a console run)",
                                platform::win32_error_message(rc));
        service_shell_set_exit_code(1);
      }
      break;
    }
  }
  int rc = service_shell_exit_code();
  // A command word's answer that never reached the person leaves them unsure what was done.
  if (const char* word = cmd == command_word::install          ? "install"
                         : cmd == command_word::remove         ? "remove"
                         : cmd == command_word::com_register   ? "register"
                         : cmd == command_word::com_unregister ? "unregister"
                                                               : nullptr) {
    const std::string program = std::filesystem::path(program_path()).filename().string();
    std::string said;
    // A failure's reason stands in the log as well: the line points there.
    const std::string what = rc ? "why \"" + std::string(word) + "\" failed (the log " + folder + "/logs/" + id.name +
                                      "_log.txt has it)"
                                : "what \"" + std::string(word) + "\" did";
    rc = output_delivered(program, what, rc, &said);
    if (!said.empty()) service_logger()->error("{}", said);
  }
  std::fflush(stdout);
  shutdown_service_logger();
  return rc;
}

std::string program_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    platform::set_last_error_from_errno();
    return {};
  }
  return std::string(buf, static_cast<size_t>(n));
}

std::string program_folder() {
  std::string p = program_path();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  p.resize(slash ? slash : 1);
  return p;
}

uint16_t report_port_from_config(const xml_obj* config_xml, uint16_t def) {
  const xml_obj* link = config_xml ? xml_find_child(config_xml, "reportingsrv") : nullptr;
  const char* text = link ? xml_get_text(link, "port", nullptr) : nullptr;
  if (!text || !*text) return def;
  uint32_t port = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return def;
    // Leading zeros are digits too; past the largest port the value is out of range anyway.
    if (port <= 65535) port = port * 10 + static_cast<uint32_t>(*p - '0');
  }
  return port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : def;
}
