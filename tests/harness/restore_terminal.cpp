/*
 * Lays out a temporary installation folder and runs kxrestore in it by way of a shell command and
 * the terminal driver. The constructor fills the folder and opens the service manager, which the
 * destructor uses again to stop services. Every drive call writes its step file and error output
 * under the same names in that folder, so calls on one object must follow one another.
 */
#include "harness/restore_terminal.h"

namespace kx_test {

restore_terminal::restore_terminal(const std::string& restore_program, const std::string& service_program,
                                   const std::vector<const char*>& services) {
  ::chmod(root.path.c_str(), 0755);
  // This form of copy_file throws when the source is missing, so a program that was not built ends
  // the construction here.
  std::filesystem::copy_file(restore_program, path("kxrestore"));
  if (!service_program.empty()) std::filesystem::copy_file(service_program, path("srvdouble"));
  manager = platform::open_local_service_manager(path("layer/services"));
  for (const char* name : services) {
    platform::service_config cfg;
    cfg.name = name;
    cfg.display_name = name;
    // Without a double the entry names kxservice, which is not copied into the folder: the path
    // alone marks the folder as the installation.
    cfg.argv = {path(service_program.empty() ? "kxservice" : "srvdouble"), name};
    if (manager->create(cfg) != 0) services_made = false;
  }
}

restore_terminal::~restore_terminal() {
  for (const char* name : {"KestrixSrv", "KestrixRpt"}) {
    platform::service_status st;
    if (manager->query(name, st) == 0 && st.state != platform::SERVICE_STOPPED) {
      manager->control(name, platform::SERVICE_CONTROL_STOP, st);
      // Up to 250 waits of 20 ms, about 5 s for each service, ending early when a query fails.
      for (int i = 0; i < 250 && manager->query(name, st) == 0 && st.state != platform::SERVICE_STOPPED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

int restore_terminal::drive(const std::string& steps, const std::string& args, const std::string& prefix,
                            const std::string& screens, std::string& why, const std::string& from) const {
  write_bytes(path("steps.txt"), steps);
  // Screens of an earlier run must not pass for those of this one.
  std::filesystem::remove_all(screens);
  // The parts are joined unquoted, so `prefix` and `args` may hold several words, but a path must
  // not contain spaces.
  const std::string cmd = "cd " + from + " && env KX_PLATFORM_ROOT=" + path("layer") + " KX_SERVICE_MANAGER=local " +
                          "/usr/bin/python3 " + kx_test::source_path("tests/configtool/data/tty_driver.py") + " " +
                          path("steps.txt") + " " + screens + " -- " + prefix + (prefix.empty() ? "" : " ") +
                          path("kxrestore") + " " + args + " 2>" + path("driver.err");
  const int rc = std::system(cmd.c_str());
  why = read_all(path("driver.err"));
  // -1 stands for a shell that could not be started or was ended by a signal.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// 1200 rounds of 0.05 s make the minute. The sed expression takes the digits that begin the line,
// so strace has to write process ids: "4711 --- stopped by SIGSTOP ---" gives 4711.
std::string wait_for_stopped_restore(const std::string& trace) {
  return "for i in $(seq 1200); do\n"
         "  c=$(sed -n 's/^\\([0-9]*\\) *--- stopped by SIGSTOP ---$/\\1/p' " + trace + " 2>/dev/null)\n"
         "  [ -n \"$c\" ] && break\n"
         "  sleep 0.05\n"
         "done\n"
         "[ -n \"$c\" ] || { echo kxrestore was not stopped at its first rename >&2; exit 1; }\n";
}

}  // namespace kx_test
