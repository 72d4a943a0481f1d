#include "hostagent/host_service.h"

#include "base/program_usage.h"

#include <strings.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <memory>
#include <mutex>
#include <thread>

#include "base/seconds_setting.h"
#include "hostagent/agent_log.h"
#include "hostagent/agent_process.h"
#include "hostagent/agent_settings.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/waitable.h"

namespace {

// The status record shared by ServiceMain and the control handler.
std::mutex status_lock;
platform::service_status status;
std::unique_ptr<platform::event> stop_event;
// Set by the handler before it ends the agent, so the worker starts no other.
std::atomic<bool> stopping{false};

void report(uint32_t state, uint32_t controls, uint32_t exit_code, uint32_t checkpoint, const char* failed_text) {
  std::lock_guard<std::mutex> lock(status_lock);
  status.type = platform::SERVICE_WIN32_OWN_PROCESS;
  status.state = state;
  status.controls_accepted = controls;
  status.win32_exit_code = exit_code;
  status.specific_exit_code = 0;
  status.checkpoint = checkpoint;
  status.wait_hint = 0;
  if (!platform::set_service_status(status)) {
    log_error("ServiceMain", failed_text);
    report_last_error("ServiceMain", platform::ERROR_INVALID_HANDLE);
  }
}

std::string own_path() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool start_agent(const std::string& command_line) {
  static constexpr const char* op = "start_agent";
  log_debug(op, "enter");
  try {
    log_debug(op, "creating process for host agent ...");
    platform::spawn_request request;
    request.command_line = command_line;
    auto child = std::make_unique<platform::child_process>();
    if (const uint32_t rc = platform::spawn_process(request, *child)) {
      log_error(op, "CreateProcess returned an error. Unable to create process for host agent.");
      report_last_error(op, rc);
      return false;
    }
    log_debug(op, "host agent process created succesfully.");
    const int pid = child->pid();
    const int fd = ::dup(child->pidfd());
    {
      std::lock_guard<std::mutex> lock(started_children_lock());
      started_children().push_back(std::make_shared<process_child>(pid, fd, std::move(child)));
    }
    log_debug(op, "exit");
    return true;
  } catch (...) {
    log_exception(op, std::current_exception());
    return false;
  }
}

bool stop_agent() {
  static constexpr const char* op = "stop_agent";
  log_debug(op, "enter");
  try {
    log_debug(op, "stopping host agent ...");
    process_list mine;
    {
      std::lock_guard<std::mutex> lock(started_children_lock());
      mine = started_children();
    }
    for (auto& c : mine)
      if (c->is_running()) c->terminate();
    log_debug(op, "wait before cleanup for", "1000 ms.");
    sleep_ms(1000);
    cleanup();
    if (!is_vozi_agent_running()) log_debug(op, "host agent has stopped.");
  } catch (...) {
    log_exception(op, std::current_exception());
    return false;
  }
  log_debug(op, "exit");
  return true;
}

// Seconds between the checks for the agent: 60, or fewer when a test gives KX_AGENT_CHECK_SECONDS
// (said in the log at the first call).
time_t check_interval(const char* op) {
  constexpr uint32_t normal = 60;
  const char* text = std::getenv("KX_AGENT_CHECK_SECONDS");
  if (!text) return normal;
  if (const uint32_t v = seconds_from_text(text, normal)) {
    log_info(op, "the host agent is checked every " + std::to_string(v) + " s (KX_AGENT_CHECK_SECONDS)");
    return v;
  }
  log_error(op, "KX_AGENT_CHECK_SECONDS is not a number of seconds from 1 to 60: checked every 60 s");
  return normal;
}

void worker_thread() {
  static constexpr const char* op = "ServiceWorkerThread";
  log_debug(op, "enter");
  try {
    const std::string agent = module_directory() + "/" + agent_image_fragment;
    const std::string config = service_settings()->get_config_file("");
    if (config.empty()) {
      log_error(op, "no config file was specified. Check config.yaml configuration file.");
      return;
    }
    log_debug(op, "host agent config file: ", config);
    log_debug(op, "host agent executable: ", agent);
    // The path as one argument whatever it holds; built once per run of the service.
    const std::string command_line = "\"" + agent + "\" --config " + platform::quote_command_argument(config);
    log_debug(op, "launch command line: ", command_line);
    static const time_t interval = check_interval(op);
    time_t last_check = std::time(nullptr);
    for (;;) {
      bool started = false;
      bool lost = false;
      while (!lost) {
        if (stop_event->is_set()) {
          log_debug(op, "exit");
          return;
        }
        if (!started) {
          if (stopping) {
            log_debug(op, "exit");
            return;
          }
          log_debug(op, "running host agent ...");
          if (!start_agent(command_line)) {
            log_error(op, "unable to launch host agent.");
            return;
          }
          log_debug(op, "host agent is running.");
          started = true;
        }
        sleep_ms(60);
        reap_adopted_children();
        const time_t now = std::time(nullptr);
        if (now - last_check > interval) {
          last_check = now;
          if (is_vozi_agent_running()) log_debug(op, "host agent is running.");
          else lost = !stopping && !stop_event->is_set();
        }
      }
      log_error(op, "Detected that host agent is not running.");
      stop_agent();
      log_debug(op, "restarting host agent.");
    }
  } catch (...) {
    log_exception(op, std::current_exception());
  }
}

void control_handler(uint32_t code) {
  static constexpr const char* op = "ServiceCtrlHandler";
  log_debug(op, "enter");
  switch (code) {
    case 1:  // stop
    case 5: {  // shutdown
      uint32_t state;
      {
        std::lock_guard<std::mutex> lock(status_lock);
        state = status.state;
      }
      if (state != platform::SERVICE_RUNNING) {
        log_debug(op, "service is not running.");
        break;
      }
      stopping = true;
      stop_agent();
      report(platform::SERVICE_STOP_PENDING, 0, 0, 4, "SetServiceStatus returned an error");
      log_debug(op, "send stop signal.");
      stop_event->set();
      break;
    }
    case 2: log_debug(op, "received command to pause."); break;
    case 3: log_debug(op, "received command to continue."); break;
    default: break;
  }
  log_debug(op, "exit");
}

void service_main(int, char**) {
  static constexpr const char* op = "ServiceMain";
  log_debug(op, "enter");
  if (!platform::register_service_ctrl_handler(host_service_name, control_handler)) {
    log_error(op, "RegisterServiceCtrlHandler returned an error.");
    report_last_error(op, platform::last_error());
    return;
  }
  log_debug(op, "set status to pending.");
  report(platform::SERVICE_START_PENDING, 0, 0, 0, "SetServiceStatus returned an error");
  log_debug(op, "create event used for stopping service.");
  stop_event = platform::event::create(true, false);
  if (!stop_event) {
    const uint32_t rc = platform::last_error();
    log_debug(op, "set status to stopped.");
    report(platform::SERVICE_STOPPED, 0, rc, 1, "SetServiceStatus returned an error");
    return;
  }
  log_debug(op, "set status to running.");
  report(platform::SERVICE_RUNNING, platform::SERVICE_ACCEPT_STOP | 4, 0, 0, "SetServiceStatus returned an error");
  log_debug(op, "creating worker thread ...");
  std::thread worker;
  try {
    worker = std::thread(worker_thread);
  } catch (const std::system_error& e) {
    log_error(op, "CreateThread returned an error");
    report_last_error(op, platform::win32_from_errno(e.code().value()));
    // No worker: report stopped with the error rather than stay running with nothing to do.
    report(platform::SERVICE_STOPPED, 0, platform::win32_from_errno(e.code().value()), 3,
           "SetServiceStatus returned an error");
    return;
  }
  log_debug(op, "worker thread created.");
  log_debug(op, "waiting for worker thread to stop ...");
  worker.join();
  log_debug(op, "worker thread has stopped.");
  log_debug(op, "status to stopped.");
  report(platform::SERVICE_STOPPED, 0, 0, 3, "ServiceStatus returned an error");
  stop_event.reset();
  log_debug(op, "exit");
}

}  // namespace

