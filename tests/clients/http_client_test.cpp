// The HTTP client over the plain transport, against lighttpd and a small Python peer on loopback.
// Both daemons are started here (local fixture), killed by PID at teardown.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/socket.h"
#include "clients/http_client.h"
#include "clients/http_plain.h"
#include "harness/test_port.h"
#include "harness/test_paths.h"

namespace {

uint16_t free_port() { return kx_test::test_port(); }

bool port_answers(uint16_t port) {
  wsTcpClientFactory f;
  f.host = "127.0.0.1";
  f.port = port;
  return f.Create(2, ws_no_deadline) != nullptr;
}

uint16_t local_port(const wsTcp& s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(s.socket(), reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A child daemon killed by PID at teardown.
struct daemon_proc {
  pid_t pid = -1;
  uint16_t port = 0;
  ~daemon_proc() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The Python peer prints its port on its first line.
void start_peer(daemon_proc& d) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  d.pid = ::fork();
  if (d.pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    std::string script = kx_test::data_path("http_peer.py");
    // Debian's interpreter when present: a version-manager shim on PATH costs seconds per start.
    if (::access("/usr/bin/python3", X_OK) == 0)
      ::execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
    ::execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string line;
  char ch;
  while (::read(fds[0], &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(fds[0]);
  d.port = static_cast<uint16_t>(std::atoi(line.c_str()));
  ASSERT_NE(d.port, 0) << "python peer did not start";
}

// One peer for the whole suite: it keeps no state between requests.
class HttpPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_peer = new daemon_proc;
    start_peer(*shared_peer);
  }
  static void TearDownTestSuite() {
    delete shared_peer;
    shared_peer = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(shared_peer->port, 0);
  }
  static daemon_proc* shared_peer;
  const daemon_proc& peer = *shared_peer;
};
daemon_proc* HttpPeer::shared_peer = nullptr;

std::string text(const MemQ& q) { return q.to_string(); }

TEST_F(HttpPeer, RedirectChainOf32SucceedsAnd33rdAttemptEndsWith7) {
  auto c = http_client_new();
  http_connection* holder = nullptr;
  MemQ answer;
  ASSERT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/redir/32"), 0);
  EXPECT_EQ(text(answer), "end of chain");
  EXPECT_STREQ(c->options.text(HTTP_OPT_FINAL_URL), ("http://127.0.0.1:" + std::to_string(peer.port) + "/redir/0").c_str());
  EXPECT_EQ(c->connections.size(), 1u);  // every hop reused the one kept-alive connection

  EXPECT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/redir/33"), HTTP_E_TOO_MANY);
  EXPECT_EQ(c->options.text(HTTP_OPT_FINAL_URL), nullptr);
  EXPECT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/loop"), HTTP_E_TOO_MANY);
}

TEST_F(HttpPeer, SeeOtherTurnsPostIntoGetFoundKeepsPost) {
  auto c = http_client_new();
  http_connection* holder = nullptr;
  MemQ answer, body;
  body.append("payload");
  ASSERT_EQ(http_client_post(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/see-other", &body), 0);
  EXPECT_EQ(text(answer).substr(0, 10), "GET /echo\n");
  EXPECT_EQ(text(answer).find("payload"), std::string::npos);
  ASSERT_EQ(http_client_post(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/found", &body), 0);
  EXPECT_EQ(text(answer).substr(0, 11), "POST /echo\n");
  EXPECT_NE(text(answer).find("payload"), std::string::npos);
}

TEST_F(HttpPeer, NoFollowEndsWith26AndKeepsBody) {
  auto c = http_client_new();
  typed_value no = tv_from_u32(0);
  http_client_set_option(c.get(), HTTP_OPT_FOLLOW_REDIRECTS, &no);
  http_connection* holder = nullptr;
  MemQ answer;
  EXPECT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/redir/1"), HTTP_E_STATUS);
  EXPECT_EQ(text(answer), "moved");
}

TEST_F(HttpPeer, CookiesComeBackLongestPathFirst) {
  auto c = http_client_new();
  http_connection* holder = nullptr;
  MemQ answer;
  ASSERT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", peer.port, false,
                            "/echo/set?a=1%3B%20Path=/&b=2%3B%20Path=/echo/"),
            0);
  ASSERT_EQ(c->cookies.size(), 2u);
  ASSERT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/echo/x"), 0);
  EXPECT_NE(text(answer).find("Cookie=b=2; $Path=\"/echo/\"; a=1; $Path=\"/\"\n"), std::string::npos) << text(answer);
  ASSERT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/other"), 0);
  EXPECT_NE(text(answer).find("Cookie=a=1; $Path=\"/\"\n"), std::string::npos) << text(answer);
}

TEST_F(HttpPeer, ChunkedBodyIsDecoded) {
  auto c = http_client_new();
  typed_value v11 = tv_from_u32(1);
  http_client_set_option(c.get(), HTTP_OPT_MINOR_VERSION, &v11);
  http_connection* holder = nullptr;
  MemQ answer;
  ASSERT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/chunked"), 0);
  EXPECT_EQ(text(answer), "hello chunked " + std::string(5000, 'x') + " world");
  // The connection stays usable after the trailer.
  ASSERT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/redir/0"), 0);
  EXPECT_EQ(text(answer), "end of chain");
}

TEST_F(HttpPeer, CredentialsStayWithTheirHostAndTraceMasksThem) {
  auto c = http_client_new();
  http_client_set_header(c.get(), "Authorization", "Basic dXNlcjpwdw==");
  MemQ trace;
  typed_value t = tv_from_tagged(HTTP_OPT_TRACE, &trace);
  http_client_set_option(c.get(), HTTP_OPT_TRACE, &t);
  http_connection* holder = nullptr;
  MemQ answer;
  ASSERT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/echo"), 0);
  EXPECT_NE(text(answer).find("Authorization=Basic dXNlcjpwdw==\n"), std::string::npos);
  ASSERT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/cross"), 0);
  EXPECT_NE(text(answer).find("Authorization=-\n"), std::string::npos) << text(answer);
  std::string tr = text(trace);
  EXPECT_NE(tr.find("Authorization: Basic ****\r\n"), std::string::npos);
  EXPECT_EQ(tr.find("dXNlcjpwdw"), std::string::npos);
  EXPECT_NE(tr.find("GET /echo HTTP/1.0\r\n"), std::string::npos);
  EXPECT_NE(tr.find("<recv>"), std::string::npos);
  EXPECT_NE(tr.find("-------------\r\n"), std::string::npos);
}

TEST_F(HttpPeer, PutCarriesItsBodyAndDeleteNone) {
  auto c = http_client_new();
  http_connection* holder = nullptr;
  MemQ answer, trace, body;
  typed_value t = tv_from_tagged(HTTP_OPT_TRACE, &trace);
  http_client_set_option(c.get(), HTTP_OPT_TRACE, &t);
  body.append("{\"a\":1}");
  ASSERT_EQ(http_client_put(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/echo?action=start", &body), 0);
  EXPECT_EQ(text(answer).rfind("PUT /echo?action=start\n", 0), 0u) << text(answer);
  EXPECT_NE(text(answer).find("{\"a\":1}"), std::string::npos) << text(answer);
  EXPECT_NE(text(trace).find("Content-Length: 7\r\n"), std::string::npos) << text(trace);
  // Without a body PUT still says its length; DELETE sends none.
  ASSERT_EQ(http_client_put(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/echo", nullptr), 0);
  EXPECT_EQ(text(answer).rfind("PUT /echo\n", 0), 0u) << text(answer);
  trace.free_blocks();
  ASSERT_EQ(http_client_delete(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/echo"), 0);
  EXPECT_EQ(text(answer).rfind("DELETE /echo\n", 0), 0u) << text(answer);
  const std::string request_head = text(trace).substr(0, text(trace).find("\r\n\r\n"));
  EXPECT_EQ(request_head.rfind("DELETE /echo HTTP/1.", 0), 0u) << text(trace);
  EXPECT_EQ(request_head.find("Content-Length"), std::string::npos) << text(trace);
}

TEST(HttpRedirect, LocationResolution) {
  struct Case {
    const char* location;
    const char* host;
    uint16_t port;
    bool secure;
    const char* path;
  } cases[] = {
      {"b.html", "h", 8080, false, "/a/b.html"},
      {"", "h", 8080, false, "/"},
      {"/x/y?z", "h", 8080, false, "/x/y?z"},
      {"HTTPS://other.test", "other.test", 443, true, "/"},
      {"http://other.test:81/p", "other.test", 81, false, "/p"},
      {"https://o.test/q", "o.test", 443, true, "/q"},
  };
  for (const auto& k : cases) {
    std::string host = "h", path = "/a/c.html?x=1/y";
    uint16_t port = 8080;
    bool secure = false;
    http_resolve_location(k.location, host, port, secure, path);
    EXPECT_EQ(host, k.host) << k.location;
    EXPECT_EQ(port, k.port) << k.location;
    EXPECT_EQ(secure, k.secure) << k.location;
    EXPECT_EQ(path, k.path) << k.location;
  }
}

TEST_F(HttpPeer, HeaderTreesOrderAndSuppression) {
  auto c = http_client_new();
  http_client_set_header(c.get(), "X-Test", "client");
  http_client_set_header(c.get(), "Host", nullptr);  // claimed without value: no Host line at all
  http_connection* holder = nullptr;
  MemQ answer, trace;
  typed_value t = tv_from_tagged(HTTP_OPT_TRACE, &trace);
  http_client_set_option(c.get(), HTTP_OPT_TRACE, &t);
  ASSERT_EQ(http_cookie_store(c.get(), "stored=1", "127.0.0.1", "/"), true);
  xml_ptr extra(xml_new());
  xml_obj* h = xml_add_new_child(extra.get(), "header");
  xml_add_value(h, "name", "Cookie");
  xml_add_value(h, "value", "given=2");
  h = xml_add_new_child(extra.get(), "header");
  xml_add_value(h, "name", "x-test");
  xml_add_value(h, "value", "extra");
  MemQ body;
  ASSERT_EQ(http_client_post(c.get(), &holder, &answer, "127.0.0.1", peer.port, false, "/echo", &body, extra.get()), 0);
  EXPECT_NE(text(answer).find("Cookie=given=2\n"), std::string::npos) << text(answer);
  EXPECT_NE(text(answer).find("X-Test=extra\n"), std::string::npos) << text(answer);
  EXPECT_EQ(text(trace).find("Host:"), std::string::npos);
  EXPECT_NE(text(trace).find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_NE(text(trace).find("Cookie: ****\r\n"), std::string::npos);
}

TEST(HttpHeaders, CrLfAndEmptyNamesAreRefused) {
  auto c = http_client_new();
  EXPECT_FALSE(http_client_set_header(c.get(), "X-A", "v\r\nInjected: 1"));
  EXPECT_FALSE(http_client_set_header(c.get(), "X\nB", "v"));
  EXPECT_FALSE(http_client_set_header(c.get(), "", "v"));
  EXPECT_TRUE(http_client_set_header(c.get(), "x-a", "ok"));
  EXPECT_TRUE(http_client_set_header(c.get(), "X-A", "second"));
  EXPECT_EQ(xml_count_elements(c->headers.get(), "header"), 1u);
}

TEST(HttpOptions, NumbersTextsAndRemoval) {
  option_list o;
  typed_value d = tv_from_double(2.46);
  o.set(1, &d);
  EXPECT_EQ(o.number(1, 0), 3);
  d = tv_from_double(2.45);
  o.set(1, &d);
  EXPECT_EQ(o.number(1, 0), 2);
  std::string s = "proxy:8080";
  typed_value t = tv_from_text(s.c_str());
  o.set(10, &t);
  s = "changed";  // the list keeps its own copy
  EXPECT_STREQ(o.text(10), "proxy:8080");
  EXPECT_EQ(o.number(10, 5), 0);
  EXPECT_TRUE(o.flag(10, false));
  option_list copy = o.copy_without({1});
  EXPECT_EQ(copy.find(1), nullptr);
  EXPECT_STREQ(copy.text(10), "proxy:8080");
  o.set(10, nullptr);
  EXPECT_EQ(o.find(10), nullptr);
}

TEST(HttpPlain, HeadRepairAndMalformedStatus) {
  wsTcpServerFactory srv;
  ASSERT_TRUE(srv.open(htonl(INADDR_LOOPBACK), 0));
  uint16_t port = srv.local_port();
  srv.AcceptSocket(0);  // the factory listens from its first accept: listen before the client connects
  std::thread t([&] {
    for (const char* reply : {"HTTP/1.0 200 OK\nContent-Type: text/plain\n\nbare body", "garbage\r\n\r\n"}) {
      auto s = srv.Accept(ws_no_deadline, 5000);
      if (!s) return;
      while (s->recv_queue.find("\r\n\r\n", 4) < 0 && s->Receive(-1) >= 0) {
      }
      s->send_queue.append_str(reply);
      s->Send(-1);
    }
  });
  auto c = http_client_new();
  MemQ trace;
  typed_value tv = tv_from_tagged(HTTP_OPT_TRACE, &trace);
  http_client_set_option(c.get(), HTTP_OPT_TRACE, &tv);
  http_connection* holder = nullptr;
  MemQ answer;
  EXPECT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", port, false, "/a b"), 0);
  EXPECT_EQ(text(answer), "bare body");
  EXPECT_NE(text(trace).find("GET /a%20b HTTP/1.0\r\n"), std::string::npos);
  EXPECT_NE(text(trace).find(">> ASSUMING IMPROPER HTTP HEADER (REWROTE HEADER)\r\n-------------\r\n"),
            std::string::npos);
  EXPECT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", port, false, "/"), HTTP_E_MALFORMED);
  t.join();
}

// The transcript lines of head failures: peer closed, time-out, head too large.
TEST(HttpPlain, HeadFailureTranscripts) {
  struct Case {
    const char* reply;
    int64_t idle;      // option 2
    int64_t max_head;  // option 1
    int result;
    const char* trace;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nX: y", 300, 1048576, HTTP_E_LOST,
       ">> DISCONNECTED() = TRUE\r\n>> RECEIVED DATA FOLLOWS\r\n-------------\r\nHTTP/1.0 200 OK\r\nX: y-------------\r\n"},
      {"HTTP/1.0 200 OK\r\nX: y", 1, 1048576, HTTP_E_TIMEOUT,
       ">> TIMEOUT() = TRUE\r\n>> RECEIVED DATA FOLLOWS\r\n-------------\r\nHTTP/1.0 200 OK\r\nX: y-------------\r\n"},
      {"HTTP/1.0 200 OK\r\nX: yyyyyyyyyyyyyyyyyyyyyyyyyyyyyy", 300, 16, HTTP_E_TOO_LARGE,
       ">> TOOMUCH() = TRUE\r\n>> RECEIVED DATA OMITTED\r\n-------------\r\n"},
  };
  for (const auto& k : cases) {
    wsTcpServerFactory srv;
    ASSERT_TRUE(srv.open(htonl(INADDR_LOOPBACK), 0));
    uint16_t port = srv.local_port();
    srv.AcceptSocket(0);  // listen before the client connects
    std::thread t([&] {
      auto s = srv.Accept(ws_no_deadline, 5000);
      if (!s) return;
      while (s->recv_queue.find("\r\n\r\n", 4) < 0 && s->Receive(-1) >= 0) {
      }
      s->send_queue.append_str(k.reply);
      s->Send(-1);
      if (k.result == HTTP_E_TIMEOUT) s->Receive(-1);  // hold the connection until the client gives up
    });
    auto c = http_client_new();
    MemQ trace;
    typed_value tv = tv_from_tagged(HTTP_OPT_TRACE, &trace);
    http_client_set_option(c.get(), HTTP_OPT_TRACE, &tv);
    typed_value idle = tv_from_i64(k.idle), max_head = tv_from_i64(k.max_head);
    http_client_set_option(c.get(), HTTP_OPT_IDLE_TIMEOUT, &idle);
    http_client_set_option(c.get(), HTTP_OPT_MAX_HEAD, &max_head);
    http_connection* holder = nullptr;
    MemQ answer;
    EXPECT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", port, false, "/"), k.result);
    std::string tr = text(trace);
    EXPECT_NE(tr.find(k.trace), std::string::npos) << tr;
    c.reset();  // closes the client's socket, which ends the peer's wait
    t.join();
  }
}

// lighttpd on loopback serving a temp folder.
class Lighttpd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/sbin/lighttpd", X_OK) != 0) GTEST_SKIP() << "lighttpd not installed";
    char tmpl[] = "/tmp/kx-lighttpd-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::filesystem::create_directory(dir + "/www");
    std::ofstream(dir + "/www/index.txt") << std::string(100000, 'k');
    d.port = free_port();
    std::ofstream(dir + "/conf") << "server.document-root = \"" << dir << "/www\"\n"
                                 << "server.bind = \"127.0.0.1\"\nserver.port = " << d.port << "\n"
                                 << "server.errorlog = \"" << dir << "/error.log\"\n"
                                 << "server.modules = ()\nserver.max-keep-alive-requests = 100\n";
    d.pid = ::fork();
    if (d.pid == 0) {
      ::execl("/usr/sbin/lighttpd", "lighttpd", "-D", "-f", (dir + "/conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !port_answers(d.port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(port_answers(d.port)) << "lighttpd did not start";
  }
  void TearDown() override {
    if (d.pid > 0) {
      ::kill(d.pid, SIGTERM);
      ::waitpid(d.pid, nullptr, 0);
      d.pid = -1;
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string dir;
  daemon_proc d;
};

TEST_F(Lighttpd, GetHeadPostAndKeepAlive) {
  auto c = http_client_new();
  http_connection* holder = nullptr;
  MemQ answer;
  ASSERT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", d.port, false, "/index.txt"), 0);
  EXPECT_EQ(answer.count(), 100000u);
  EXPECT_EQ(holder->options.number(HTTP_OPT_STATUS, 0), 200);
  EXPECT_STREQ(http_response_header(holder, "content-length"), "100000");
  ASSERT_NE(holder->socket, nullptr);
  uint16_t first = local_port(*holder->socket);

  MemQ head_answer;
  ASSERT_EQ(http_client_head(c.get(), &holder, &head_answer, "127.0.0.1", d.port, false, "/index.txt"), 0);
  EXPECT_EQ(head_answer.count(), 0u);
  ASSERT_NE(holder->socket, nullptr);
  EXPECT_EQ(local_port(*holder->socket), first);  // the kept-alive socket carried the second request

  ASSERT_EQ(http_client_get(c.get(), &holder, &answer, "127.0.0.1", d.port, false, "/missing"), HTTP_E_STATUS);
  EXPECT_EQ(holder->options.number(HTTP_OPT_STATUS, 0), 404);

  MemQ body;
  body.append("x=1");
  int rc = http_client_post(c.get(), &holder, &answer, "127.0.0.1", d.port, false, "/index.txt", &body);
  // lighttpd answers a POST to a static file without a handler; status and body still arrive.
  EXPECT_TRUE(rc == 0 || rc == HTTP_E_STATUS) << rc;
  EXPECT_NE(holder->options.number(HTTP_OPT_STATUS, 0), 0);
}

}  // namespace
