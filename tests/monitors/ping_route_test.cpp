// The PING probe through routers the test builds out of network namespaces and veth pairs:
//
//   client 10.200.1.2 ---+--- router 10.200.1.1 (bridge) | 10.200.2.1 --- 10.200.2.2 far router
//                        +--- far router 10.200.1.3 (10.200.44.1, 10.200.66.1)
//
// The router has no route for 10.200.99.0/24 (network unreachable), an unreachable route for
// 10.200.77.0/24 (host unreachable), a blackhole for 10.200.55.0/24 (silence), and it and the far
// router send 10.200.88.0/24 to each other (the TTL runs out). 10.200.66.1 answers through the
// router; 10.200.44.1 is reached through the far router on the client's own segment, so the
// router redirects the client before the answer comes. The probe runs on a thread of the test that
// joins the client's namespace; nothing leaves the namespaces.
//
// Namespaces are named after the test process, removed by the fixture on every path and, should a
// test process have died, by the next one. Skips where namespaces cannot be made.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "monitors/ping.h"
#include "monitors/probe_table.h"
#include "platform/icmp.h"
#include "probe_test_util.h"

using namespace kx_probe_test;

namespace {

constexpr const char* kPrefix = "kx-route-";

std::string ip_program() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

// Runs a program without a shell; its standard output and error go to out. Answers the exit
// status (-1 when it could not run).
int run(const std::vector<std::string>& argv, std::string& out) {
  out.clear();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char b[4096];
  ssize_t n;
  while (pid > 0 && (n = ::read(pipe_fds[0], b, sizeof b)) > 0) out.append(b, size_t(n));
  ::close(pipe_fds[0]);
  int st = 0;
  if (pid < 0 || ::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Echo requests the calling thread's namespace has sent so far ("Icmp: ... OutEchos").
long out_echoes() {
  std::ifstream in("/proc/thread-self/net/snmp");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("Icmp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "OutEchos") return std::stol(value);
  }
  return -1;
}

struct ping_outcome {
  std::string entries;  // as entries() shows them
  double rtt = -1;
  long echoes = -1;     // echo requests sent during the probe
  std::chrono::milliseconds took{0};
  std::string error;    // when the thread could not join the namespace
};

// Namespaces of a process that no longer runs (a test that crashed) are removed.
void remove_stale_namespaces(const std::string& ip) {
  DIR* d = ::opendir("/run/netns");
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind(kPrefix, 0) != 0) continue;
    long pid = std::atol(name.c_str() + std::strlen(kPrefix));
    if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  ::closedir(d);
  std::string out;
  for (auto& name : stale) run({ip, "netns", "del", name}, out);
}

class PingRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    ip_ = ip_program();
    if (ip_.empty()) GTEST_SKIP() << "ip (iproute2) is not installed (scripts/setup.sh)";
    remove_stale_namespaces(ip_);
    static std::atomic<int> serial{0};
    std::string base = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-";
    client_ = base + "client";
    router_ = base + "router";
    far_ = base + "far";
    std::string out;
    if (run({ip_, "netns", "add", client_}, out) != 0) GTEST_SKIP() << "network namespaces unavailable: " << out;
    made_.push_back(client_);
    for (auto* ns : {&router_, &far_}) {
      ASSERT_NO_FATAL_FAILURE(ip({"netns", "add", *ns}));
      made_.push_back(*ns);
    }
    // Settings first: links take their namespace's defaults when they are made. The routers forward
    // without a reverse-path filter (the looping packets come back on the wrong side) and without
    // ICMP rate limits (every test expects its answer); they send redirects, as routers do.
    const char* router_settings =
        "echo 1 > /proc/sys/net/ipv4/ip_forward && "
        "echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter && echo 0 > /proc/sys/net/ipv4/conf/default/rp_filter && "
        "echo 1 > /proc/sys/net/ipv4/conf/all/send_redirects && "
        "echo 1 > /proc/sys/net/ipv4/conf/default/send_redirects && "
        "echo 0 > /proc/sys/net/ipv4/icmp_ratelimit";
    ASSERT_NO_FATAL_FAILURE(ip({"netns", "exec", router_, "/bin/sh", "-c", router_settings}));
    ASSERT_NO_FATAL_FAILURE(ip({"netns", "exec", far_, "/bin/sh", "-c", router_settings}));
    ASSERT_NO_FATAL_FAILURE(ip({"netns", "exec", client_, "/bin/sh", "-c",
                                "echo 0 > /proc/sys/net/ipv4/ip_forward && "
                                "echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range"}));
    const std::vector<std::vector<std::string>> steps = {
        {"-n", client_, "link", "set", "lo", "up"},
        {"-n", router_, "link", "set", "lo", "up"},
        {"-n", far_, "link", "set", "lo", "up"},
        {"-n", router_, "link", "add", "br0", "type", "bridge", "forward_delay", "0"},
        {"-n", client_, "link", "add", "up0", "type", "veth", "peer", "name", "down0", "netns", router_},
        {"-n", far_, "link", "add", "lan1", "type", "veth", "peer", "name", "lan0", "netns", router_},
        {"-n", router_, "link", "add", "side0", "type", "veth", "peer", "name", "side1", "netns", far_},
        {"-n", router_, "link", "set", "down0", "master", "br0"},
        {"-n", router_, "link", "set", "lan0", "master", "br0"},
        {"-n", client_, "addr", "add", "10.200.1.2/24", "dev", "up0"},
        {"-n", router_, "addr", "add", "10.200.1.1/24", "dev", "br0"},
        {"-n", router_, "addr", "add", "10.200.2.1/24", "dev", "side0"},
        {"-n", far_, "addr", "add", "10.200.1.3/24", "dev", "lan1"},
        {"-n", far_, "addr", "add", "10.200.2.2/24", "dev", "side1"},
        {"-n", far_, "addr", "add", "10.200.44.1/32", "dev", "lo"},
        {"-n", far_, "addr", "add", "10.200.66.1/32", "dev", "lo"},
        {"-n", client_, "link", "set", "up0", "up"},
        {"-n", router_, "link", "set", "br0", "up"},
        {"-n", router_, "link", "set", "down0", "up"},
        {"-n", router_, "link", "set", "lan0", "up"},
        {"-n", router_, "link", "set", "side0", "up"},
        {"-n", far_, "link", "set", "lan1", "up"},
        {"-n", far_, "link", "set", "side1", "up"},
        {"-n", client_, "route", "add", "default", "via", "10.200.1.1"},
        {"-n", router_, "route", "add", "unreachable", "10.200.77.0/24"},
        {"-n", router_, "route", "add", "blackhole", "10.200.55.0/24"},
        {"-n", router_, "route", "add", "10.200.44.0/24", "via", "10.200.1.3"},
        {"-n", router_, "route", "add", "10.200.66.0/24", "via", "10.200.2.2"},
        {"-n", router_, "route", "add", "10.200.88.0/24", "via", "10.200.2.2"},
        {"-n", far_, "route", "add", "10.200.88.0/24", "via", "10.200.2.1"},
    };
    for (auto& step : steps) ASSERT_NO_FATAL_FAILURE(ip(step));
  }