namespace {

// A line on standard output for the person who ran the command word.
void tell(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

bool install_service() {
  static constexpr const char* op = "install_service";
  log_debug(op, "enter");
  bool done = false;
  try {
    log_info(op, "installing service ...");
    auto manager = platform::open_service_manager();
    if (!manager) {
      const uint32_t err = platform::last_error();
      log_error(op, "OpenSCManager returned an error.");
      report_last_error(op, err);
      tell(std::string(host_service_name) + " was not installed: the service manager cannot be opened - " +
           platform::win32_error_message(err));
      return false;
    }
    const std::string path = own_path();
    if (path.empty()) {
      tell(std::string(host_service_name) + " was not installed: the program's own path cannot be read.");
      return false;
    }
    platform::service_config cfg;
    cfg.name = host_service_name;
    cfg.display_name = host_service_name;
    cfg.argv = {path};
    cfg.start_type = platform::SERVICE_AUTO_START;
    if (const uint32_t rc = manager->create(cfg)) {
      log_error(op, "CreateService returned an error.");
      report_last_error(op, rc);
      tell(std::string(host_service_name) + " was not installed: " + platform::win32_error_message(rc));
      return false;
    }
    log_info(op, "service installed succesfully.");
    tell(std::string(host_service_name) + " installed.");
    done = true;
  } catch (...) {
    log_exception(op, std::current_exception());
    tell(std::string(host_service_name) + " was not installed: the log says why.");
  }
  log_debug(op, "exit");
  return done;
}

bool uninstall_service() {
  static constexpr const char* op = "uninstall_service";
  log_debug(op, "enter");
  bool done = false;
  try {
    log_info(op, "uninstalling service ...");
    auto manager = platform::open_service_manager();
    if (!manager) {
      const uint32_t err = platform::last_error();
      log_error(op, "OpenSCManager returned an error.");
      report_last_error(op, err);
      tell(std::string(host_service_name) + " was not removed: the service manager cannot be opened - " +
           platform::win32_error_message(err));
      return false;
    }
    platform::service_status st;
    const uint32_t queried = manager->query(host_service_name, st);
    if (queried == 0 && st.state == platform::SERVICE_STOPPED) {
      if (const uint32_t rc = manager->remove(host_service_name)) {
        log_error(op, "DeleteService returned an error.");
        report_last_error(op, rc);
        tell(std::string(host_service_name) + " was not removed: " + platform::win32_error_message(rc));
      } else {
        log_debug(op, "service registry entries deleted succesfully.");
        tell(std::string(host_service_name) + " removed.");
        done = true;
      }
      log_debug(op, "exit");
      return done;
    }
    log_info(op, "service uninstalled succesfully.");
    // Nothing was deleted: the person is told why rather than led to think it went.
    tell(std::string(host_service_name) + " was not removed: " +
         (queried ? "it is not registered (" + platform::win32_error_message(queried) + ")."
                  : std::string("it is running; stop it first.")));
  } catch (...) {
    log_exception(op, std::current_exception());
    tell(std::string(host_service_name) + " was not removed: the log says why.");
  }
  log_debug(op, "exit");
  return done;
}

bool run_service() {
  static constexpr const char* op = "run_service";
  log_debug(op, "enter");
  log_debug(op, "starting service ...");
  // Plug-ins whose agent ended become our children, so ending them leaves no zombies behind.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  cleanup();
  char name[] = "KestrixVozi";
  char* args[] = {name, nullptr};
  bool done = true;
  if (const uint32_t rc = platform::service_dispatch(host_service_name, service_main, 1, args)) {
    log_error(op, "StartServiceCtrlDispatcher returned an error.");
    report_last_error(op, rc);
    // Started by hand: nothing ran, and the person is told what the program is for.
    std::fprintf(stderr,
                 "varnholt_host_agent: not started by the service manager, so nothing ran (%s); \"install\" "
                 "registers the service %s.\n",
                 platform::win32_error_message(rc).c_str(), host_service_name);
    done = false;
  }
  log_debug(op, "exit");
  return done;
}

int host_agent_main(int argc, char** argv) {
  log_debug("wmain", "enter");
  const char* word = argc > 1 ? argv[1] : "";
  bool done;
  const bool command = strcasecmp(word, "install") == 0 || strcasecmp(word, "uninstall") == 0;
  if (strcasecmp(word, "install") == 0) done = install_service();
  else if (strcasecmp(word, "uninstall") == 0) done = uninstall_service();
  else done = run_service();
  int rc = done ? 0 : 1;
  // The line that says what the command word did must reach the person who typed it.
  if (command) {
    std::string said;
    rc = output_delivered("varnholt_host_agent", "what \"" + std::string(word) + "\" did", rc, &said);
    if (!said.empty()) log_error("wmain", said);
  }
  log_debug("wmain", "exit");
  return rc;
}
