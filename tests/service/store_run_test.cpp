// The real kxservice program over a stored installation: record files for a device and monitors of
// several probe types, a console run stopped with Ctrl-C, and what it leaves behind: the statistics
// file read back with the independent reader, the runtime events in the service log and the record
// files untouched.
#include "base/xml.h"
#include "config/record_file.h"
#include "store_records.h"
#include "test_support.h"
#include "tlog_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

using kxtest::installation;
using kxtest::monitor_record;
using kxtest::write_record;
using kxtest::read_all;
using kxtest::wait_for;

namespace {

int listen_loopback(uint16_t& port, bool listen, int kind = SOCK_STREAM) {
  int s = ::socket(AF_INET, kind | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listen && ::listen(s, 64) != 0) ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (s >= 0) ::close(s);
    return -1;
  }
  port = ntohs(a.sin_port);
  return s;
}

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// A loopback TCP peer serving one connection after the other until destroyed. With a greeting it
// plays a reply-code server: greets, answers "QUIT" with "221", closes. As a web server it answers
// a request's head with a small page. Otherwise it only accepts and waits for the client to go (a
// plain port check).
class loopback_peer {
 public:
  explicit loopback_peer(std::string greeting, bool web = false) : greeting_(std::move(greeting)), web_(web) {
    fd_ = listen_loopback(port_, true);
    if (fd_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~loopback_peer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  int goodbyes() const { return goodbyes_.load(); }

 private:
  void serve(int c) {
    if (!greeting_.empty()) ::send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
    std::string got;
    char b[512];
    for (int i = 0; i < 200 && !stop_; ++i) {
      if (!readable(c, 10)) continue;
      const ssize_t n = ::read(c, b, sizeof b);
      if (n <= 0) break;
      got.append(b, size_t(n));
      if (web_ && got.find("\r\n\r\n") != std::string::npos) {
        static const char page[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ++goodbyes_;
        ::send(c, page, sizeof page - 1, MSG_NOSIGNAL);
        break;
      }
      if (!greeting_.empty() && got.find("QUIT\r\n") != std::string::npos) {
        ++goodbyes_;
        ::send(c, "221 bye\r\n", 9, MSG_NOSIGNAL);
        break;
      }
    }
    ::close(c);
  }
  void run() {
    while (!stop_) {
      if (!readable(fd_, 10)) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      serve(c);
    }
  }

  std::string greeting_;
  bool web_;
  uint16_t port_ = 0;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0}, goodbyes_{0};
};

// A loopback UDP peer answering every datagram with its first two bytes (a name server's reply
// to a query keeps the query's id).
class udp_answerer {
 public:
  udp_answerer() {
    fd_ = listen_loopback(port_, false, SOCK_DGRAM);
    if (fd_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~udp_answerer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int answers() const { return answers_.load(); }

 private:
  void run() {
    char b[512];
    while (!stop_) {
      if (!readable(fd_, 10)) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 2) continue;
      ::sendto(fd_, b, 2, 0, reinterpret_cast<sockaddr*>(&from), len);
      ++answers_;
    }
  }
  uint16_t port_ = 0;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answers_{0};
};




enum : int64_t { mon_port = 10, mon_ping = 11, mon_ftp = 12, mon_closed = 13, mon_none = 14, mon_http = 15, mon_dns = 16 };

}  // namespace

TEST(StoreRun, DebugRunTestsStoredMonitorsOnScheduleAndCtrlCKeepsEveryRecord) {
  loopback_peer port_peer("");
  loopback_peer ftp_peer("220 e2e ready\r\n");
  ASSERT_NE(port_peer.port(), 0);
  ASSERT_NE(ftp_peer.port(), 0);
  loopback_peer web_peer("", true);
  udp_answerer dns_peer;
  ASSERT_NE(web_peer.port(), 0);
  ASSERT_NE(dns_peer.port(), 0);
  // A port nobody listens on: bound and closed again, so connecting to it is refused.
  uint16_t closed_port = 0;
  ::close(listen_loopback(closed_port, false));
  ASSERT_NE(closed_port, 0);

  installation inst;
  const std::string loopback = "<addr>127.0.0.1</addr>";
  config_set_store_root(inst.dir);
  write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
               "<col><u0>2</u0></col></group>");
  write_record("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>loopback</name></ui>" + loopback +
               "</nv><col><u0>10</u0><u1>11</u1><u2>12</u2><u3>13</u3><u4>14</u4><u5>15</u5><u6>16</u6></col></device>");
  write_record(monitor_record(mon_port, 31, "port check", loopback + "<port>" + std::to_string(port_peer.port()) + "</port>"));
  write_record(monitor_record(mon_ping, 16, "ping", loopback));
  write_record(monitor_record(mon_ftp, 4, "ftp", loopback + "<port>" + std::to_string(ftp_peer.port()) + "</port>"));
  write_record(monitor_record(mon_closed, 31, "closed port", loopback + "<port>" + std::to_string(closed_port) + "</port>"));
  write_record(monitor_record(mon_http, 7, "web", loopback + "<port>" + std::to_string(web_peer.port()) + "</port>"));
  write_record(monitor_record(mon_dns, 2, "dns", loopback + "<port>" + std::to_string(dns_peer.port()) + "</port>"));
  // A type whose probe does not exist.
  write_record(monitor_record(mon_none, 43, "no probe", loopback));
  config_set_store_root(".");
  std::map<std::string, std::string> stored;
  for (const auto& e : std::filesystem::recursive_directory_iterator(inst.dir + "/config"))
    if (e.is_regular_file()) stored[e.path().string()] = read_all(e.path().string());
  ASSERT_EQ(stored.size(), 9u);

  const std::string out = inst.tmp.path + "/out.txt";
  pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  // Four tests of each one-second monitor: three seconds of schedule, so the two-second ones ran
  // at least twice.
  const bool ran = wait_for([&] { 
    return port_peer.connections() >= 4 && ftp_peer.goodbyes() >= 4 && web_peer.goodbyes() >= 4 && dns_peer.answers() >= 4;
  }, 60000);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  ASSERT_TRUE(ran) << read_all(out) << inst.log();

  // The statistics file: closed by the stop with its end record, every record readable.
  const std::vector<std::string> files = kxtest::tlog_names(inst.dir + "/dbtmp");
  ASSERT_EQ(files.size(), 1u);
  const tlog_reader::tlog_file f = tlog_reader::read_tlog(inst.dir + "/dbtmp/" + files[0]);
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.header[9], 1);
  EXPECT_TRUE(f.ended);
  EXPECT_EQ(f.end_reason, 2);
  EXPECT_GE(f.syncs, 1u);

