// The FTP user-experience probe against pyftpdlib (one user with a password, anonymous read, both
// transfer modes), with Python's zlib as the reference of the CRC, and against scripted loopback
// peers for the replies a working server never gives.
#include "monitors/ftp_probe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/cred_store.h"
#include "base/digest.h"
#include "base/impersonation.h"
#include "base/logger.h"
#include "harness/daemon_fixture.h"
#include "harness/log_tap.h"
#include "monitors/probe_support.h"
#include "monitors/probe_table.h"
#include "probe_test_util.h"

using namespace kx_probe_test;

namespace {

constexpr uint64_t kOwnerKey = 0x5EC12E7ull;
constexpr uint64_t kClearText = 0x40;

int resolve_owner(uint64_t, uint64_t* key) {
  *key = kOwnerKey;
  return 0;
}

// A stored credential store of the test's own for one scope.
class credential_scope {
 public:
  credential_scope() {
    cred_access_set_owner_resolver(resolve_owner);
    auto store = std::make_unique<credstore>();
    store_ = store.get();
    previous_ = credstore_set_current(std::move(store));
  }
  ~credential_scope() {
    credstore_set_current(std::move(previous_));
    cred_access_set_owner_resolver(nullptr);
  }
  void add(uint64_t id, uint64_t kinds, const std::string& user, const std::string& password) {
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(store_, &e, id, 77, kinds), 0);
    credstore_set_secret(e, 0, user.data(), uint32_t(user.size()), kOwnerKey, nullptr);
    credstore_set_secret(e, 1, password.data(), uint32_t(password.size()), kOwnerKey, nullptr);
  }

 private:
  credstore* store_ = nullptr;
  std::unique_ptr<credstore> previous_;
};

// The metric ids of a buffer, in order.
std::vector<int> metrics(const monitor_result_buffer& r) {
  std::vector<int> m;
  for (uint32_t i = 0; i < r.count; ++i) m.push_back(r.entries[i].metric);
  return m;
}

const char* kServer = R"(import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer
root, port = sys.argv[1], int(sys.argv[2])
config_logging(level=logging.DEBUG)
authorizer = DummyAuthorizer()
authorizer.add_user("ftpuser", "ftp-secret", root, perm="elr")
authorizer.add_anonymous(root, perm="elr")
FTPHandler.authorizer = authorizer
FTPHandler.auth_failed_timeout = 0
FTPServer(("127.0.0.1", port), FTPHandler).serve_forever()
)";

class FtpPyftpdlib : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (HasFatalFailure()) return;
    int status = -1;
    kx_test::run_capture({"/usr/bin/python3", "-c", "import pyftpdlib"}, &status);
    if (status != 0) GTEST_SKIP() << "python3-pyftpdlib is not installed (scripts/setup.sh)";
    root_ = dir() + "/root";
    std::filesystem::create_directory(root_);
    port_ = kx_test::free_port();
    ASSERT_NE(port_, 0);
    write_file("ftpd.py", kServer);
    ASSERT_TRUE(start({"/usr/bin/python3", dir() + "/ftpd.py", root_, std::to_string(port_)},
                      [this] { return kx_test::tcp_answers(port_); }))
        << log();
  }

  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
  }

  // zlib.crc32(data) ^ 0xFFFFFFFF of the served file, as Python computes it.
  uint32_t python_register(const std::string& name) {
    int status = -1;
    std::string out = kx_test::run_capture(
        {"/usr/bin/python3", "-c", "import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()) ^ 0xFFFFFFFF)",
         root_ + "/" + name},
        &status);
    EXPECT_EQ(status, 0);
    return uint32_t(std::stoul(out));
  }

  xml_ptr config(const std::string& path, const char* passive, uint64_t cred = 0) {
    xml_ptr t = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(port_)}, {"nv/url", path}});
    if (passive) xml_set_value_at_path(t.get(), "nv/passiveftp", passive);
    if (cred) xml_set_value_at_path(t.get(), "nv/cred/monitoring", std::to_string(cred).c_str());
    return t;
  }

  // The page test's findings, "key=value" joined by blanks.
  static std::string sample(xml_ptr cfg) {
    xml_ptr out;
    mon_ftpux_sample_now(cfg, 10, out);
    std::string s;
    for (const char* k : {"crcid", "filesize", "kps", "errorcode", "errortext"})
      if (const char* v = xml_get_text(out.get(), k, nullptr)) s += std::string(s.empty() ? "" : " ") + k + "=" + v;
    return s;
  }

  std::string probe(xml_ptr cfg, int32_t maxtest = 10) {
    monitor_result_buffer r = stale_buffer();
    EXPECT_EQ(probe_for_type(19)(cfg, maxtest, r), nullptr);
    return entries(r);
  }

  std::string root_;
  uint16_t port_ = 0;
};

