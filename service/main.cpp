// kxservice: the monitoring service's program entry. Makes the program folder the current folder,
// sets up logging and carries out the first command word of the arguments, or runs as a service.
#include "base/logger.h"
#include "platform/errors.h"
#include "platform/event_log.h"
#include "platform/services.h"
#include "service/service_entry.h"
#include "service/service_startup.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <curl/curl.h>
#include <iostream>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <thread>
#include <unistd.h>

namespace {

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

void add_console_sink() {
  std::shared_ptr<spdlog::logger> l = spdlog::get(service_logger_name);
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

void console_run(int argc, char** argv) {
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

}  // namespace

int main(int argc, char** argv) {
  // Every thread started from here on (the logger's among them) leaves the console signals to
  // the thread that waits for them.
  const sigset_t signals = console_signal_set();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  curl_global_init(CURL_GLOBAL_ALL);

  const std::string folder = program_folder();
  if (folder.empty() || ::chdir(folder.c_str()) != 0)
    std::fprintf(stderr, "cannot change to the program folder: %s\n", folder.c_str());

  setup_service_logger("logs");
  add_console_sink();
  service_logger()->info("---------------------------------------------------------------------");
  service_logger()->info("********** {} process launch **********", service_name);
  service_logger()->info("---------------------------------------------------------------------");

  const command_word cmd = find_command_word(argc, argv);
  if (cmd != command_word::console && cmd != command_word::none)
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);  // a command word can be interrupted as usual
  switch (cmd) {
    case command_word::install: {
      std::unique_ptr<platform::service_manager> mgr = platform::open_service_manager();
      service_install(mgr.get(), program_path());
      break;
    }
    case command_word::remove: {
      std::unique_ptr<platform::service_manager> mgr = platform::open_service_manager();
      service_remove(mgr.get());
      break;
    }
    case command_word::com_register:
      service_com_register(program_path());
      break;
    case command_word::com_unregister:
      service_com_unregister();
      break;
    case command_word::console:
      console_run(argc, argv);
      break;
    case command_word::none: {
      service_logger()->info("Starting Service...");
      const uint32_t rc = platform::service_dispatch(service_name, service_main, argc, argv);
      // The failure goes to the service log (and its console sink) and to the system log.
      if (rc && !console_mode()) platform::event_log_report(1, 0xC0000004, "StartServiceCtrlDispatcher failed");
      if (rc && !console_mode())
        service_logger()->error("StartServiceCtrlDispatcher failed - {} (not started by a service manager; use "
                                "\"debug\" for a console run)",
                                platform::win32_error_message(rc));
      break;
    }
  }
  std::fflush(stdout);
  shutdown_service_logger();
  curl_global_cleanup();
  return 0;
}