  void TearDown() override {
    platform::icmp_set_mode(platform::icmp_mode::automatic);
    mon_ping_set_wait(0);
    // Removing a namespace removes the veth ends in it, and with them their peers.
    std::string out;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      EXPECT_EQ(run({ip_, "netns", "del", *it}, out), 0) << *it << ": " << out;
  }

  void ip(std::vector<std::string> args) {
    args.insert(args.begin(), ip_);
    std::string out;
    int rc = run(args, out);
    std::string line;
    for (auto& a : args) line += a + " ";
    ASSERT_EQ(rc, 0) << line << "\n" << out;
  }

  // Runs the probe for addr on a thread inside the client's namespace.
  ping_outcome ping(const char* addr) {
    ping_outcome o;
    std::thread t([&] {
      int fd = ::open(("/run/netns/" + client_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        o.error = std::string("joining the client namespace: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return;
      }
      ::close(fd);
      xml_ptr cfg = settings({{"nv/addr", addr}});
      monitor_result_buffer r = stale_buffer();
      long before = out_echoes();
      auto start = std::chrono::steady_clock::now();
      probe_for_type(16)(cfg, 300, r);
      o.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      o.echoes = out_echoes() - before;
      o.entries = entries(r);
      if (r.count >= 2 && r.entries[1].metric == 2) o.rtt = r.entries[1].value;
    });
    t.join();
    return o;
  }

  // Whether this kind of ICMP socket can be made in the client's namespace.
  bool can_open(platform::icmp_mode mode, std::string& why) {
    platform::icmp_set_mode(mode);
    bool ok = false;
    std::thread t([&] {
      int fd = ::open(("/run/netns/" + client_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0) {
        platform::icmp_handle h;
        ok = h.open(why) == 0 && h.is_raw() == (mode == platform::icmp_mode::automatic);
        if (!ok && why.empty()) why = "a datagram socket was made instead of a raw one";
      } else {
        why = std::string("joining the client namespace: ") + std::strerror(errno);
      }
      if (fd >= 0) ::close(fd);
    });
    t.join();
    return ok;
  }

  // The first answer decides, so each of these costs one echo.
  void check_answers() {
    struct {
      const char* addr;
      const char* entries;
    } table[] = {
        {"10.200.66.1", "{0,1} {2,t}"},    // through the router and back
        {"10.200.99.1", "{0,0} {1,176}"},  // the router has no route
        {"10.200.77.1", "{0,0} {1,177}"},  // the router's unreachable route
        {"10.200.88.1", "{0,0} {1,180}"},  // the routers hand it back and forth until the TTL is spent
        // Last: the router's redirect uses up its error allowance for the client for a second.
        {"10.200.44.1", "{0,1} {2,t}"},    // a redirect first, then the answer
    };
    // Each is answered (or refused) at once: a ping that waited for its wait would take a minute.
    mon_ping_set_wait(60000);
    for (auto& t : table) {
      ping_outcome o = ping(t.addr);
      ASSERT_EQ(o.error, "");
      EXPECT_EQ(o.entries, t.entries) << t.addr;
      EXPECT_EQ(o.echoes, 1) << t.addr;
      EXPECT_LT(o.took, std::chrono::seconds(30)) << t.addr;
      if (o.rtt >= 0) {
        EXPECT_LE(o.rtt, double(o.took.count()) + 1) << t.addr << ": within the probe's own time";
      }
    }
  }

  std::string ip_, client_, router_, far_;
  std::vector<std::string> made_;
};

TEST_F(PingRoute, AnswersThroughTheRouterOnARawSocket) {
  std::string why;
  if (!can_open(platform::icmp_mode::automatic, why)) GTEST_SKIP() << why;
  check_answers();
}

TEST_F(PingRoute, AnswersThroughTheRouterOnADatagramSocket) {
  std::string why;
  if (!can_open(platform::icmp_mode::datagram_only, why)) GTEST_SKIP() << why;
  check_answers();
}

TEST_F(PingRoute, BlackholeTimesOutAfterFourWaits) {
  std::string why;
  if (!can_open(platform::icmp_mode::automatic, why)) GTEST_SKIP() << why;
  mon_ping_set_wait(150);
  ping_outcome o = ping("10.200.55.1");
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.entries, "{0,0} {1,104}");
  EXPECT_EQ(o.echoes, 4);
  EXPECT_GE(o.took, std::chrono::milliseconds(4 * 150));
  EXPECT_LT(o.took, std::chrono::seconds(30)) << "a bound against a hang only";
}

}  // namespace
