// "Another machine" for service control and shutdown: Debian's smbd on 127.0.0.2 and a port of its
// own, with private folders, serving the service-control and shutdown RPCs.
//
// Its services: Samba's own (Spooler "Print Spooler", a service whose state smbd keeps and which
// stop and start really change; NETLOGON, RemoteRegistry, WINS) and one `svcctl list` script, which
// Samba looks up only in its modules folder (svcctl/<name>): smbd runs in a mount namespace of its
// own where an overlay of the test's folder adds the script, so the system's folder is never written.
// Debian's Samba lists such a script but refuses every control of it (access denied). The `shutdown script`
// records its arguments, one "[...]" each, as a line of shutdown_log().
// Logins: root (password k_root_password, an administrator) and "daemon" (k_user_password, a plain
// account). SetUp points platform's SMB port and client configuration at this smbd; TearDown puts
// them back and ends smbd and the RPC helpers it started (samba-dcerpcd and its workers), by pid.
// Tests skip when samba or net is not installed (scripts/setup.sh installs both).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/daemon_fixture.h"
#include "harness/process_list.h"
#include "platform/smb_share.h"

namespace kx_test {

class svcctl_peer : public daemon_fixture {
 public:
  static constexpr const char* host = "127.0.0.2";
  static constexpr const char* unreachable_host = "127.0.0.3";  // nothing listens there
  static constexpr const char* k_root_password = "Svc-ctl-root";
  static constexpr const char* k_user = "daemon";
  static constexpr const char* k_user_password = "Svc-ctl-plain";

 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!have_program("smbd") || !have_program("smbpasswd") || !have_program("net"))
      GTEST_SKIP() << "samba or samba-common-bin not installed (scripts/setup.sh)";
    const std::string d = dir();
    for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "log"})
      std::filesystem::create_directories(d + "/" + sub);
    script_name_ = "kxsvc" + std::to_string(::getpid()) + "n" + std::to_string(counter()++);
    const std::string modules = modules_dir();
    ASSERT_FALSE(modules.empty()) << "smbd -b names no MODULESDIR";
    std::filesystem::create_directories(d + "/modules_up/svcctl");
    std::filesystem::create_directories(d + "/modules_work");
    const std::string script_path = d + "/modules_up/svcctl/" + script_name_;
    std::ofstream(script_path) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(script_path, std::filesystem::perms(0755));
    const std::string overlay = "mount -t overlay overlay -o lowerdir=" + modules + ",upperdir=" + d +
                                "/modules_up,workdir=" + d + "/modules_work " + modules;
    shutdown_log_ = d + "/shutdown.log";
    const std::string recorder = write_file("shutdown.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" +
                                                              shutdown_log_ + "'\necho >> '" + shutdown_log_ + "'\n");
    std::filesystem::permissions(recorder, std::filesystem::perms(0755));
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
      const uint16_t port = free_port();
      std::string conf = "[global]\n  workgroup = KXPEER\n  netbios name = KXPEER\n  server role = standalone server\n";
      conf += std::string("  interfaces = ") + host + "/8\n  bind interfaces only = yes\n  disable netbios = yes\n";
      conf += "  smb ports = " + std::to_string(port) + "\n";
      conf += "  private dir = " + d + "/private\n  lock directory = " + d + "/lock\n  state directory = " + d +
              "/state\n  cache directory = " + d + "/cache\n  pid directory = " + d + "/pid\n  ncalrpc dir = " + d +
              "/ncalrpc\n  log file = " + d + "/log/log.%m\n  log level = 1\n";
      conf += "  passdb backend = tdbsam:" + d + "/private/passdb.tdb\n  load printers = no\n  printing = bsd\n";
      conf += "  printcap name = /dev/null\n  disable spoolss = no\n";
      // One worker keeps the Spooler's state (held in the worker's memory) the same for every call.
      conf += "  rpcd_classic:num_workers = 1\n  rpcd_classic:idle_seconds = 3600\n";
      conf += "  svcctl list = " + script_name_ + "\n";
      conf += "  shutdown script = " + recorder + " %z %t %r %f\n";
      conf_ = write_file("smb.conf", conf);
      for (const auto& [user, pw] : {std::pair<std::string, std::string>{"root", k_root_password}, {k_user, k_user_password}}) {
        int st = -1;
        run_capture({"sh", "-c", "printf '%s\\n%s\\n' '" + pw + "' '" + pw + "' | smbpasswd -c " + conf_ + " -s -a " + user},
                    &st);
        ASSERT_EQ(st, 0) << "smbpasswd " << user;
      }
      if (start({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                 overlay + " && exec smbd --foreground --no-process-group --debug-stdout -s '" + conf_ + "'"},
                [port] { return answers(port); }, 20000))
        port_ = port;
    }
    ASSERT_NE(port_, 0) << log();
    // smbd starts samba-dcerpcd and its svcctl worker at the first call for the pipe, which on a
    // loaded machine outlasts a client's pipe timeout: one listing, tried until it answers, has
    // them running before the test's own calls.
    const auto rpc_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int listed = -1;
    while (listed != 0 && std::chrono::steady_clock::now() < rpc_deadline)
      run_capture({"net", "rpc", "service", "list", std::string("--server=") + host, "--port=" + std::to_string(port_),
                   "--configfile=" + conf_, "--timeout=60", std::string("--user=root%") + k_root_password},
                  &listed);
    ASSERT_EQ(listed, 0) << "the peer's service list never answered\n" << log();
    platform::smb_set_port(port_);
    platform::smb_set_client_config(conf_);
  }

  void TearDown() override {
    platform::smb_set_port(0);
    platform::smb_set_client_config("");
    daemon_fixture::TearDown();
    if (!conf_.empty()) end_helpers("--configfile=" + conf_);
  }

  const std::string& script_service() const { return script_name_; }
  uint16_t port() const { return port_; }
  const std::string& conf() const { return conf_; }

  // The lines the shutdown script wrote so far.
  std::string shutdown_log() const {
    std::ifstream in(shutdown_log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Waits (20 s at most) until the shutdown script wrote a line.
  std::string wait_shutdown_line() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while ((text = shutdown_log()).empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return text;
  }

  static std::string modules_dir() {
    const std::string out = run_capture({"smbd", "-b"}, nullptr);
    const size_t at = out.find("MODULESDIR:");
    if (at == std::string::npos) return {};
    size_t from = out.find_first_not_of(' ', at + 11);
    const size_t end = out.find('\n', from);
    return out.substr(from, end - from);
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }

  static bool answers(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host, &a.sin_addr);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(s);
    return ok;
  }

  // The processes whose command line holds the marker as one argument.
  static std::vector<pid_t> holding(const std::string& marker) {
    return processes_whose_command_line([&](const std::string& cmd) { return cmd.find(marker + '\0') != std::string::npos; });
  }

  // smbd starts samba-dcerpcd on demand in a session of its own, which smbd's end leaves running:
  // each of its processes gets SIGTERM, and SIGKILL when it is still there after 5 s.
  static void end_helpers(const std::string& marker) {
    for (pid_t pid : holding(marker)) kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!holding(marker).empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (pid_t pid : holding(marker)) kill(pid, SIGKILL);
  }

  std::string conf_, script_name_, shutdown_log_;
  uint16_t port_ = 0;
};

}  // namespace kx_test
