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
  void SetUp() override;

  void TearDown() override;

  const std::string& script_service() const { return script_name_; }
  uint16_t port() const { return port_; }
  const std::string& conf() const { return conf_; }

  // The lines the shutdown script wrote so far.
  std::string shutdown_log() const;

  // Waits (20 s at most) until the shutdown script wrote a line.
  std::string wait_shutdown_line() const;

  static std::string modules_dir();

 private:
  static int& counter();

  static bool answers(uint16_t port);

  // The processes whose command line holds the marker as one argument.
  static std::vector<pid_t> holding(const std::string& marker);

  // smbd starts samba-dcerpcd on demand in a session of its own, which smbd's end leaves running:
  // each of its processes gets SIGTERM, and SIGKILL when it is still there after 5 s.
  static void end_helpers(const std::string& marker);

  std::string conf_, script_name_, shutdown_log_;
  uint16_t port_ = 0;
};

}  // namespace kx_test