// "crcid=<signed> filesize=<n> kps=<d>.<dd>": the two stored values, or false for any other form.
bool parse_sample(const std::string& s, std::string& crc, std::string& size) {
  char c[32] = {}, z[32] = {}, k[32] = {};
  int used = 0;
  if (std::sscanf(s.c_str(), "crcid=%31s filesize=%31s kps=%31s%n", c, z, k, &used) != 3 || size_t(used) != s.size())
    return false;
  std::string kps = k;
  size_t dot = kps.find('.');
  if (dot == std::string::npos || kps.size() - dot != 3) return false;
  crc = c;
  size = z;
  return std::to_string(std::stoll(crc)) == crc && std::to_string(std::stoull(size)) == size;
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(g());
  return s;
}

TEST_F(FtpPyftpdlib, BothModesGiveTheFiveEntriesAndTheSampleMatches) {
  credential_scope creds;
  ASSERT_NO_FATAL_FAILURE(creds.add(5, kClearText, "ftpuser", "ftp-secret"));
  std::string data = random_bytes(300000, 1);
  put("data.bin", data);
  uint32_t want = python_register("data.bin");

  struct row {
    const char* passive;  // null: absent
    uint64_t cred;
    bool active;
  } rows[] = {{nullptr, 0, false}, {"true", 5, false}, {"TRUE", 0, false}, {"false", 5, true}, {"no", 0, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.passive ? r.passive : "(absent)") + " cred " + std::to_string(r.cred));
    std::string before = log();
    monitor_result_buffer res = stale_buffer();
    xml_ptr cfg = config("/data.bin", r.passive, r.cred);
    if (r.active) mon_ftpux_transfer_active(cfg, 10, res);
    else mon_ftpux_transfer_passive(cfg, 10, res);
    ASSERT_EQ(metrics(res), (std::vector<int>{0, 2, 6, 8, 7})) << entries(res) << log();
    EXPECT_EQ(res.entries[0].value, 1.0);
    EXPECT_GE(res.entries[1].value, 0.0);
    EXPECT_GT(res.entries[2].value, 0.0);
    EXPECT_EQ(res.entries[3].value, double(data.size()));
    EXPECT_EQ(res.entries[4].value, double(want));
    // The server saw the mode and the account.
    std::string said = log().substr(before.size());
    EXPECT_NE(said.find(r.active ? "<- PORT 127,0,0,1," : "<- PASV"), std::string::npos) << said;
    EXPECT_EQ(said.find(r.active ? "<- PASV" : "<- PORT"), std::string::npos) << said;
    EXPECT_NE(said.find(r.cred ? "USER 'ftpuser' logged in." : "USER 'anonymous' logged in."), std::string::npos)
        << said;
    EXPECT_NE(said.find("<- TYPE I"), std::string::npos) << said;

    // The page's sample, and the probe's pass with it: four entries, the CRC dropped.
    std::string s = sample(config("/data.bin", r.passive, r.cred));
    std::string crc, size;
    ASSERT_TRUE(parse_sample(s, crc, size)) << s;
    EXPECT_EQ(crc, std::to_string(int32_t(want)));
    EXPECT_EQ(size, std::to_string(data.size()));
    xml_ptr cfg2 = config("/data.bin", r.passive, r.cred);
    xml_set_value_at_path(cfg2.get(), "nv/crcid", crc.c_str());
    xml_set_value_at_path(cfg2.get(), "nv/filesize", size.c_str());
    monitor_result_buffer pr = stale_buffer();
    mon_ftpux_probe(cfg2, 10, pr);
    EXPECT_EQ(metrics(pr), (std::vector<int>{0, 2, 6, 8})) << entries(pr);
    EXPECT_EQ(pr.entries[0].value, 1.0);
  }
}

