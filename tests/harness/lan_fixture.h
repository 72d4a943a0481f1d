// A small LAN for tests that survey a network: built once per test binary (shared_lan()), torn down
// when the binary exits.
//
// Network namespaces (names kxlan<pid>, kxlan<pid>h1 ... h4): the "lan" namespace holds the bridge
// br0 (10.80.1.1/24, with 10.80.0.0/24 routed on-link over it, so the bridge is not inside the
// hosts' /24) and dnsmasq on its 127.0.0.1:53 with PTR names hN.lan.test. Each host namespace is
// joined by a veth pair (eth0 there) and runs its own daemons in the foreground:
//   h1 10.80.0.11  snmpd (community "public", v2c-only "v2only", SHA/AES user "shaaes" with pass
//                  phrases "shaaes-auth-phrase"/"shaaes-priv-phrase", sysName/sysLocation/sysContact)
//                  and lighttpd on port 80 (serving an index page at "/");
//   h2 10.80.0.12  an SMTP listener on port 25 (python3-aiosmtpd), ICMP echo ignored: it is seen
//                  only through the neighbour table;
//   h3 10.80.0.13  snmpd ("public"), forwarding on, a second subnet 10.81.0.1/24;
//   h4 10.80.0.14  a TCP listener on port 9100.
// run_in_lan(body) runs body on a thread of its own inside the lan namespace; threads and processes
// started from it stay there. Daemons run with SIGKILL as their parent-death signal and are stopped by
// pid; namespaces left by a binary that crashed are removed the next time the LAN is built.
// available() is false (with why()) when the LAN cannot be built (not root, a daemon missing).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/daemon_fixture.h"

namespace kx_test {

class lan_fixture {
 public:
  static constexpr const char* h1 = "10.80.0.11";
  static constexpr const char* h2 = "10.80.0.12";
  static constexpr const char* h3 = "10.80.0.13";
  static constexpr const char* h4 = "10.80.0.14";
  static constexpr const char* far_subnet = "10.81.0.0";  // h3's other subnet (/24)

  bool available() const { return ok_; }
  const std::string& why() const { return why_; }
  // A resolver file naming the lan namespace's dnsmasq (port 53).
  std::string resolv_conf() const { return dir_ + "/resolv.conf"; }
  // The neighbour table as a thread inside the lan namespace sees it.
  static std::string neighbour_table() { return "/proc/thread-self/net/arp"; }
  const std::string& lan_netns() const { return lan_; }
  std::string host_netns(int n) const { return lan_ + "h" + std::to_string(n); }

  // Runs body inside the lan namespace; false (nothing run) when that cannot be entered.
  bool run_in_lan(const std::function<void()>& body) const { return in_netns(lan_, body); }

  static bool in_netns(const std::string& name, const std::function<void()>& body);

  lan_fixture() { ok_ = build(); }
  ~lan_fixture() { tear_down(); }
  lan_fixture(const lan_fixture&) = delete;
  lan_fixture& operator=(const lan_fixture&) = delete;

 private:
  struct daemon {
    pid_t pid = -1;
    std::string name;
    std::function<bool()> ready;
  };

  static bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

  void write(const std::string& name, const std::string& text) const;

  // Starts argv inside namespace ns ("ip netns exec" execs the daemon itself, so the pid is its own);
  // ready() says when it answers. The daemons start together and are waited for afterwards, so
  // their start-up times overlap.
  bool spawn(const std::string& name, const std::string& ns, std::vector<std::string> argv,
             std::function<bool()> ready);

  // Waits until every started daemon answers; false with why() naming the first that did not.
  bool wait_all_ready();

  static bool tcp_in(const std::string& ns, const char* ip, uint16_t port);

  // Sets a network sysctl of namespace ns: /proc/sys/net answers for the namespace of the thread
  // that opens it.
  static bool sysctl_in(const std::string& ns, const std::string& name, const std::string& value);

  // Whether a UDP socket of namespace ns is bound to port (its /proc/net/udp).
  static bool udp_bound(const std::string& ns, uint16_t port);

  // snmpd answers once its port is bound; the request is sent only then, so no try waits out its
  // timeout against a daemon still reading its configuration.
  bool snmp_ready(int n, const char* ip) const;

  // Namespaces of earlier binaries that are gone.
  static void remove_stale();

  std::string snmpd_conf(int n, const std::string& extra) const;

  std::vector<std::string> snmpd_argv(int n) const;

  bool build();

  void tear_down();

  bool ok_ = false;
  std::string why_;
  std::string dir_;
  std::string lan_;
  std::vector<daemon> daemons_;
};

// The binary's one LAN, built on first use from the calling (long-lived, main) thread: the daemons'
// parent-death signal follows the thread that started them.
lan_fixture& shared_lan();

}  // namespace kx_test
