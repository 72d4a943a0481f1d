// The real kxservice facing faults at start and stop: web ports it cannot bind, a damaged
// config.xml, a second program on the same installation folder, stop signals that come together,
// and a kill -9 that must not take more than the last few seconds of statistics with it.
#include "harness/own_network.h"
#include "store_records.h"
#include "tlog_reader.h"
#include "web_run_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/un.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using kxtest::installation;
using kxtest::read_all;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

// The system log's socket as a test stands it up: every datagram the program sends.
class syslog_sink {
 public:
  explicit syslog_sink(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~syslog_sink() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Everything received within `ms`.
  std::string drain(int ms) {
    std::string all;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) break;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      all.append(buf, size_t(n)).push_back('\n');
      ms = 200;
    }
    return all;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The program's environment for the system log: set while the object lives.
struct syslog_env {
  explicit syslog_env(const std::string& path) { ::setenv("KX_EVENT_LOG_SOCKET", path.c_str(), 1); }
  ~syslog_env() { ::unsetenv("KX_EVENT_LOG_SOCKET"); }
};

// The report link's port, free and left free: without it the service would try the default port
// and meet whatever reporting service runs on the machine.
std::string link_port() {
  return "<reportingsrv><port>" + std::to_string(kxtest::free_port()) + "</port></reportingsrv>";
}

std::string web_config(uint16_t port) {
  return "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>"
         "<server><bind>127.0.0.1</bind><port>" +
         std::to_string(port) + "</port><secure>false</secure></server>" + link_port() + "</config>";
}

// A loopback port held by the test (listening), so nobody else can bind it.
struct held_port {
  int fd = -1;
  uint16_t port = 0;
  held_port() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~held_port() {
    if (fd >= 0) ::close(fd);
  }
};

const char* const exit_line = "************* process exit ************";

}  // namespace

TEST(ServiceFaults, AStartThatBindsNoWebListenerSaysSoInBothLogsAndExitsNonZero) {
  // A port of its own for each case: the cases run at once.
  const auto free_server = [] {
    return "<server><bind>127.0.0.1</bind><port>" + std::to_string(kxtest::free_port()) + "</port></server>";
  };
  struct start_case {
    const char* what;
    bool port_taken;
    std::string config;  // empty: the web configuration of the held port
    const char* expect;
  } cases[] = {
      {"port taken", true, "", "could be bound"},
      {"damaged config.xml", false, "<config><server><bind>127.0.0.1</bind><port>80",
       "/inst/config.xml) cannot be read: it is not well-formed XML: data node, expecting '</tag>' at line 1, column 47."},
      {"port 0", false,
       "<config><iprangedeny>false</iprangedeny><server><bind>127.0.0.1</bind><port>0</port></server>" + link_port() +
           "</config>",
       "missing a valid port"},
      {"a grant list without ranges", false,
       "<config><iprangedeny>true</iprangedeny>" + free_server() + link_port() + "</config>",
       "an empty ip address grant list: no connections allowed"},
      {"a deny list of every address", false,
       "<config><iprangedeny>false</iprangedeny><iprange><start>0.0.0.0</start><stop>255.255.255.255</stop></iprange>" +
           free_server() + link_port() + "</config>",
       "let no address connect"},
  };
  // The cases run side by side, each with its installation (all made before any start: a program
  // file still open for writing while another thread spawns would make that child's exec fail)
  // and its own system log socket, named in the environment only while its program is spawned.
  struct seen {
    int rc = 0;
    uint16_t port = 0;
    bool sink_ok = false;
    std::string out, log, sys;
  };
  std::vector<std::unique_ptr<installation>> insts;
  for (size_t i = 0; i < std::size(cases); ++i) insts.push_back(std::make_unique<installation>());
  std::vector<seen> results(std::size(cases));
  std::mutex spawning;
  std::vector<std::thread> side_by_side;
  for (size_t i = 0; i < std::size(cases); ++i)
    side_by_side.emplace_back([&, i] {
      const start_case& c = cases[i];
      installation& inst = *insts[i];
      seen& r = results[i];
      held_port taken;
      r.port = taken.port;
      write_file(inst.dir + "/config.xml", c.config.empty() ? web_config(taken.port) : c.config);
      const std::string sock = inst.tmp.path + "/syslog.sock";
      syslog_sink sink(sock);
      r.sink_ok = sink.ok();
      const std::string out = inst.tmp.path + "/out.txt";
      pid_t pid = -1;
      {
        std::lock_guard<std::mutex> hold(spawning);
        syslog_env env(sock);
        pid = inst.spawn({"debug"}, out);
      }
      r.rc = pid > 0 ? installation::wait_exit(pid) : -1;
      r.out = read_all(out);
      r.log = inst.log();
      r.sys = sink.drain(2000);
    });
  for (std::thread& t : side_by_side) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const start_case& c = cases[i];
    const seen& r = results[i];
    SCOPED_TRACE(c.what);
    ASSERT_NE(r.port, 0);
    ASSERT_TRUE(r.sink_ok);
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_NE(r.log.find("The web interface could not be started"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(c.expect), std::string::npos) << r.log;
    if (c.port_taken) {
      EXPECT_NE(r.log.find(std::to_string(r.port) + "] - Only one usage of each socket address"), std::string::npos)
          << r.log;
      EXPECT_NE(r.out.find(std::to_string(r.port) + "] - Only one usage of each socket address"), std::string::npos)
          << r.out;
    }
    // It shut down in order, and said so in the system log too.
    EXPECT_NE(r.log.find(exit_line), std::string::npos) << r.log << r.out;
    EXPECT_NE(r.sys.find("KestrixSrv["), std::string::npos) << r.sys;
    EXPECT_NE(r.sys.find("The web interface could not be started"), std::string::npos) << r.sys;
  }
  // With no config.xml at all nothing was configured: the service runs and stops as usual.
  installation inst;
  const std::string out = inst.tmp.path + "/out.txt";
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return inst.log_has("bind information not found"); }, 60000)) << inst.log();
  // A listener pass without bindings logs nothing more to wait for: 300 ms let a refusal show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  EXPECT_FALSE(inst.log_has("could not be started"));
}