TEST_F(FtpPyftpdlib, AChangedFileFailsWith123) {
  std::string data = random_bytes(5000, 2);
  put("f.bin", data);
  std::string s = sample(config("/f.bin", nullptr));
  std::string crc, size;
  ASSERT_TRUE(parse_sample(s, crc, size)) << s;
  auto with_sample = [&](const char* passive) {
    xml_ptr cfg = config("/f.bin", passive);
    xml_set_value_at_path(cfg.get(), "nv/crcid", crc.c_str());
    xml_set_value_at_path(cfg.get(), "nv/filesize", size.c_str());
    return cfg;
  };
  std::string pass = probe(with_sample(nullptr));
  EXPECT_EQ(pass.substr(0, 14), "{0,1} {2,t} {6") << pass;
  EXPECT_EQ(pass.substr(pass.size() - 9), " {8,5000}") << pass;
  data[100] ^= 1;  // same size, other CRC
  put("f.bin", data);
  EXPECT_EQ(probe(with_sample(nullptr)), "{0,0} {1,123}");
  EXPECT_EQ(probe(with_sample("false")), "{0,0} {1,123}");
  put("f.bin", data + "x");  // other size
  EXPECT_EQ(probe(with_sample(nullptr)), "{0,0} {1,123}");
}

TEST_F(FtpPyftpdlib, EdgeCases) {
  credential_scope creds;
  ASSERT_NO_FATAL_FAILURE(creds.add(1, kClearText, "ftpuser", "wrong"));
  ASSERT_NO_FATAL_FAILURE(creds.add(2, 0x02, "ftpuser", "ftp-secret"));  // digest only
  put("empty.bin", "");
  // A file whose register has the high bit set: stored negative.
  std::string high;
  for (uint32_t seed = 10;; ++seed) {
    high = random_bytes(777, seed);
    if (crc32_compute(high.data(), high.size(), 0xFFFFFFFF) & 0x80000000u) break;
  }
  put("high.bin", high);
  ASSERT_NE(python_register("high.bin") & 0x80000000u, 0u);

  for (const char* passive : {"true", "false"}) {
    SCOPED_TRACE(passive);
    EXPECT_EQ(sample(config("/empty.bin", passive)).substr(0, 25), "crcid=-1 filesize=0 kps=0");
    std::string s = sample(config("/high.bin", passive));
    std::string crc = std::to_string(int32_t(python_register("high.bin")));
    EXPECT_EQ(s.substr(0, s.find(" kps=")), "crcid=" + crc + " filesize=777");
    for (std::string stored : {crc, std::to_string(python_register("high.bin"))}) {
      xml_ptr cfg = config("/high.bin", passive);
      xml_set_value_at_path(cfg.get(), "nv/crcid", stored.c_str());
      xml_set_value_at_path(cfg.get(), "nv/filesize", "777");
      EXPECT_EQ(probe(std::move(cfg)).substr(0, 14), "{0,1} {2,t} {6") << stored;
    }
    xml_ptr empty = config("/empty.bin", passive);
    xml_set_value_at_path(empty.get(), "nv/crcid", "-1");
    xml_set_value_at_path(empty.get(), "nv/filesize", "0");
    EXPECT_EQ(probe(std::move(empty)), "{0,1} {2,t} {6,0} {8,0}");

    EXPECT_EQ(sample(config("/missing.bin", passive)),
              "errorcode=121 errortext=The remote device could not find the requested file");
    EXPECT_EQ(sample(config("/empty.bin", passive, 1)), "errorcode=106 errortext=Login credentials are incorrect");
    EXPECT_EQ(sample(config("/empty.bin", passive, 2)),
              "errorcode=158 errortext=The Credential is not available in clear text");
    EXPECT_EQ(sample(config("/empty.bin", passive, 99)).substr(0, 14), "errorcode=147 ");
  }
  // Required settings.
  EXPECT_EQ(probe(config("/empty.bin", nullptr)), "{0,0} {1,101}");  // no sample
  for (const char* missing : {"nv/addr", "nv/port", "nv/url"}) {
    xml_ptr cfg = config("/empty.bin", nullptr);
    xml_set_value_at_path(cfg.get(), missing, "");
    xml_set_value_at_path(cfg.get(), "nv/crcid", "-1");
    xml_set_value_at_path(cfg.get(), "nv/filesize", "0");
    EXPECT_EQ(probe(std::move(cfg)), "{0,0} {1,101}") << missing;
  }
}

