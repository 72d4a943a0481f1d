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
                   const std::vector<const char*>& services = {"KestrixSrv", "KestrixRpt"});
  ~restore_terminal();
  restore_terminal(const restore_terminal&) = delete;
  restore_terminal& operator=(const restore_terminal&) = delete;

  // Runs kxrestore with `args` (after `prefix`, e.g. a setpriv call) in the folder `from` through
  // the driver's `steps` (its "expect", "send", "absent", "focus" and "exit" lines), keeping the
  // screens in `screens`. Answers the driver's exit code (0: every step held); `why` gets its
  // error output.
  int drive(const std::string& steps, const std::string& args, const std::string& prefix,
            const std::string& screens, std::string& why, const std::string& from = "/") const;
};

// The start of a shell script run beside a kxrestore that strace (writing to `trace`) stops with
// SIGSTOP at its first rename: waits up to a minute for the stop, the process's id then in $c, and
// ends the script with 1, saying so, when kxrestore never stops.
std::string wait_for_stopped_restore(const std::string& trace);

}  // namespace kx_test
