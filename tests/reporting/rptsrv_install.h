// A kxrptsrv installation in a temporary folder for tests of the real program, and the body of a
// "render.1" request.
//
//   rptsrv inst;
//   uint16_t port = 0;
//   const pid_t pid = inst.start_console(port);  // console run listening on a free port
#pragma once

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "clients/rpt_link_proof.h"
#include "harness/test_port.h"
#include "harness/daemon_fixture.h"
#include "harness/program_installation.h"
#include "harness/test_paths.h"

struct rptsrv : kx_test::program_installation {
  // The installation holds this process's link key, so the test's peers (kxsrv_peer) prove it.
  rptsrv() : program_installation(kx_test::program_file("kxrptsrv"), "kxrptsrv", "KestrixRpt") { share_link_key(dir); }
  static void share_link_key(const std::string& installation) {
    std::unique_ptr<platform::machine_key> key;
    if (platform::open_machine_key(rpt_link_key_name, true, key) != 0) return;
    std::filesystem::create_directories(installation + "/keys");
    std::filesystem::permissions(installation + "/keys", std::filesystem::perms::owner_all);
    const std::string path = installation + "/keys/" + rpt_link_key_name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, key->data(), platform::machine_key::size);
    ::close(fd);
  }
  // A console a test did not stop (it ended early, or forgot) must not outlive it: stopped here.
  // Only children not yet reaped are signalled, so a pid reused after the test's own wait is left alone.
  ~rptsrv() {
    for (pid_t pid : consoles) {
      if (::waitpid(pid, nullptr, WNOHANG) != 0) continue;
      ::kill(pid, SIGTERM);
      wait_exit(pid, 20000);  // killed and reaped when it does not end in time
    }
  }
  bool log_has(const std::string& text) const { return log().find(text) != std::string::npos; }
  void set_port(uint16_t port) {
    std::ofstream(dir + "/config.xml") << "<config><reportingsrv><port>" << port << "</port></reportingsrv></config>";
  }
  std::string out() const { return tmp.path + "/out.txt"; }
  // Runs a browser script (tests/harness/chromium.py) over a web report: the script gets the zip,
  // a folder to unpack it into, a browser profile and the screenshot path; its output.
  std::string show_in_browser(const std::string& zip, const std::string& script, const std::string& shot) const {
    kx_test::write_bytes(tmp.path + "/page.zip", zip);
    kx_test::write_bytes(tmp.path + "/browser.py", script);
    std::filesystem::create_directories(tmp.path + "/page");
    const std::string cmd = "timeout 120 /usr/bin/python3 " + tmp.path + "/browser.py " + tmp.path + "/page.zip " +
                            tmp.path + "/page " + tmp.path + "/profile " + shot + " 2>&1";
    std::string got;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
      ::pclose(p);
    }
    return got;
  }
  // A console run listening on a free port; its pid.
  pid_t start_console(uint16_t& port, const std::string& word = "debug") {
    port = kx_test::free_port();
    set_port(port);
    const pid_t pid = spawn({word}, out());
    if (pid > 0) consoles.push_back(pid);
    // Its listener, seen by the kernel without a connection to it (the log is written out only
    // every 3 s).
    if (pid > 0 && !kx_test::wait_for([&] {
          return kx_test::port_listening(port) || log_has("Launching service as debug console application...");
        }))
      return -1;
    return pid;
  }

 private:
  std::vector<pid_t> consoles;
};

// A render.1 request body: flags, report id, folder, page name, template.
inline std::string render_body(uint32_t flags, uint64_t report, const std::string& folder, const std::string& tpl) {
  std::string head(12, '\0');
  std::memcpy(head.data(), &flags, 4);
  std::memcpy(head.data() + 4, &report, 8);
  return head + folder + "\r\nreport.htm\r\n" + tpl;
}