TEST_F(FtpPyftpdlib, MoreThan32MiBFailsWith114) {
  // 40 MB, sparse: nothing is written to disk.
  int fd = ::open((root_ + "/big.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 40000000), 0);
  ::close(fd);
  monitor_result_buffer r = stale_buffer();
  xml_ptr cfg = config("/big.bin", nullptr);
  mon_ftpux_transfer_passive(cfg, 20, r);
  EXPECT_EQ(entries(r), "{0,0} {1,114} {2,t}");  // passive carries the elapsed time
  cfg = config("/big.bin", "false");
  mon_ftpux_transfer_active(cfg, 20, r);
  EXPECT_EQ(entries(r), "{0,0} {1,114}");
}

// A loopback FTP peer that answers each command line through a handler (an empty answer: silence)
// and records the lines. The handler may open a passive data listener and serve bytes on it.
class ftp_peer {
 public:
  using handler = std::function<std::string(ftp_peer&, const std::string& line)>;
  ftp_peer(std::string greeting, handler h) : greeting_(std::move(greeting)), handler_(std::move(h)) {
    listen_ = listen_loopback(port_);
    thread_ = std::thread([this] { run(); });
  }
  ~ftp_peer() {
    stop_ = true;
    thread_.join();
    if (listen_ >= 0) ::close(listen_);
    if (data_listen_ >= 0) ::close(data_listen_);
  }
  uint16_t port() const { return port_; }
  bool connected() const { return connected_; }
  // The lines once the client closed the connection (at most 3 s later): the probe returns before
  // this thread read its last line.
  std::vector<std::string> lines() {
    for (int i = 0; i < 300 && !closed_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> g(lock_);
    return lines_;
  }

  // For handlers: a data listener on 127.0.0.1 and its port.
  uint16_t open_data() {
    uint16_t p = 0;
    data_listen_ = listen_loopback(p);
    return p;
  }
  // Accepts the data connection (within 3 s), sends the bytes and closes it.
  bool serve_data(const std::string& bytes) {
    pollfd p{data_listen_, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) return false;
    int c = ::accept4(data_listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(c);
    return true;
  }
  void say(const std::string& text) { ::send(client_, text.data(), text.size(), MSG_NOSIGNAL); }

 private:
  void run() {
    for (int i = 0; i < 1000 && !stop_ && client_ < 0; ++i) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client_ < 0) {
      closed_ = true;
      return;
    }
    connected_ = true;
    say(greeting_);
    std::string buffer;
    while (!stop_) {
      pollfd p{client_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char b[4096];
      ssize_t n = ::read(client_, b, sizeof b);
      if (n <= 0) break;
      buffer.append(b, size_t(n));
      for (size_t end; (end = buffer.find("\r\n")) != std::string::npos;) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        {
          std::lock_guard<std::mutex> g(lock_);
          lines_.push_back(line);
        }
        std::string answer = handler_(*this, line);
        if (!answer.empty()) say(answer);
      }
    }
    ::close(client_);
    closed_ = true;
  }

  std::string greeting_;
  handler handler_;
  int listen_ = -1, data_listen_ = -1, client_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false}, connected_{false}, closed_{false};
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// The usual answers up to the transfer; `last` answers the rest.
ftp_peer::handler script(std::function<std::string(ftp_peer&, const std::string&)> last) {
  return [last](ftp_peer& p, const std::string& line) -> std::string {
    if (line.rfind("USER ", 0) == 0) return "331 Password required\r\n";
    if (line.rfind("PASS ", 0) == 0) return "230 Logged in\r\n";
    if (line == "TYPE I") return "200 Type set to I\r\n";
    if (line == "QUIT") return "221 Bye\r\n";
    return last(p, line);
  };
}

std::string transfer(uint16_t port, bool passive, int32_t maxtest = 5, const char* path = "/f") {
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(port)}, {"nv/url", path},
                          {"nv/passiveftp", passive ? "true" : "false"}});
  monitor_result_buffer r = stale_buffer();
  if (passive) mon_ftpux_transfer_passive(cfg, maxtest, r);
  else mon_ftpux_transfer_active(cfg, maxtest, r);
  return entries(r);
}

