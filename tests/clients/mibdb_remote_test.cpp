// The MIB client's remote mode against a small line-protocol server the test runs on loopback:
// greetings, reply codes, bodies that arrive in pieces, reconnection after a failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/mibdb_client.h"

namespace {

// Accepts connections one after another; each gets the greeting, then per command line the pieces
// that answer() gives (sent with a pause between them). An empty answer closes the connection.
class line_server {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname() reads back.
  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns.
  line_server(std::string greeting, std::function<std::vector<std::string>(const std::string&)> answer)
      : greeting_(std::move(greeting)), answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // On Linux shutdown() wakes a pending accept(), and run() returns when that fails. A connection
  // still open would hold run() in recv() and the join with it, so the tests declare the client
  // after the server and it is destroyed first.
  ~line_server() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_; }
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> l(m_);
    return commands_;
  }

 private:
  void run() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      send_all(c, greeting_);
      std::string buffer;
      char b[512];
      for (bool open = true; open;) {
        ssize_t n = recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        buffer.append(b, size_t(n));
        size_t end;
        // TCP keeps no line boundaries: one recv() may end inside a command or hold several, so an
        // unfinished rest waits in the buffer.
        while (open && (end = buffer.find("\r\n")) != std::string::npos) {
          std::string line = buffer.substr(0, end);
          buffer.erase(0, end + 2);
          {
            // Recorded before the answer goes out, so a client that holds a reply already finds
            // its command in commands().
            std::lock_guard<std::mutex> l(m_);
            commands_.push_back(line);
          }
          std::vector<std::string> pieces = answer_(line);
          if (pieces.empty()) open = false;
          for (const auto& p : pieces) {
            send_all(c, p);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }
      }
      close(c);
    }
  }
  // Repeats after a partial send. MSG_NOSIGNAL turns a client that hung up into an error return
  // instead of a SIGPIPE that would end the test binary.
  static void send_all(int c, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
      ssize_t n = send(c, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += size_t(n);
    }
  }

  std::string greeting_;
  std::function<std::vector<std::string>(const std::string&)> answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex m_;
  std::vector<std::string> commands_;
};

// The length line and the XML are separate pieces, sent 20 ms apart. For
// "<a><oid-path>1</oid-path></a>" the first piece is "200 29" with its line end.
std::vector<std::string> body(const std::string& xml) {
  return {"200 " + std::to_string(xml.size()) + "\r\n", xml};
}

TEST(MibdbRemote, GreetingCodes) {
  {
    // This server would answer any command with a good body, so the null result comes from the
    // greeting code, and the empty command list shows that nothing was sent after it.
    line_server s("400 go away\r\n", [](const std::string&) { return body("<a><oid-path>1</oid-path></a>"); });
    mibdb_client c("127.0.0.1", s.port());
    EXPECT_FALSE(c.get_oid_path("sysDescr.0"));
    EXPECT_FALSE(c.connection);
    EXPECT_TRUE(s.commands().empty());
  }
  {
    // Two lines without a code precede the one that counts; 399 is still accepted where 400 above
    // was not.
    line_server s("MIB server\r\nwelcome\r\n399 ready\r\n",
                  [](const std::string&) { return body("<a><oid-path>1.3.6.1.2.1.1.1.0</oid-path></a>"); });
    mibdb_client c("127.0.0.1", s.port());
    sz_ptr p = c.get_oid_path("sysDescr.0");
    ASSERT_TRUE(p);
    EXPECT_STREQ(p.get(), "1.3.6.1.2.1.1.1.0");
    EXPECT_TRUE(c.connection);
    EXPECT_EQ(s.commands(), std::vector<std::string>{"get sysDescr.0"});
  }
  mibdb_client nobody("127.0.0.1", 1);
  EXPECT_FALSE(nobody.describe("sysDescr.0"));
}

TEST(MibdbRemote, BodiesInPiecesAndReconnection) {
  int calls = 0;
  // The announced 17 counts the closing line end too: 7 octets in "<a><b>1", 4 in "</b>", 6 in
  // "</a>" with CR LF. A client that left those two unread would take them for the start of its
  // next reply.
  line_server s("220 mib\r\n", [&calls](const std::string& line) -> std::vector<std::string> {
    ++calls;
    if (line.rfind("getpaths", 0) == 0) return {"500 no\r\n"};
    if (line.rfind("tree", 0) == 0) return {};
    // 17 octets in three pieces.
    return {"200 17\r\n", "<a><b>1", "</b>", "</a>\r\n"};
  });
  mibdb_client c("127.0.0.1", s.port());
  xml_ptr a = c.describe("ifIndex.1");
  ASSERT_TRUE(a);
  EXPECT_STREQ(xml_get_text(a.get(), "b", ""), "1");
  xml_ptr t = c.get_type("IF-MIB.ifEntry[2]");  // the same connection
  ASSERT_TRUE(t);
  EXPECT_EQ(s.connections(), 1);

  EXPECT_FALSE(c.get_paths("ifIndex.1"));  // 500: the connection goes
  EXPECT_FALSE(c.connection);
  const char* texts[] = {"ifTable", "system"};
  EXPECT_FALSE(c.get_tree(texts, 2));  // connects again; the server hangs up
  xml_ptr again = c.describe("ifIndex.2");
  ASSERT_TRUE(again);
  EXPECT_GE(s.connections(), 3);
  // The fifth command being "get ifIndex.2" also shows that the client did not send "tree" a
  // second time after the hang-up.
  std::vector<std::string> cmds = s.commands();
  ASSERT_GE(cmds.size(), 5u);
  EXPECT_EQ(cmds[0], "get ifIndex.1");
  EXPECT_EQ(cmds[1], "gettype IF-MIB.ifEntry[2]");
  EXPECT_EQ(cmds[2], "getpaths ifIndex.1");
  EXPECT_EQ(cmds[3], "tree ifTable system");
  EXPECT_EQ(cmds[4], "get ifIndex.2");
}

}  // namespace
