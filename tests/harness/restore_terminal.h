// kxrestore run the way an administrator runs it, in a pseudo-terminal driven by
// tests/configtool/data/tty_driver.py (pexpect and pyte at 80x24): a folder of its own with a copy
// of the program and a local service database (below "layer") naming the monitoring and the
// reporting service with programs in that folder, which makes it the installation folder. With a
// service program (a double) the services can be started; without one they only exist, stopped.
// Without services the folder is a console installation, found from the folder kxrestore starts
// in or named on its command line. The destructor stops what a test left running.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "platform/services.h"
#include "harness/test_paths.h"

namespace kx_test {

struct restore_terminal {
  temp_folder root;
  std::unique_ptr<platform::service_manager> manager;
  bool services_made = true;  // every service was entered in the database
  std::string path(const std::string& n) const { return root.path + "/" + n; }

  restore_terminal(const std::string& restore_program, const std::string& service_program,
                   const std::vector<const char*>& services = {"KestrixSrv", "KestrixRpt"}) {
    ::chmod(root.path.c_str(), 0755);
    std::filesystem::copy_file(restore_program, path("kxrestore"));
    if (!service_program.empty()) std::filesystem::copy_file(service_program, path("srvdouble"));
    manager = platform::open_local_service_manager(path("layer/services"));
    for (const char* name : services) {
      platform::service_config cfg;
      cfg.name = name;
      cfg.display_name = name;
      cfg.argv = {path(service_program.empty() ? "kxservice" : "srvdouble"), name};
      if (manager->create(cfg) != 0) services_made = false;
    }
  }
  ~restore_terminal() {
    for (const char* name : {"KestrixSrv", "KestrixRpt"}) {
      platform::service_status st;
      if (manager->query(name, st) == 0 && st.state != platform::SERVICE_STOPPED) {
        manager->control(name, platform::SERVICE_CONTROL_STOP, st);
        for (int i = 0; i < 250 && manager->query(name, st) == 0 && st.state != platform::SERVICE_STOPPED; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  restore_terminal(const restore_terminal&) = delete;
  restore_terminal& operator=(const restore_terminal&) = delete;

  // Runs kxrestore with `args` (after `prefix`, e.g. a setpriv call) in the folder `from` through
  // the driver's `steps` (its "expect", "send", "absent", "focus" and "exit" lines), keeping the
  // screens in `screens`. Answers the driver's exit code (0: every step held); `why` gets its
  // error output.
  int drive(const std::string& steps, const std::string& args, const std::string& prefix,
            const std::string& screens, std::string& why, const std::string& from = "/") const {
    write_bytes(path("steps.txt"), steps);
    std::filesystem::remove_all(screens);
    const std::string cmd = "cd " + from + " && env KX_PLATFORM_ROOT=" + path("layer") + " KX_SERVICE_MANAGER=local " +
                            "/usr/bin/python3 " + kx_test::source_path("tests/configtool/data/tty_driver.py") + " " +
                            path("steps.txt") + " " + screens + " -- " + prefix + (prefix.empty() ? "" : " ") +
                            path("kxrestore") + " " + args + " 2>" + path("driver.err");
    const int rc = std::system(cmd.c_str());
    why = read_all(path("driver.err"));
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
};

// The start of a shell script run beside a kxrestore that strace (writing to `trace`) stops with
// SIGSTOP at its first rename: waits up to a minute for the stop, the process's id then in $c, and
// ends the script with 1, saying so, when kxrestore never stops.
inline std::string wait_for_stopped_restore(const std::string& trace) {
  return "for i in $(seq 1200); do\n"
         "  c=$(sed -n 's/^\\([0-9]*\\) *--- stopped by SIGSTOP ---$/\\1/p' " + trace + " 2>/dev/null)\n"
         "  [ -n \"$c\" ] && break\n"
         "  sleep 0.05\n"
         "done\n"
         "[ -n \"$c\" ] || { echo kxrestore was not stopped at its first rename >&2; exit 1; }\n";
}

}  // namespace kx_test