TEST(FtpScripted, RepliesThatFail) {
  struct row {
    const char* name;
    std::string greeting;
    ftp_peer::handler handler;
    bool passive;
    std::string want;
    std::vector<std::string> lines;  // all the probe sent
  } rows[] = {
      {"230 to USER, then 503 to PASS", "220 ready\r\n",
       [](ftp_peer&, const std::string& l) -> std::string {
         return l.rfind("USER", 0) == 0 ? "230 Logged in\r\n" : "503 Bad sequence of commands\r\n";
       },
       true, "{0,0} {1,106}", {"USER anonymous", std::string("PASS ") + ftp_anonymous_password}},
      {"greeting refused", "421 Too many users\r\n",
       [](ftp_peer&, const std::string&) -> std::string { return "500 ?\r\n"; }, true, "{0,0} {1,116}", {}},
      {"USER refused", "220 ready\r\n",
       [](ftp_peer&, const std::string&) -> std::string { return "530 No anonymous\r\n"; }, true, "{0,0} {1,106}",
       {"USER anonymous"}},
      {"TYPE refused", "220 ready\r\n",
       [](ftp_peer&, const std::string& l) -> std::string {
         return l.rfind("USER", 0) == 0 ? "331 Password\r\n" : l.rfind("PASS", 0) == 0 ? "230 In\r\n" : "504 No\r\n";
       },
       true, "{0,0} {1,107}", {}},
      {"PASV without the closing parenthesis", "220 ready\r\n",
       script([](ftp_peer&, const std::string& l) -> std::string {
         return l == "PASV" ? "227 Entering Passive Mode (127,0,0,1,4,1\r\n" : "500 ?\r\n";
       }),
       true, "{0,0} {1,108}", {}},
      {"PASV refused", "220 ready\r\n",
       script([](ftp_peer&, const std::string&) -> std::string { return "502 Not here\r\n"; }), true,
       "{0,0} {1,120}", {}},
      {"a greeting that never ends its line", "220 " + std::string(70000, '-'),
       [](ftp_peer&, const std::string&) -> std::string { return ""; }, true, "{0,0} {1,114}", {}},
      {"PORT refused", "220 ready\r\n",
       script([](ftp_peer&, const std::string&) -> std::string { return "500 No\r\n"; }), false, "{0,0} {1,107}",
       {}},
  };
  for (row& r : rows) {
    SCOPED_TRACE(r.name);
    ftp_peer peer(r.greeting, r.handler);
    EXPECT_EQ(transfer(peer.port(), r.passive), r.want);
    if (!r.lines.empty()) {
      EXPECT_EQ(peer.lines(), r.lines);
    }
    // After a failure nothing follows: no QUIT, no RETR.
    for (const std::string& l : peer.lines()) {
      EXPECT_NE(l, "QUIT");
      EXPECT_NE(l.rfind("RETR", 0), 0u) << l;
    }
  }
}