  std::map<int64_t, std::vector<const tlog_reader::test_rec*>> runs;
  for (const auto& t : f.tests) runs[t.id].push_back(&t);
  ASSERT_EQ(runs.size(), 7u);
  EXPECT_EQ(f.index.size(), 7u);

  struct expectation {
    int64_t id;
    bool pass;
    uint8_t state;       // after the first test and every later one
    uint32_t code;       // result code of a failure
    uint32_t interval;   // seconds between tests
  };
  const expectation table[] = {
      {mon_port, true, 0, 0, 1},
      {mon_ping, true, 0, 0, 1},
      {mon_ftp, true, 0, 0, 1},
      {mon_http, true, 0, 0, 1},
      {mon_dns, true, 0, 0, 1},
      {mon_closed, false, 2, 102, 2},           // connection refused, down at the first failure
      {mon_none, false, 2, 0xFFFFFFFFu, 2},     // -1: not ready for execution
  };
  for (const expectation& x : table) {
    SCOPED_TRACE("monitor " + std::to_string(x.id));
    const auto& list = runs[x.id];
    ASSERT_GE(list.size(), 2u);
    uint8_t before = 7;  // uninitialized at load
    for (size_t i = 0; i < list.size(); ++i) {
      const tlog_reader::test_rec& t = *list[i];
      EXPECT_EQ(t.before, before);
      EXPECT_EQ(t.after, x.state);
      EXPECT_EQ(t.pass, x.pass);
      if (!x.pass) {
        EXPECT_TRUE(t.has_result);
        EXPECT_EQ(t.code, x.code);
      }
      before = t.after;
      // On schedule: never before the interval has passed, and not much after it (start times are
      // whole seconds; the slack covers a busy machine under the sanitizers).
      if (i > 0) {
        EXPECT_GE(t.start - list[i - 1]->start, x.interval);
        EXPECT_LE(t.start - list[i - 1]->start, x.interval + 2);
      }
    }
  }
  // Ping of the loopback answers well inside a second.
  EXPECT_LT(runs[mon_ping][0]->metric2, 1000u);

  // The runtime events: the transitions to down (the first up is not an event) and the failures
  // with their texts and the monitors' names.
  const std::string log = inst.log();
  EXPECT_NE(log.find("monitor state change | from(uninitialized) to(down) name(closed port)"), std::string::npos) << log;
  EXPECT_NE(log.find("monitor state change | from(uninitialized) to(down) name(no probe)"), std::string::npos) << log;
  // A probe-less monitor's result code -1 lies outside the result texts of the status text.
  EXPECT_NE(log.find("monitor test failed | critical(true) error(System errorcode=0xffffffff)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("name(no probe) type(43) id(14)"), std::string::npos) << log;
  EXPECT_NE(log.find("error(Unable to connect to the remote device)"), std::string::npos) << log;
  EXPECT_NE(log.find("name(closed port) type(31) id(13)"), std::string::npos) << log;
  // Each failing monitor ran at least twice and stayed down: its failure is said once, at the change.
  for (const char* which : {"name(closed port) type(31) id(13)", "name(no probe) type(43) id(14)"}) {
    size_t lines = 0;
    for (size_t at = log.find("monitor test failed"); at != std::string::npos; at = log.find("monitor test failed", at + 1))
      if (log.substr(at, log.find('\n', at) - at).find(which) != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1u) << which << "\n" << log;
  }
  EXPECT_EQ(log.find("name(port check)"), std::string::npos) << log;
  EXPECT_EQ(log.find("Monitoring Thread Startup Failed"), std::string::npos);
  EXPECT_NE(log.find("************* process exit ************"), std::string::npos);

  // The service read the records and wrote none of them back.
  for (const auto& [path, bytes] : stored) EXPECT_EQ(read_all(path), bytes) << path;
}
