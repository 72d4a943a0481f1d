// The service stopped while its probes are mid-check: monitors of several kinds (mail greetings a
// peer of the test holds back until the probe's time-out, connections it closes at once, log files
// searched with patterns), a TERM at a moment the peer chooses, and the end must be clean: exit code
// 0 and nothing from the sanitizers (a probe thread still running while the process exits leaves
// its thread's allocations to the leak check). KX_STOP_ROUNDS sets the rounds for a longer hunt.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness/program_installation.h"
#include "web_run_support.h"

namespace {

using kxtest::read_all;
using kxtest::wait_for;
using kxtest::write_file;

// A loopback listener on a port of the test's own that counts the connections it accepts and
// either holds them open without a word (a mail server that never greets) or closes them at once.
class peer {
 public:
  explicit peer(bool hold) : hold_(hold) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    port_ = kxtest::free_port();
    a.sin_port = htons(port_);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 256) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~peer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : held_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++accepted_;
      if (hold_) held_.push_back(c);
      else ::close(c);
    }
  }
  bool hold_;
  int fd_ = -1;
  uint16_t port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

std::string monitor(int64_t id, int type, const std::string& name, int maxtest, const std::string& nv) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
         "</typeid><enabled>true</enabled><testing><up>1</up><warn>1</warn><down>1</down><lost>1</lost></testing>"
         "<notifyfailures>100</notifyfailures><maxalerts>1</maxalerts><maxtest>" + std::to_string(maxtest) +
         "</maxtest><nv><ui><name>" + name + "</name></ui>" + nv + "</nv><parentid>2</parentid></monitor>";
}

// What the sanitizers print when they find something; any of it fails the round.
bool sanitizer_said(const std::string& out) {
  for (const char* s : {"LeakSanitizer", "AddressSanitizer", "runtime error:", "ThreadSanitizer"})
    if (out.find(s) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(StopMidCheck, ATermWhileProbesAreMidCheckEndsCleanly) {
  peer silent(true), quick(false);
  ASSERT_TRUE(silent.ok() && quick.ok());
  int rounds = 6;
  const char* hunt = std::getenv("KX_STOP_ROUNDS");  // a hunt counts every round's end
  if (hunt) rounds = std::max(1, std::atoi(hunt));
  std::mt19937 pick(std::random_device{}());

  kxtest::web_service_run svc;
  svc.stop_wait_ms = 120000;
  const std::string& dir = svc.inst.dir;
  const std::string log_file = svc.inst.tmp.path + "/watched.log";
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "2026-12-31 line " + std::to_string(i) + (i % 7 ? " ok\n" : " ERROR disk\n");
  write_file(log_file, lines);
  std::string col;
  std::vector<std::string> monitors;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    // A greeting that never comes: each test lasts its whole time-out.
    monitors.push_back(monitor(100 + i, 28, "mail " + n, 2,
                               "<addr>127.0.0.1</addr><port>" + std::to_string(silent.port()) + "</port>"));
    // A port that answers and closes at once.
    monitors.push_back(monitor(200 + i, 31, "port " + n, 5,
                               "<addr>127.0.0.1</addr><port>" + std::to_string(quick.port()) + "</port>"));
    // A log that grows, its new lines searched with patterns.
    monitors.push_back(monitor(300 + i, 203, "log " + n, 5,
                               "<dir>" + svc.inst.tmp.path + "</dir><file>watched.log</file><matches><m><value>"
                               "(ERROR \\w+)$</value></m><m><value>line [0-9]+ (ok|fail)</value></m></matches>"));
  }
  for (size_t i = 0; i < monitors.size(); ++i) {
    const std::string id = monitors[i].substr(13, monitors[i].find("</id>") - 13);
    write_file(dir + "/config/monitors/" + id + ".x", monitors[i]);
    col += "<u" + std::to_string(i) + ">" + id + "</u" + std::to_string(i) + ">";
  }
  write_file(dir + "/config/groups/1.x", "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name>"
                                         "</ui></nv><col><u0>2</u0></col></group>");
  write_file(dir + "/config/groups/2.x", "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>checked</name></ui>"
                                         "<addr>127.0.0.1</addr></nv><parentid>1</parentid><col>" + col +
                                         "</col></device>");

  // The log grows while the service runs, so that every test of it has new lines to search.
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int n = 0; writing; ++n) {
      std::ofstream(log_file, std::ios::app) << "2026-12-31 line " << n << (n % 3 ? " ok\n" : " ERROR fan\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a pace, not a wait
    }
  });
  struct joiner {
    std::atomic<bool>& flag;
    std::thread& t;
    ~joiner() {
      flag = false;
      t.join();
    }
  } join_writer{writing, writer};
  int clean = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The moment: after some more of the held-back greetings were asked for, so that several
    // probes wait on the peer and others are at any point of their runs; the first ones come while
    // the start-up still goes on, the later ones while the service serves.
    const int seen = silent.accepted(), more = 1 + int(pick() % 24);
    svc.pid = svc.inst.spawn({"debug"}, svc.out);
    ASSERT_GT(svc.pid, 0);
    ASSERT_TRUE(wait_for([&] { return silent.accepted() >= seen + more; })) << svc.condition();
    ASSERT_EQ(::kill(svc.pid, SIGTERM), 0);
    const int rc = kxtest::installation::wait_exit(svc.pid, svc.stop_wait_ms);
    svc.pid = -1;
    const std::string out = read_all(svc.out);
    if (!hunt) {
      EXPECT_EQ(rc, 0) << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
      EXPECT_FALSE(sanitizer_said(out)) << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
      // Every thread was waited for: the end was the whole teardown, not the one that gives up.
      EXPECT_FALSE(svc.inst.log_has("the service ends with work still running")) << svc.inst.log();
    }
    if (rc == 0 && !sanitizer_said(out)) {
      ++clean;
    } else if (hunt) {
      std::printf("round %d: exit %d\n%s\n", round, rc, out.substr(out.size() > 3000 ? out.size() - 3000 : 0).c_str());
    }
    if (!hunt && ::testing::Test::HasFailure()) break;
  }
  std::printf("stops: %d of %d clean\n", clean, rounds);
  if (hunt) {
    EXPECT_EQ(clean, rounds);
  }
}