TEST(FtpScripted, PassiveConnectsToTheControlPeerNotTheAddressInTheReply) {
  std::string data = random_bytes(4321, 7);
  ftp_peer peer("220 ready\r\n", script([&](ftp_peer& p, const std::string& l) -> std::string {
                  if (l == "PASV") {
                    uint16_t port = p.open_data();
                    return "227 Entering Passive Mode (10,255,0,9," + std::to_string(port >> 8) + "," +
                           std::to_string(port & 0xFF) + ").\r\n";
                  }
                  if (l == "RETR /f") {
                    p.say("150 Opening\r\n");
                    return p.serve_data(data) ? "226 Done\r\n" : "425 No connection\r\n";
                  }
                  return "500 ?\r\n";
                }));
  monitor_result_buffer r;
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peer.port())}, {"nv/url", "/f"}});
  mon_ftpux_transfer_passive(cfg, 5, r);
  ASSERT_EQ(metrics(r), (std::vector<int>{0, 2, 6, 8, 7})) << entries(r);
  EXPECT_EQ(r.entries[3].value, 4321.0);
  EXPECT_EQ(r.entries[4].value, double(crc32_compute(data.data(), data.size(), 0xFFFFFFFF)));
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"USER anonymous", std::string("PASS ") + ftp_anonymous_password,
                                                     "TYPE I", "PASV", "RETR /f", "QUIT"}));
}

TEST(FtpScripted, ServerThatNeverConnectsBackFailsWith122AtTheDeadline) {
  ftp_peer peer("220 ready\r\n", script([](ftp_peer&, const std::string& l) -> std::string {
                  if (l.rfind("PORT 127,0,0,1,", 0) == 0) return "200 PORT command successful\r\n";
                  if (l == "RETR /f") return "150 Opening BINARY mode data connection\r\n";
                  return "500 ?\r\n";
                }));
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(transfer(peer.port(), false, 2), "{0,0} {1,122}");
  auto took = std::chrono::steady_clock::now() - begin;
  // The deadline is whole seconds from the start, so the wait runs out after one to two of them;
  // the upper bound, well short of the idle limit of five minutes, only catches a wait that missed
  // the deadline.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(60)) << "not the idle limit";
  std::vector<std::string> lines = peer.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "RETR /f");
}

// Hosts other than the server that connect to the active port first, with a file of their own: each
// is turned away, the server's connection still carries the file, and the refusal is logged once
// for the stranger however often it tries.
TEST(FtpScripted, ActiveTakesTheFileOnlyFromTheServer) {
  const std::string data = random_bytes(5000, 3);
  // One socket from `from` to the probe's port on 127.0.0.1, which sends `bytes` and closes.
  auto connect_and_send = [](const char* from, uint16_t port, const std::string& bytes) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &b.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(c, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0 &&
                    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    ::close(c);
    return ok;
  };
  kx_test::log_tap log(service_logger());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    uint16_t port = 0;
    ftp_peer peer("220 ready\r\n", script([&](ftp_peer& p, const std::string& l) -> std::string {
                    unsigned a, b, c, d, hi, lo;
                    if (std::sscanf(l.c_str(), "PORT %u,%u,%u,%u,%u,%u", &a, &b, &c, &d, &hi, &lo) == 6) {
                      port = uint16_t(hi << 8 | lo);
                      return "200 PORT command successful\r\n";
                    }
                    if (l == "RETR /f") {
                      p.say("150 Opening BINARY mode data connection\r\n");
                      // Queued in this order: the strangers' connections come first.
                      const bool strangers = connect_and_send("127.0.0.2", port, "not the file") &&
                                             connect_and_send("127.0.0.2", port, "nor this");
                      return strangers && connect_and_send("127.0.0.1", port, data) ? "226 Done\r\n" : "425 No\r\n";
                    }
                    return "500 ?\r\n";
                  }));
    monitor_result_buffer r;
    xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peer.port())}, {"nv/url", "/f"},
                            {"nv/passiveftp", "false"}});
    mon_ftpux_transfer_active(cfg, 5, r);
    ASSERT_EQ(metrics(r), (std::vector<int>{0, 2, 6, 8, 7})) << entries(r);
    EXPECT_EQ(r.entries[3].value, double(data.size()));
    EXPECT_EQ(r.entries[4].value, double(crc32_compute(data.data(), data.size(), 0xFFFFFFFF)));
  }
  EXPECT_EQ(log.count("a data connection from 127.0.0.2 was refused, as only the server 127.0.0.1 may send"), 1u)
      << log.text.str();
}