// A record file the start-up leaves out is named in the service log as well as on the console,
// once each: as a service the console is the runtime log, which the next start empties.
TEST(ServiceFaults, ARecordFileLeftOutAtTheStartIsInTheServiceLogOnce) {
  installation inst;
  write_file(inst.dir + "/config/groups/77.x", "<group><id>77");
  const std::string line = "config file[.\\config\\groups\\77.x]: corrupt or invalid xml";
  const std::string logged = "config file .\\config\\groups\\77.x was left out: corrupt or invalid xml";
  const std::string out = inst.tmp.path + "/out.txt";
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return inst.log_has(logged); })) << inst.log() << read_all(out);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  };
  const std::string log = inst.log();
  EXPECT_EQ(count(log, logged), 1u) << log;
  // At warning level, so that it stands out among the start's information lines.
  const size_t at = log.find(logged);
  ASSERT_NE(at, std::string::npos);
  const size_t begin = log.rfind('\n', at);
  EXPECT_NE(log.substr(begin == std::string::npos ? 0 : begin, at - begin).find("] [warning] "), std::string::npos)
      << log;
  EXPECT_EQ(count(read_all(out), line), 1u) << read_all(out);
}

TEST(ServiceFaults, ASecondProgramOnTheSameFolderIsRefusedWhateverItsLayerRoot) {
  kxtest::web_service_run first;
  ASSERT_TRUE(first.start()) << read_all(first.out) << first.inst.log();
  // Another layer root: the named objects of the first are out of its sight, the folder is not.
  const std::string other_root = first.inst.tmp.path + "/other_root";
  std::filesystem::create_directories(other_root);
  const std::string out = first.inst.tmp.path + "/second.txt";
  const std::string own_root = first.inst.root;
  first.inst.root = other_root;  // the same folder and program, seen through the other root
  EXPECT_EQ(first.inst.run({"debug"}, out), 1) << read_all(out);
  first.inst.root = own_root;
  EXPECT_NE(read_all(out).find("Kestrix is already running. Process Load halted."), std::string::npos) << read_all(out);
  // The first still serves and wrote the only statistics file.
  EXPECT_EQ(kxtest::sh("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + first.base() + "/"), "200");
  EXPECT_EQ(kxtest::tlog_names(first.inst.dir + "/dbtmp").size(), 1u);
  // And on the same layer root the second is refused too, with the same exit code.
  EXPECT_EQ(first.inst.run({"debug"}, out), 1) << read_all(out);
}

TEST(ServiceFaults, TwoStopSignalsAtOnceAlwaysStopTheService) {
  // Pairs of signals in every order, sent together at moments from the first instant of the body
  // to a serving service. Fifty rounds, spread over ten installations that run side by side (a
  // round is a start and a stop, one at a time per folder), in a network of the test's own: there
  // the report link's default port takes its connection and never answers, so stops also come
  // while the link waits on its peer.
  const int pairs[][2] = {{SIGTERM, SIGTERM}, {SIGINT, SIGTERM}, {SIGTERM, SIGINT}, {SIGINT, SIGINT}, {SIGHUP, SIGTERM}};
  constexpr int rounds = 50, folders = 10;
  std::atomic<int> stopped{0};
  // Made before any round starts: a program file still open for writing while another thread
  // spawns would be inherited by that child and make its exec fail ("text file busy").
  std::vector<std::unique_ptr<installation>> insts;
  for (int f = 0; f < folders; ++f) insts.push_back(std::make_unique<installation>());
  const std::string skip = kxtest::in_own_network([&] {
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(13789);
    ASSERT_TRUE(silent >= 0 && ::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                ::listen(silent, 128) == 0);
    struct closer {
      int fd;
      ~closer() { ::close(fd); }
    } hold{silent};
    auto run_rounds = [&](int first) {
      installation& inst = *insts[size_t(first)];
      for (int round = first; round < rounds; round += folders) {
        const std::string out = inst.tmp.path + "/out.txt";
        const size_t launches = [&] {
          const std::string log = inst.log();
          size_t n = 0;
          for (size_t p = log.find("Launching service"); p != std::string::npos; p = log.find("Launching service", p + 1)) ++n;
          return n;
        }();
        const pid_t pid = inst.spawn({"debug"}, out);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for([&] {
          const std::string log = inst.log();
          size_t n = 0;
          for (size_t p = log.find("Launching service"); p != std::string::npos; p = log.find("Launching service", p + 1)) ++n;
          return n > launches;
        }, 60000));
        std::this_thread::sleep_for(std::chrono::milliseconds((round % 10) * 40));
        const int* pair = pairs[round % std::size(pairs)];
        ::kill(pid, pair[0]);
        ::kill(pid, pair[1]);
        const int rc = installation::wait_exit(pid, 60000);
        EXPECT_EQ(rc, 0) << "round " << round << ": " << read_all(out);
        if (rc == 0) ++stopped;
      }
    };
    std::vector<std::thread> side_by_side;
    for (int f = 0; f < folders; ++f) side_by_side.emplace_back(run_rounds, f);
    for (std::thread& t : side_by_side) t.join();
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(stopped.load(), rounds);
  std::printf("two stop signals at once: %d of %d runs stopped\n", stopped.load(), rounds);
}

namespace {

// A loopback listener that accepts and closes every connection, counting them with their times.
class counting_listener {
 public:
  counting_listener() {
    if (port_.port) thread_ = std::thread([this] { run(); });
  }
  ~counting_listener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_.port; }
  int accepted() const { return accepted_.load(); }

 private:
  void run() {
    while (!stop_) {
      pollfd p{port_.fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(port_.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        ++accepted_;
        ::close(c);
      }
    }
  }
  held_port port_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
};

}  // namespace

// The periodic flush writes every test out while the service runs, so a kill -9 loses at most the
// last period: once the file holds every test the peer has seen, the kill takes none of them.
TEST(ServiceFaults, AKillKeepsTheTestsTheFlushWroteOut) {
  counting_listener peer;
  ASSERT_NE(peer.port(), 0);
  installation inst;
  config_set_store_root(inst.dir);
  const std::string loopback = "<addr>127.0.0.1</addr>";
  kxtest::write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
                       "<col><u0>2</u0></col></group>");
  kxtest::write_record("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>loopback</name></ui>" + loopback +
                       "</nv><col><u0>10</u0></col></device>");
  kxtest::write_record(kxtest::monitor_record(10, 31, "port check",
                                              loopback + "<port>" + std::to_string(peer.port()) + "</port>"));
  config_set_store_root(".");
  write_file(inst.dir + "/config.xml", "<config>" + link_port() + "</config>");

  const std::string out = inst.tmp.path + "/out.txt";
  const uint32_t started = static_cast<uint32_t>(std::time(nullptr));
  // The flush every second instead of every ten: the records reach the disk without a long wait.
  const kxtest::env_setting flush("KX_STATS_FLUSH_SECONDS", "1");
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  // More than ten tests seen by the peer, then all of them on disk (the file is read as it grows).
  ASSERT_TRUE(wait_for([&] { return peer.accepted() > 10; }, 120000)) << read_all(out) << inst.log();
  const int seen = peer.accepted();
  auto on_disk = [&] {
    size_t n = 0;
    for (const std::string& name : kxtest::tlog_names(inst.dir + "/dbtmp"))
      n += tlog_reader::read_tlog(inst.dir + "/dbtmp/" + name).tests.size();
    return n;
  };
  // One test may have been under way when the peer was counted.
  EXPECT_TRUE(wait_for([&] { return on_disk() + 1 >= size_t(seen); }, 120000)) << on_disk() << " of " << seen;
  EXPECT_TRUE(wait_for([&] { return inst.log_has("the statistics are flushed every 1 s (KX_STATS_FLUSH_SECONDS)"); },
                       60000))
      << inst.log();
  const uint32_t written = static_cast<uint32_t>(std::time(nullptr));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_EQ(installation::wait_exit(pid), -1);

  const std::vector<std::string> files = kxtest::tlog_names(inst.dir + "/dbtmp");
  ASSERT_EQ(files.size(), 1u) << read_all(out);
  const tlog_reader::tlog_file f = tlog_reader::read_tlog(inst.dir + "/dbtmp/" + files[0]);
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.header[9], 0);  // never closed
  uint32_t last = 0;
  for (const auto& t : f.tests) {
    EXPECT_EQ(t.id, 10);
    last = std::max(last, t.start);
  }
  EXPECT_GE(f.tests.size() + 1, size_t(seen));
  std::printf("kill -9 at %u s: %d tests seen by the peer, %zu records on disk, the last from %u s after the start\n",
              written - started, seen, f.tests.size(), last - started);
}

// The installation's folder and layer root deleted under a serving service (a test folder removed
// while its service still ran): TERM stops it as ever, and it says on its console that its log
// file is gone, which it can say nowhere else.
TEST(ServiceFaults, AnInstallationRemovedUnderTheServiceStopsOnTermAndSaysItsLogIsGone) {
  installation inst;
  const std::string out = inst.tmp.path + "/out.txt";
  int rc = -2;
  const std::string skip = kxtest::in_own_network([&] {
    const pid_t pid = inst.spawn({"debug"}, out);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for([&] { return read_all(out).find("bind information not found") != std::string::npos; }))
        << read_all(out);
    // The start's last step: the report link's first try.
    ASSERT_TRUE(wait_for([&] { return read_all(out).find("report link:") != std::string::npos; })) << read_all(out);
    std::filesystem::remove_all(inst.dir);
    std::filesystem::remove_all(inst.root);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    rc = installation::wait_exit(pid);
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::string said = read_all(out);
  EXPECT_EQ(rc, 0) << said;
  EXPECT_NE(said.find("the log file logs/KestrixSrv_log.txt was removed"), std::string::npos) << said;
  EXPECT_EQ(said.find("did not stop within"), std::string::npos) << said;
  EXPECT_EQ(said.find("still running after"), std::string::npos) << said;
}