TEST(FtpScripted, LineBreaksInThePathOrTheLoginAreNeverSent) {
  ftp_peer peer("220 ready\r\n", script([](ftp_peer&, const std::string&) -> std::string { return "500 ?\r\n"; }));
  for (const char* path : {"/f\r\nDELE /g", "/f\nDELE /g", "/f\r"}) {
    xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(peer.port())}, {"nv/url", path},
                            {"nv/crcid", "0"}, {"nv/filesize", "0"}});
    monitor_result_buffer r = stale_buffer();
    mon_ftpux_probe(cfg, 5, r);
    EXPECT_EQ(entries(r), "{0,0} {1,101}");
  }
  EXPECT_FALSE(peer.connected());

  credential_scope creds;
  ASSERT_NO_FATAL_FAILURE(creds.add(3, kClearText, "ftpuser\r\nDELE /g", "pw"));
  ASSERT_NO_FATAL_FAILURE(creds.add(4, kClearText, "ftpuser", "pw\nDELE /g"));
  for (uint64_t cred : {3u, 4u}) {
    ftp_peer login("220 ready\r\n", script([](ftp_peer&, const std::string&) -> std::string { return "500 ?\r\n"; }));
    xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", std::to_string(login.port())}, {"nv/url", "/f"},
                            {"nv/cred/monitoring", std::to_string(cred)}});
    monitor_result_buffer r = stale_buffer();
    mon_ftpux_transfer_passive(cfg, 5, r);
    EXPECT_EQ(entries(r), "{0,0} {1,106}") << cred;
    EXPECT_TRUE(login.lines().empty()) << cred;  // read once the probe's connection, if any, closed
  }
}

TEST(FtpPasv, ReplyForms) {
  struct row {
    const char* reply;
    bool ok;
    uint16_t port;
  } rows[] = {
      {"227 Entering Passive Mode (127,0,0,1,4,1).\r\n", true, 1025},
      {"227 =(192,168,1,2,255,255)\r\n", true, 65535},
      {"227-first\r\n227 Entering Passive Mode (1,2,3,4,0,21)\r\n", true, 21},
      {"227 ( 1, 2, 3, 4, 0, 21)\r\n", true, 21},
      {"227 (1,2,3,4,1,300)\r\n", true, 256 + 44},  // each number taken as a byte
      {"227 Entering Passive Mode (127,0,0,1,4,1\r\n", false, 0},
      {"227 Entering Passive Mode 127,0,0,1,4,1\r\n", false, 0},
      {"227 (127,0,0,1,4)\r\n", false, 0},
      {"227 (127,0,0,1,4,1,2)\r\n", false, 0},
      {"227 (127,0,0,1,4,x)\r\n", false, 0},
      {"227 (127,0,,1,4,1)\r\n", false, 0},
      {"227 (127,0,0,1,4,-1)\r\n", false, 0},
      {"", false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.reply);
    uint32_t n[6];
    uint16_t port = 0;
    EXPECT_EQ(ftp_parse_pasv(r.reply, n, port), r.ok);
    if (r.ok) {
      EXPECT_EQ(port, r.port);
    }
  }
  std::string long_token = "227 (" + std::string(64, '1') + ",0,0,1,4,1)";
  uint32_t n[6];
  uint16_t port = 0;
  EXPECT_FALSE(ftp_parse_pasv(long_token, n, port));
}

}  // namespace
