// The web server in this process: a listener pass on loopback ports (plain and TLS) over a
// temporary installation folder with the real resource chain, fetched over raw sockets; the
// request loop with a test chain for bodies and their limits; hostile clients.
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "base/http_digest.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/swmrg.h"
#include "base/threadpool.h"
#include "clients/tls_server_credentials.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/record_factory.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "harness/log_tap.h"
#include "harness/temp_folder.h"
#include "platform/event.h"
#include "platform/file.h"
#include "web/server/digest_auth.h"
#include "web/server/signin_throttle.h"
#include "web/server/refusal_report.h"
#include "web/server/static_files.h"
#include "web/server/host_check.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_registry.h"
#include "web/server/http_request.h"
#include "web/server/web_connections.h"
#include "web/server/web_listener.h"
#include "web/server/webresource.h"
#include "web/server/web_session.h"
#include "web/server/webresource_startup.h"
#include "web/pages/login/login_form.h"
#include "web/pages/login/login_page.h"
#include "web/server/cgi_dispatch.h"
#include "web/server/report_files.h"
#include "web/soap/soap_endpoint.h"
#include "tests/web/web_test_support.h"
#include "harness/test_paths.h"
#include "tests/web/server/test_tls_pair.h"

using webtest::body_of;
using webtest::head_field;
using webtest::socket_pair;
using webtest::status_line;

namespace {

std::vector<address_range> g_ranges;
// Set by the listener's thread, read by the tests'.
std::atomic<uint16_t> g_plain_port{0}, g_tls_port{0};

int bind_loopback(uint16_t& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, web_listen_backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return -1;
  }
  port = ntohs(a.sin_port);
  return s;
}

std::atomic<int> g_traps{0};
std::string g_trap_data, g_trap_sender;
uint16_t g_trap_port = 0;

void count_trap(void* block) {
  const auto* b = static_cast<const web_datagram_block*>(block);
  sockaddr_in from{};
  std::memcpy(&from, b->sender, sizeof from);
  char ip[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
  g_trap_sender = ip;
  g_trap_data.assign(reinterpret_cast<const char*>(b + 1), b->data_length);
  ++g_traps;
}

unsigned test_setup(const xml_obj*, MemQ&, web_binding_set& set) {
  for (int kind : {web_kind_http, web_kind_https}) {
    auto b = std::make_unique<web_binding>();
    b->kind = kind;
    uint16_t port = 0;
    b->socket = bind_loopback(port);
    (kind == web_kind_http ? g_plain_port : g_tls_port) = port;
    set.bindings.push_back(std::move(b));
  }
  auto t = std::make_unique<web_binding>();
  t->kind = web_kind_trap;
  t->datagram = count_trap;
  t->socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(t->socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(t->socket, reinterpret_cast<sockaddr*>(&a), &len);
  g_trap_port = ntohs(a.sin_port);
  set.bindings.push_back(std::move(t));
  set.ranges = g_ranges;
  set.ranges_loaded = true;
  return 0;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

int connect_to(uint16_t port, const char* from = nullptr) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    sockaddr_in b{};
    b.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &b.sin_addr);
    ::bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

void send_all(int s, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::send(s, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += size_t(n);
  }
}

// One exchange on a new connection; the reply as read until the server closes (or 2 s of quiet).
std::string exchange(const std::string& request, int ms = 3000) {
  const int s = connect_to(g_plain_port);
  if (s < 0) return "(no connection)";
  send_all(s, request);
  std::string out = socket_pair::read_fd(s, ms);
  ::close(s);
  return out;
}

// A whole reply head and its Content-Length body from a connection kept open, each read waiting up
// to wait_ms.
std::string read_one_reply(int s, int wait_ms = 3000) {
  std::string got;
  char buf[8192];
  for (;;) {
    const size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t want = end + 4 + std::stoul(head_field(got, "Content-Length"));
      if (got.size() >= want) return got;
    }
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return got;
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, size_t(n));
  }
}

std::string gunzip_with_python(const std::string& dir, const std::string& body) {
  const std::string in = dir + "/body.gz", out = dir + "/body.plain";
  std::ofstream(in, std::ios::binary) << body;
  const std::string cmd = "/usr/bin/python3 -c 'import gzip,sys; open(sys.argv[2],\"wb\").write(gzip.decompress("
                          "open(sys.argv[1],\"rb\").read()))' " + in + " " + out;
  if (std::system(cmd.c_str()) != 0) return "(python refused)";
  return slurp(out);
}

class WebServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new kx_test::temp_folder;
    dir_ = tmp_->path;
    std::filesystem::copy(kx_test::source_path("web/files"), dir_, std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(dir_ + "/wwwroot/cfg/css");
    std::ofstream(dir_ + "/wwwroot/cfg/css/a.css") << "body { color: black; }\n";
    std::ofstream(dir_ + "/wwwroot/page.htm") << "<p>page</p>\n";
    {
      std::ofstream big(dir_ + "/internal/js/big.js", std::ios::binary);
      big << std::string(size_t(http_gzip_limit), 'x');
    }
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ASSERT_EQ(webtest::install_tls_pair(dir_), "");
    static bool built = false;
    if (!built) webresource_chain_build(webresource_chain_get());
    built = true;
    web_listener_hooks_get().setup = test_setup;
    start({{0, 0xFFFFFFFFu, 0}});
  }
  static void TearDownTestSuite() {
    stop();
    tls_server_credentials().release();
    std::filesystem::current_path(old_cwd_);
    delete tmp_;
  }
  // A pass with these ranges.
  static void start(std::vector<address_range> ranges) {
    g_ranges = std::move(ranges);
    g_plain_port = 0;
    g_tls_port = 0;
    reload_ = platform::event::create(true, false).release();
    pool_ = new kx::ThreadpoolDynamic;
    pool_->start();
    thread_ = new std::thread([] { web_listener::run(*pool_, reload_, nullptr); });
    for (int i = 0; i < 500 && (!g_plain_port || !g_tls_port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  static void stop() {
    reload_->set();
    thread_->join();
    pool_->shutdown(10000);
    delete thread_;
    delete pool_;
    delete reload_;
  }

  static kx_test::temp_folder* tmp_;
  static std::string dir_;
  static std::filesystem::path old_cwd_;
  static platform::event* reload_;
  static kx::ThreadpoolDynamic* pool_;
  static std::thread* thread_;
};
kx_test::temp_folder* WebServer::tmp_;
std::string WebServer::dir_;
std::filesystem::path WebServer::old_cwd_;
platform::event* WebServer::reload_;
kx::ThreadpoolDynamic* WebServer::pool_;
std::thread* WebServer::thread_;

}  // namespace

TEST_F(WebServer, ServesTheStaticResources) {
  const std::string index = slurp("wwwroot/index.htm");
  const std::string e404 = slurp("internal/error_404.htm");
  const std::string e403 = slurp("internal/error_403.htm");
  struct Case {
    std::string request;
    const char* status;
    const char* type;    // Content-Type, "(none)" when absent
    std::string body;
    const char* encoding;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 ok", "text/html", index, "(none)"},
      {"HEAD / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 ok", "text/html", "", "(none)"},
      // "/" is matched exactly; with a query it reaches the web root map, whose folder is no file.
      {"GET /?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Object not found", "text/html", e404, "(none)"},
      {"GET /missing.htm HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Object not found", "text/html", e404, "(none)"},
      {"HEAD /missing.htm HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Object not found", "(none)", "", "(none)"},
      {"GET /page.htm?a=1#b HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 ok", "text/html", "<p>page</p>\n", "(none)"},
      {"GET /JS/kx.js?v=2 HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 ok", "application/x-javascript",
       slurp("internal/js/kx.js"), "(none)"},
      {"GET /help/index.htm HTTP/1.1\r\nHost: a\r\nAccept-Encoding: gzip\r\n\r\n", "HTTP/1.1 200 ok", "text/html",
       slurp("internal/help/index.htm"), "(none)"},
      {"GET /cfg/css/a.css HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 ok", "text/css", "body { color: black; }\n", "(none)"},
      {"GET /js//kx.js HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 ok", "application/x-javascript", slurp("internal/js/kx.js"),
       "(none)"},
      {"GET /../x HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 403 Access Forbidden", "text/html", e403, "(none)"},
      {"GET /%2e%2e/x HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 403 Access Forbidden", "text/html", e403, "(none)"},
      {"GET /js/%2e%2e/config.xml HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Object not found", "text/html", e404,
       "(none)"},
      {"GET /wwwroot HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Object not found", "text/html", e404, "(none)"},
      {"PUT / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.0 405 Method Not Allowed", "(none)", "", "(none)"},
      {"OPTIONS / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.0 405 Method Not Allowed", "(none)", "", "(none)"},
      // No resource takes a POST here: the bodiless HTTP/1.0 404.
      {"POST /page.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.0 404 Object not found", "(none)", "",
       "(none)"},
      {"HEAD /cfg/cgi HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Object not found", "(none)", "", "(none)"},
  };
  for (const auto& c : cases) {
    const std::string reply = exchange(c.request);
    SCOPED_TRACE(c.request);
    EXPECT_EQ(status_line(reply), c.status);
    EXPECT_EQ(head_field(reply, "Content-Type"), c.type);
    EXPECT_EQ(body_of(reply), c.body);
    EXPECT_EQ(head_field(reply, "Content-Encoding"), c.encoding);
    if (reply.starts_with("HTTP/1.1")) {
      EXPECT_EQ(head_field(reply, "Server"), "Kestrix 11.2");
      EXPECT_EQ(head_field(reply, "X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(head_field(reply, "X-Frame-Options"), "SAMEORIGIN");
      EXPECT_EQ(head_field(reply, "Connection"), "Keep-Alive") << "HTTP/1.1 persists";
    }
    EXPECT_NE(head_field(reply, "Date"), "(none)");
    EXPECT_NE(head_field(reply, "Content-Length"), "(none)");
    // HTTP requires a 405 to name the methods taken.
    EXPECT_EQ(head_field(reply, "Allow"), std::string_view(c.status).ends_with(" 405 Method Not Allowed")
                                              ? "GET, HEAD, POST"
                                              : "(none)");
  }
}

// A web-root file replaced between two requests: each reply's length, time and bytes are the file's
// as it is when that reply is made.
TEST_F(WebServer, AReplacedFileIsServedAsItIsNow) {
  const std::string path = dir_ + "/wwwroot/changing.htm";
  const std::string contents[] = {"first\n", "the second, longer\n", ""};
  uint64_t when = 130000000000000000ull;
  for (const auto& text : contents) {
    SCOPED_TRACE(text);
    std::ofstream(path + ".new", std::ios::binary) << text;
    when += 20000000;
    const int fd = platform::file_open(path + ".new", 2, 0, 0);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::file_set_write_time(fd, when));
    platform::file_close(fd);
    ASSERT_TRUE(platform::move_file_replace(path + ".new", path));
    platform::file_info info;
    const int check = platform::file_open(path, 1, 1, 0);
    ASSERT_TRUE(platform::file_get_info(check, info));
    platform::file_close(check);
    const std::string reply = exchange("GET /changing.htm HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 ok");
    EXPECT_EQ(head_field(reply, "Content-Length"), std::to_string(text.size()));
    EXPECT_EQ(body_of(reply), text);
    EXPECT_EQ(head_field(reply, "Last-Modified"), http_format_date(info.last_write_time));
    char etag[24];
    std::snprintf(etag, sizeof etag, "%llx", static_cast<unsigned long long>(info.last_write_time));
    EXPECT_EQ(head_field(reply, "ETag"), etag);
    const std::string same =
        exchange("GET /changing.htm HTTP/1.1\r\nHost: a\r\nIf-Modified-Since: " + http_format_date(when) + "\r\n\r\n");
    EXPECT_EQ(status_line(same), "HTTP/1.1 304 Not Modified");
    const std::string older = exchange("HEAD /changing.htm HTTP/1.1\r\nHost: a\r\nIf-Modified-Since: " +
                                       http_format_date(when - 20000000) + "\r\n\r\n");
    EXPECT_EQ(status_line(older), "HTTP/1.1 200 ok");
    EXPECT_EQ(head_field(older, "Content-Length"), std::to_string(text.size()));
    EXPECT_EQ(body_of(older), "");
  }
  platform::delete_file(path);
}

// A file changed in every way between requests on one kept connection (so the same thread serves
// it again): each reply is the file as it is then, whether it was rewritten in place, given its old
// write time back, deleted, made anew, turned into a folder or a link; and so is each compressed
// reply of a folder whose files go out compressed.
TEST_F(WebServer, AFileChangedBetweenKeptRequestsIsServedAsItIsNow) {
  namespace fs = std::filesystem;
  struct Folder {
    const char* path;
    const char* uri;
    const char* sibling;  // a file beside it that a link may name
    bool gzip;
  } folders[] = {{"wwwroot/kept.htm", "/kept.htm", "page.htm", false},
                 {"internal/js/kept.js", "/js/kept.js", "kx.js", true}};
  for (const Folder& folder : folders) {
    SCOPED_TRACE(folder.uri);
    const std::string path = folder.path;
    auto rewrite = [&](const std::string& text) {  // the same file, truncated and written again
      std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc) << text;
    };
    auto set_time = [&](uint64_t when) {
      const int fd = platform::file_open(path, 2, 0, 0);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(platform::file_set_write_time(fd, when));
      platform::file_close(fd);
    };
    const std::string sibling = fs::path(path).parent_path().string() + "/" + folder.sibling;
    const std::string before = slurp(sibling);
    struct Step {
      const char* what;
      std::function<void()> change;
      bool found;
    } steps[] = {
        {"made", [&] { std::ofstream(path, std::ios::binary) << "one\n"; set_time(130000000000000000ull); }, true},
        {"rewritten longer", [&] { rewrite("two, longer\n"); }, true},
        {"rewritten, same length and time", [&] { rewrite("TWO, LONGER\n"); set_time(130000000000000000ull); }, true},
        {"rewritten again, same length and time", [&] { rewrite("two, longer\n"); set_time(130000000000000000ull); }, true},
        {"deleted", [&] { fs::remove(path); }, false},
        {"made anew", [&] { std::ofstream(path, std::ios::binary) << "three\n"; }, true},
        {"a folder", [&] { fs::remove(path); fs::create_directory(path); }, false},
        {"a link", [&] { fs::remove(path); fs::create_symlink(folder.sibling, path); }, true},
        {"a file again, empty", [&] { fs::remove(path); std::ofstream(path, std::ios::binary); }, true},
    };
    const int s = connect_to(g_plain_port);
    ASSERT_GE(s, 0);
    const std::string request =
        std::string("GET ") + folder.uri + " HTTP/1.1\r\nHost: a\r\n" + (folder.gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      step.change();
      for (int i = 0; i < 3; ++i) {
        send_all(s, request);
        const std::string reply = read_one_reply(s);
        if (!step.found) {
          EXPECT_EQ(status_line(reply), "HTTP/1.1 404 Object not found");
          continue;
        }
        const std::string now = slurp(path);
        platform::file_info info;
        const int check = platform::file_open(path, 1, 1, 0);
        ASSERT_GE(check, 0);
        ASSERT_TRUE(platform::file_get_info(check, info));
        platform::file_close(check);
        EXPECT_EQ(status_line(reply), "HTTP/1.1 200 ok");
        const std::string body = body_of(reply);
        EXPECT_EQ(head_field(reply, "Content-Length"), std::to_string(body.size()));
        if (folder.gzip) {
          EXPECT_EQ(head_field(reply, "Content-Encoding"), "gzip");
          EXPECT_EQ(gunzip_with_python(dir_, body), now);
        } else {
          EXPECT_EQ(body, now);
        }
        EXPECT_EQ(head_field(reply, "Last-Modified"), http_format_date(info.last_write_time));
      }
    }
    EXPECT_EQ(slurp(sibling), before);
    ::close(s);
    fs::remove(path);
  }
}

// Every stylesheet and script the shipped templates link is a shipped file the server gives out;
// override.css is left to the service's start-up, which makes it empty when it is missing.
TEST_F(WebServer, EveryFileTheTemplatesLinkIsServed) {
  std::set<std::string> linked;
  for (const auto& e : std::filesystem::directory_iterator(kx_test::source_path("web/templates"))) {
    if (e.path().extension() != ".t") continue;
    const std::string text = slurp(e.path().string());
    for (const char* attr : {"href=\"/", "src=\"/"})
      for (size_t at = text.find(attr); at != std::string::npos; at = text.find(attr, at + 1)) {
        const size_t from = at + std::strlen(attr) - 1;
        const std::string path = text.substr(from, text.find_first_of("\"?#<", from) - from);
        if ((path.ends_with(".css") || path.ends_with(".js")) && path != "/cfg/override.css") linked.insert(path);
      }
  }
  EXPECT_TRUE(linked.contains("/cfg/css/main.css"));
  EXPECT_GE(linked.size(), 5u);
  for (const std::string& path : linked) {
    SCOPED_TRACE(path);
    const std::string reply = exchange("GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 ok");
    EXPECT_EQ(head_field(reply, "Content-Type"), path.ends_with(".css") ? "text/css" : "application/x-javascript");
    EXPECT_GT(body_of(reply).size(), 100u);
  }
}

// The pictures and pages that the programs' own code, the templates, the scripts, the style sheets
// and the shipped pages name (state pictures, the group block's device picture, the warning pages
// the dispatcher redirects to, the favicon browsers ask for) are shipped: each literal web path is
// answered 200 over the shipped files, and each help page of the configuration program exists in
// the installation.

TEST_F(WebServer, EveryFileTheProgramsNameIsShipped) {
  std::set<std::string> served, installed;
  for (const char* folder : {"reporting", "web", "service", "configtool"})
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(kx_test::source_dir()) + "/" + folder)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string text = slurp(e.path().string());
      for (size_t at = text.find("\"/"); at != std::string::npos; at = text.find("\"/", at + 1)) {
        const size_t end = text.find('"', at + 1);
        if (end == std::string::npos) break;
        std::string path = text.substr(at + 1, end - at - 1);
        path = path.substr(0, path.find_first_of("?#"));
        // The sign-in pages are routes of their own, not files.
        if (path == "/login.htm" || path == "/login_form.htm") continue;
        if (path.find_first_of(" \\%{}") != std::string::npos || path.find("..") != std::string::npos) continue;
        static const char* kinds[] = {".png", ".gif", ".ico", ".htm"};
        if (std::none_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return path.ends_with(k); })) continue;
        (path.starts_with("/internal/") ? installed : served).insert(path);
      }
    }
  // The pictures and pages the templates, scripts, style sheets and shipped pages name.
  auto gather = [&](const std::string& text) {
    for (const char* lead : {"src=\"/", "href=\"/", "url(/", "url(\"/", "src = \"/", "href = \"/"})
      for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
        const size_t from = at + std::strlen(lead) - 1;
        std::string path = text.substr(from, text.find_first_of("\"')?# <", from) - from);
        if (path.find_first_of("%{}\\") != std::string::npos || path.find("..") != std::string::npos) continue;
        static const char* kinds[] = {".png", ".gif", ".ico", ".htm", ".jpg"};
        if (std::none_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return path.ends_with(k); })) continue;
        if (path == "/login.htm" || path == "/login_form.htm") continue;
        (path.starts_with("/internal/") ? installed : served).insert(path);
      }
  };
  for (const char* folder : {"web/templates", "web/files"})
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(kx_test::source_dir()) + "/" + folder)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".t" || ext == ".js" || ext == ".css" || ext == ".htm") gather(slurp(e.path().string()));
    }
  for (const char* must : {"/cfg/v8/icon_led_green.png", "/icons/StatusIcons/icon_device.gif", "/windowwarn.htm",
                           "/cfg/v8/state_maintenance.png", "/cfg/v8/mark.png"})
    EXPECT_TRUE(served.contains(must)) << must;

  EXPECT_TRUE(installed.contains("/internal/help/kxMonAG_Config_AboutConfiguration.htm"));
  served.insert("/favicon.ico");
  for (const std::string& path : served) {
    SCOPED_TRACE(path);
    const std::string reply = exchange("GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 ok");
    EXPECT_GT(body_of(reply).size(), 40u);
  }
  for (const std::string& path : installed) EXPECT_TRUE(std::filesystem::is_regular_file(dir_ + path)) << path;
}

TEST_F(WebServer, GzipCacheHeadersAndConditionalRequests) {
  const std::string script = slurp("internal/js/kx.js");
  const std::string reply = exchange("GET /js/kx.js HTTP/1.1\r\nHost: a\r\nAccept-Encoding: gzip, deflate\r\n\r\n");
  ASSERT_EQ(status_line(reply), "HTTP/1.1 200 ok");
  EXPECT_EQ(head_field(reply, "Content-Encoding"), "gzip");
  EXPECT_EQ(head_field(reply, "Content-Type"), "application/x-javascript");
  const std::string body = body_of(reply);
  EXPECT_EQ(head_field(reply, "Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(gunzip_with_python(dir_, body), script);
  // ETag: the last write time in lowercase hex; Expires ten days ahead.
  platform::file_info info;
  const int fd = platform::file_open(".\\internal\\js\\kx.js", 1, 1, 0);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(platform::file_get_info(fd, info));
  platform::file_close(fd);
  char etag[24];
  std::snprintf(etag, sizeof etag, "%llx", static_cast<unsigned long long>(info.last_write_time));
  EXPECT_EQ(head_field(reply, "ETag"), etag);
  const std::string last_modified = head_field(reply, "Last-Modified");
  EXPECT_EQ(last_modified, http_format_date(info.last_write_time));
  uint64_t expires = 0, date = 0;
  ASSERT_TRUE(http_parse_date(head_field(reply, "Expires").c_str(), expires));
  ASSERT_TRUE(http_parse_date(head_field(reply, "Date").c_str(), date));
  EXPECT_NEAR(double(expires - date) / 1e7, 864000.0, 2.0);

  const std::string head = exchange("HEAD /js/kx.js HTTP/1.1\r\nHost: a\r\nAccept-Encoding: gzip\r\n\r\n");
  EXPECT_EQ(head_field(head, "Content-Length"), std::to_string(script.size()));
  EXPECT_EQ(head_field(head, "Content-Encoding"), "(none)");
  EXPECT_EQ(body_of(head), "");

  const std::string same = exchange("GET /js/kx.js HTTP/1.1\r\nHost: a\r\nIf-Modified-Since: " + last_modified + "\r\n\r\n");
  EXPECT_EQ(status_line(same), "HTTP/1.1 304 Not Modified");
  EXPECT_NE(head_field(same, "Expires"), "(none)");
  EXPECT_EQ(head_field(same, "ETag"), "(none)");
  EXPECT_EQ(head_field(same, "Content-Type"), "(none)");
  EXPECT_EQ(head_field(same, "Content-Length"), "0");
  uint64_t lm = 0;
  ASSERT_TRUE(http_parse_date(last_modified.c_str(), lm));
  const std::string earlier =
      exchange("GET /js/kx.js HTTP/1.1\r\nHost: a\r\nIf-Modified-Since: " + http_format_date(lm - 10000000) + "\r\n\r\n");
  EXPECT_EQ(status_line(earlier), "HTTP/1.1 200 ok");

  // A file of exactly 8 MiB goes uncompressed even with gzip accepted.
  // Read to its Content-Length: a loaded machine can pause the 8 MiB longer than an idle gap.
  const int bs = connect_to(g_plain_port);
  ASSERT_GE(bs, 0);
  send_all(bs, "GET /js/big.js HTTP/1.1\r\nHost: a\r\nAccept-Encoding: gzip\r\n\r\n");
  const std::string big = read_one_reply(bs);
  ::close(bs);
  EXPECT_EQ(head_field(big, "Content-Encoding"), "(none)");
  EXPECT_EQ(head_field(big, "Content-Length"), std::to_string(http_gzip_limit));
  EXPECT_EQ(body_of(big).size(), size_t(http_gzip_limit));
}

TEST_F(WebServer, HttpOneOneConnectionsPersistUnlessClosed) {
  struct Case {
    const char* protocol;
    const char* connection_field;
    bool kept;
  } cases[] = {{"HTTP/1.1", "Connection: keep-alive\r\n", true}, {"HTTP/1.1", "Connection: Keep-Alive, TE\r\n", true},
               {"HTTP/1.1", "", true},  {"HTTP/1.1", "Connection: close\r\n", false},
               {"HTTP/1.1", "Connection: TE, Close\r\n", false}, {"HTTP/1.0", "", false},
               {"HTTP/1.0", "Connection: keep-alive\r\n", true}, {"HTTP/1.0", "Connection: keep\r\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " " + c.connection_field);
    const int s = connect_to(g_plain_port);
    ASSERT_GE(s, 0);
    const std::string request = std::string("GET /page.htm ") + c.protocol + "\r\nHost: a\r\n" + c.connection_field + "\r\n";
    send_all(s, request);
    const std::string first = read_one_reply(s);
    EXPECT_EQ(status_line(first), "HTTP/1.1 200 ok");
    EXPECT_EQ(head_field(first, "Connection"), c.kept ? "Keep-Alive" : "close");
    // Two requests in one send (pipelined) on the kept connection: both answered in order.
    send_all(s, request + "GET /missing " + c.protocol + "\r\nHost: a\r\n\r\n");
    const std::string rest = socket_pair::read_fd(s, 1500);
    if (c.kept) {
      EXPECT_EQ(status_line(rest), "HTTP/1.1 200 ok");
      EXPECT_NE(rest.find("HTTP/1.1 404 Object not found"), std::string::npos);
    } else {
      EXPECT_EQ(rest, "");
    }
    ::close(s);
  }
}

// The server's end of a connection of this process's client `s` (both ends are in this process):
// the descriptor whose addresses are those of `s` the other way round; -1 when none is.
int server_end_of(int s) {
  sockaddr_in mine{}, theirs{};
  socklen_t len = sizeof mine;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return -1;
  len = sizeof theirs;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&theirs), &len) != 0) return -1;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(e.path().filename().c_str());
    struct stat st {};
    if (fd == s || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in a{}, b{};
    socklen_t la = sizeof a, lb = sizeof b;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &la) != 0 || a.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&b), &lb) != 0) continue;
    if (a.sin_port == theirs.sin_port && a.sin_addr.s_addr == theirs.sin_addr.s_addr &&
        b.sin_port == mine.sin_port && b.sin_addr.s_addr == mine.sin_addr.s_addr)
      return fd;
  }
  return -1;
}

// A reply written in two sends without TCP_NODELAY waits for the client's delayed acknowledgement
// (about 40 ms on Linux) on every request of a kept connection. The server's end of the connection
// is asked whether it sends without delay; the times are only shown.
TEST_F(WebServer, FiftyRequestsOnOneKeptConnectionWaitForNoAcknowledgement) {
  std::ofstream("wwwroot/8k.htm") << std::string(8192, 'k');
  const int s = connect_to(g_plain_port);
  ASSERT_GE(s, 0);
  {
    send_all(s, "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(status_line(read_one_reply(s)), "HTTP/1.1 200 ok");
    const int server_end = server_end_of(s);
    ASSERT_GE(server_end, 0) << "the server's end of the connection";
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(::getsockopt(server_end, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0) << "the server's replies wait for the client's acknowledgement of the last";
  }
  std::vector<double> ms;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const auto t0 = std::chrono::steady_clock::now();
    send_all(s, i % 2 ? "GET /8k.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                      : "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string reply = read_one_reply(s);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ASSERT_EQ(status_line(reply), "HTTP/1.1 200 ok");
    EXPECT_EQ(body_of(reply).size(), i % 2 ? 8192u : 12u);
  }
  ::close(s);
  const auto stalled = std::count_if(ms.begin(), ms.end(), [](double t) { return t >= 40; });
  std::sort(ms.begin(), ms.end());
  std::printf("50 replies on one connection: median %.2f ms, slowest %.2f ms, %d of 50 at 40 ms or more\n", ms[25],
              ms.back(), int(stalled));
}

// A client that sends hundreds of pipelined requests and then ends its sending gets every reply,
// in order, however the server shares the pipeline out among its threads.
TEST_F(WebServer, APipelineSentBeforeTheEndOfSendingIsAnsweredWhole) {
  const int s = connect_to(g_plain_port);
  ASSERT_GE(s, 0);
  std::string pipeline;
  constexpr int n = 300;
  for (int i = 0; i < n; ++i) pipeline += i % 2 ? "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n" : "GET /missing HTTP/1.1\r\nHost: a\r\n\r\n";
  // A kept connection first, so the pipeline comes to the thread that holds it.
  send_all(s, "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_EQ(status_line(read_one_reply(s)), "HTTP/1.1 200 ok");
  send_all(s, pipeline);
  ::shutdown(s, SHUT_WR);
  // Read until the server ends the connection, once it has answered all.
  const std::string all = socket_pair::read_fd(s, 10000);
  ::close(s);
  int answered = 0;
  for (size_t at = 0; at < all.size(); ++answered) {
    const size_t end = all.find("\r\n\r\n", at);
    ASSERT_NE(end, std::string::npos) << "reply " << answered << " cut";
    const std::string head = all.substr(at, end + 4 - at);
    ASSERT_EQ(status_line(head), answered % 2 ? "HTTP/1.1 200 ok" : "HTTP/1.1 404 Object not found") << answered;
    at = end + 4 + std::stoul(head_field(head, "Content-Length"));
  }
  EXPECT_EQ(answered, n);
}

TEST_F(WebServer, BodiesAreFramedOnceAndNeverReadAsTheNextRequest) {
  struct Case {
    std::string bytes;
    std::vector<std::string> statuses;  // in order; then the connection ends
  } cases[] = {
      // A GET's body is read and dropped; the request after it is answered.
      {"GET /page.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 34\r\n\r\nGET /missing HTTP/1.1\r\nHost: a\r\n\r\nGET /page.htm HTTP/1.1\r\nHost: a\r\n"
       "Connection: close\r\n\r\n",
       {"HTTP/1.1 200 ok", "HTTP/1.1 200 ok"}},
      // A reply that skips the body ends the connection instead of reading the body as a request.
      {"GET /missing HTTP/1.1\r\nHost: a\r\nContent-Length: 35\r\n\r\nGET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n",
       {"HTTP/1.1 404 Object not found"}},
      {"GET /page.htm HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\nGET /page.htm HTTP/1.1\r\nHost: a\r\n"
       "Connection: close\r\n\r\n",
       {"HTTP/1.1 200 ok", "HTTP/1.1 200 ok"}},
      {"GET /page.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", {"HTTP/1.0 400 Protocol format error"}},
      {"GET /page.htm HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", {"HTTP/1.0 501 Not Implemented"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 70));
    const std::string replies = exchange(c.bytes, 2000);
    size_t at = 0;
    for (const std::string& status : c.statuses) {
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(status_line(replies.substr(at)), status);
      at = replies.find("HTTP/1.", at + 1);
    }
    EXPECT_EQ(at, std::string::npos) << replies;
  }
}

namespace {
bool closed_by_server(int s, int ms);
}  // namespace

TEST_F(WebServer, LocationsTakeOnlyAHostThatNamesThisServer) {
  const std::string port = std::to_string(g_plain_port);
  const std::string local = "http://127.0.0.1:" + port;
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::string own_name = name;
  struct Case {
    std::string host_field;
    std::string origin;
  } cases[] = {{"Host: alias.test:" + port + "\r\n", "http://alias.test:" + port},
               {"Host: localhost:" + port + "\r\n", "http://localhost:" + port},
               {"Host: 127.0.0.1:" + port + "\r\n", local},
               {"Host: " + own_name + ":" + port + "\r\n", "http://" + own_name + ":" + port},
               // Well-formed names of other hosts, or of this one at another port.
               {"Host: evil.example\r\n", local},
               {"Host: evil.example:" + port + "\r\n", local},
               {"Host: mon.example:8080\r\n", local},
               {"Host: 10.1.2.3:" + port + "\r\n", local},
               {"Host: localhost\r\n", local},
               {"Host: localhost:1\r\n", local},
               {"Host: [::1]:" + port + "\r\n", local},
               // Malformed ones, none, or two: the request is refused ("" for the refusal).
               {"Host: LOCALHOST:" + port + "/ignored\r\n", ""},
               {"", ""},
               {"Host: localhost:" + port + "\r\nHost: localhost:" + port + "\r\n", ""},
               {"Host: user@localhost:" + port + "\r\n", ""},
               {"Host: \"><script>\r\n", ""},
               {"Host: a b\r\n", ""},
               {"Host: localhost:80x\r\n", ""},
               {"Host: localhost:99999\r\n", ""}};
  // Instead of the resolver (no DNS outside): only "alias.test" resolves to this computer. A name's
  // answer counts once its lookup (which no request waits for) is in.
  http_host_set_lookup([](const std::string& name) { return name == "alias.test"; });
  const std::string alias_request = "GET /stats/kx7 HTTP/1.1\r\nHost: alias.test:" + port + "\r\n\r\n";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (head_field(exchange(alias_request), "Location") != "http://alias.test:" + port + "/stats/cgi" &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_field);
    const std::string reply = exchange(std::string("GET /stats/kx7 HTTP/1.1\r\n") + c.host_field + "\r\n");
    if (c.origin.empty()) {
      EXPECT_EQ(status_line(reply), "HTTP/1.0 400 Invalid header field");
      EXPECT_EQ(head_field(reply, "Location"), "(none)");
      continue;
    }
    EXPECT_EQ(status_line(reply), "HTTP/1.1 301 Resource has been moved");
    EXPECT_EQ(head_field(reply, "Location"), c.origin + "/stats/cgi");
  }
  http_host_set_lookup(nullptr);
}

namespace {
// A resolver that does not answer: the lookup returns once released (or after 20 s).
struct hanging_resolver {
  std::mutex lock;
  std::condition_variable cv;
  bool released = false;  // guarded by lock
  bool returned = false;  // guarded by lock
};
hanging_resolver g_hanging;
bool hanging_lookup(const std::string& name) {
  std::unique_lock<std::mutex> g(g_hanging.lock);
  g_hanging.cv.wait_for(g, std::chrono::seconds(20), [] { return g_hanging.released; });
  g_hanging.returned = true;
  return name == "slow.test";
}
}  // namespace

// The client chooses the Host name, and so how long the resolver takes over it: a redirect is
// answered with the server's own address while the name's lookup goes on, and the name counts once
// its answer is in.
TEST_F(WebServer, ARedirectWaitsForNoLookupOfItsHost) {
  const std::string port = std::to_string(g_plain_port);
  const std::string request = "GET /stats/kx7 HTTP/1.1\r\nHost: slow.test:" + port + "\r\n\r\n";
  http_host_set_lookup(hanging_lookup);
  const std::string reply = exchange(request, 30000);
  bool returned_before = false;
  {
    std::lock_guard<std::mutex> g(g_hanging.lock);
    returned_before = g_hanging.returned;
    g_hanging.released = true;
  }
  g_hanging.cv.notify_all();
  EXPECT_FALSE(returned_before) << "the reply waited for the lookup of its Host";
  EXPECT_EQ(head_field(reply, "Location"), "http://127.0.0.1:" + port + "/stats/cgi");
  std::string location;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((location = head_field(exchange(request), "Location")) != "http://slow.test:" + port + "/stats/cgi" &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(location, "http://slow.test:" + port + "/stats/cgi");
  http_host_set_lookup(nullptr);
}

// The hostile client's cases, each on a connection of its own, the replies read by Python's
// http.client: what is refused is refused whole, and nothing a client put in a target comes back as
// a field of the reply.
TEST_F(WebServer, HostileRequestsAnswerAsHttpSays) {
  const std::string port = std::to_string(g_plain_port);
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string chunked = "GET /page.htm HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      {"LF in a target", "GET /cfg/kx7?x\nSet-Cookie:kxinj=1 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"CR in a target", "GET /cfg/kx7?x\rSet-Cookie:kxinj=1 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"LF in a statistics target", "GET /stats/kx7?x\nSet-Cookie:kxinj=1 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"tab in a target", "GET /cfg/kx7?a\tb HTTP/1.1\r\n" + host + "\r\n", 400},
      {"VT in a target", "GET /page.htm\v HTTP/1.1\r\n" + host + "\r\n", 400},
      {"DEL in a target", "GET /page.htm\x7f HTTP/1.1\r\n" + host + "\r\n", 400},
      {"NUL in a target", std::string("GET /page.htm\0x HTTP/1.1\r\n", 26) + host + "\r\n", 400},
      {"no Host in HTTP/1.1", "GET /page.htm HTTP/1.1\r\n\r\n", 400},
      {"two Host fields", "GET /page.htm HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"a blank in Host", "GET /page.htm HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"a bare CR in a chunk extension", chunked + "3;x\ry\r\nabc\r\n0\r\n\r\n", 400},
      {"a bare LF in a chunk extension", chunked + "3;x\ny\r\nabc\r\n0\r\n\r\n", 400},
      {"a NUL in a chunk extension", chunked + std::string("3;x\0y\r\nabc\r\n0\r\n\r\n", 17), 400},
      {"a trailer without a colon", chunked + "0\r\nNoColon\r\n\r\n", 400},
      {"a request line after the last chunk", chunked + "0\r\nGET /page.htm HTTP/1.1\r\n\r\n", 400},
      {"a chunk size with leading zeros", chunked + "0000000005\r\nabcde\r\n0\r\n\r\n", 200},
      {"a body over the limit", "GET /page.htm HTTP/1.1\r\n" + host + "Content-Length: 5242881\r\n\r\n", 413},
      {"a chunked body over the limit", chunked + "00000000500001\r\n", 413},
      {"an absolute-form target", "GET http://127.0.0.1:" + port + "/page.htm HTTP/1.1\r\n" + host + "\r\n", 200},
      {"one empty line first", "\r\nGET /page.htm HTTP/1.1\r\n" + host + "\r\n", 200},
      {"a method in lower case", "get /page.htm HTTP/1.1\r\n" + host + "\r\n", 501},
  };
  std::ofstream(dir_ + "/hostile.py") << R"(import http.client, io, socket, sys
port, n = int(sys.argv[1]), int(sys.argv[2])
class Sock:
    def __init__(self, data): self.data = data
    def makefile(self, mode): return io.BytesIO(self.data)
for i in range(n):
    request = open(sys.argv[3] + "/case%d" % i, "rb").read()
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(request)
    s.shutdown(socket.SHUT_WR)
    reply = b""
    while chunk := s.recv(65536):
        reply += chunk
    s.close()
    r = http.client.HTTPResponse(Sock(reply))
    r.begin()
    names = sorted(set(k.lower() for k in r.headers.keys()))
    print(r.status, "set-cookie" in names or "kxinj" in reply.decode("latin-1").lower(), r.getheader("Location"))
)";
  for (size_t i = 0; i < std::size(cases); ++i) std::ofstream(dir_ + "/case" + std::to_string(i), std::ios::binary) << cases[i].bytes;
  const std::string out = dir_ + "/hostile.out";
  const std::string cmd = "/usr/bin/python3 " + dir_ + "/hostile.py " + port + " " + std::to_string(std::size(cases)) + " " +
                          dir_ + " > " + out + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(out);
  std::istringstream lines(slurp(out));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, std::to_string(c.status) + " False None");
  }
}

TEST_F(WebServer, FramingThatCouldBeReadTwoWaysIsRefused) {
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    bool closes;
  } cases[] = {
      {"a blank before the colon", "POST /nowhere HTTP/1.1\r\nHost: a\r\nContent-Length : 5\r\n\r\nhello",
       "HTTP/1.0 400 Invalid header field", true},
      {"Transfer-Encoding in HTTP/1.0",
       "GET /page.htm HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.0 400 Protocol format error", true},
      {"a folded line", "GET /page.htm HTTP/1.1\r\nHost: a\r\nX-A: a\r\n b\r\n\r\n", "HTTP/1.0 400 Invalid header field", true},
      {"a bare CR in a value", "GET /page.htm HTTP/1.1\r\nHost: a\r\nX-A: a\rb\r\n\r\n", "HTTP/1.0 400 Invalid header field",
       true},
      // The body's end is unknown when another coding follows chunked (a coding this server lacks
      // before chunked is 501, below).
      {"a coding after chunked",
       "GET /page.htm HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
       "HTTP/1.0 400 Protocol format error", true},
      {"a coding after chunked on a line of its own",
       "GET /page.htm HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n",
       "HTTP/1.0 400 Protocol format error", true},
      {"a coding before chunked",
       "GET /page.htm HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.0 501 Not Implemented", true},
      {"HTTP/9.9", "GET /page.htm HTTP/9.9\r\n\r\n", "HTTP/1.0 505 HTTP Version Not Supported", true},
      {"HTTP/2.0", "GET /page.htm HTTP/2.0\r\n\r\n", "HTTP/1.0 505 HTTP Version Not Supported", true},
      {"no version", "GET /page.htm HTTX/1.1\r\n\r\n", "HTTP/1.0 400 Protocol format error", true},
      // What stays served.
      {"HTTP/1.0 kept alive", "GET /page.htm HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.1 200 ok", false},
      {"chunked in HTTP/1.1", "GET /page.htm HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 200 ok", false},
      {"a tab in a value", "GET /page.htm HTTP/1.1\r\nHost: a\r\nX-A: a\tb\r\n\r\n", "HTTP/1.1 200 ok", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int s = connect_to(g_plain_port);
    ASSERT_GE(s, 0);
    send_all(s, c.request);
    const std::string reply = read_one_reply(s);
    EXPECT_EQ(status_line(reply), c.status);
    EXPECT_EQ(closed_by_server(s, 1000), c.closes);
    ::close(s);
  }
}

namespace {

// Whether the server has closed a connection (end of file within ms).
bool closed_by_server(int s, int ms) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char ch;
  return ::recv(s, &ch, 1, MSG_PEEK) <= 0;
}

// Which of `sockets` the server has closed, waiting up to ms for at least `want` of them.
std::vector<size_t> closed_ones(const std::vector<int>& sockets, size_t want, int ms) {
  std::vector<size_t> closed;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    closed.clear();
    std::vector<pollfd> p;
    for (int s : sockets) p.push_back({s, POLLIN, 0});
    ::poll(p.data(), p.size(), 0);
    for (size_t i = 0; i < p.size(); ++i) {
      char ch;
      if (p[i].revents && ::recv(sockets[i], &ch, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) closed.push_back(i);
    }
    if (closed.size() >= want || std::chrono::steady_clock::now() >= end) return closed;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits until the server has taken in every one of `sockets`: each is either closed (refused) or
// holds a place, the server's count then being `places_before` and those kept. True when it has.
bool all_taken_in(const std::vector<int>& sockets, size_t places_before, int ms = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const size_t kept = sockets.size() - closed_ones(sockets, 0, 0).size();
    if (web_connections_open() == places_before + kept) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

TEST_F(WebServer, ConnectionsAreLimitedPerAddressAndInAll) {
  // Connections of earlier tests have gone once their ends were seen.
  for (int i = 0; i < 1000 && web_connections_open() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(web_connections_open(), 0u);
  web_connections_set_limits(250, 100);
  kx_test::log_tap log(service_logger());
  // Silent connections are held here for as long as the test needs them.
  web_connections_set_first_byte_limit(600);
  // A local listener standing in for a service that TCP monitors test: each check connects, is
  // accepted and closes, as the probe does.
  uint16_t service_port = 0;
  const int service = bind_loopback(service_port);
  ASSERT_GE(service, 0);
  int checks = 0, failed = 0;
  auto tcp_check = [&] {
    ++checks;
    const int s = connect_to(service_port);
    pollfd p{service, POLLIN, 0};
    const int a = s >= 0 && ::poll(&p, 1, 5000) == 1 ? ::accept(service, nullptr, nullptr) : -1;
    if (s < 0 || a < 0) ++failed;
    if (a >= 0) ::close(a);
    if (s >= 0) ::close(s);
  };
  // One address opens connections that send nothing until the server refuses one.
  std::vector<int> hostile;
  std::vector<size_t> refused;
  for (int i = 0; i < 400 && refused.empty(); ++i) {
    const int s = connect_to(g_plain_port, "127.0.0.9");
    ASSERT_GE(s, 0);
    hostile.push_back(s);
    if (i % 20 == 0) tcp_check();
    refused = closed_ones(hostile, 1, i >= 100 ? 50 : 0);
  }
  ASSERT_FALSE(refused.empty()) << hostile.size() << " connections, none refused";
  // A refusal seen late (a loaded machine) may have let a few more be opened: all of them go.
  refused = closed_ones(hostile, hostile.size() - 100, 10000);
  EXPECT_TRUE(all_taken_in(hostile, 0)) << web_connections_open() << " places taken";
  refused = closed_ones(hostile, 0, 0);
  std::printf("one address: refused from connection %zu on (%zu opened, %zu kept)\n", refused.front() + 1,
              hostile.size(), hostile.size() - refused.size());
  EXPECT_EQ(refused.front(), 100u) << "the 101st is the first refused";
  EXPECT_EQ(refused.size(), hostile.size() - 100) << "every one after the 100th, no earlier one";
  EXPECT_EQ(web_connections_open(), 100u);
  EXPECT_TRUE(log.has("web server: connections closed unanswered, 1 since the last such line, the latest from "
                      "127.0.0.9: that address holds 100 connections, as many as one address may hold while 100 of "
                      "250 are open"))
      << log.text.str();
  // Another client is served at once, each time.
  std::vector<double> took;
  for (int i = 0; i < 5; ++i) {
    const int s = connect_to(g_plain_port, "127.0.0.2");
    ASSERT_GE(s, 0);
    const auto t0 = std::chrono::steady_clock::now();
    send_all(s, "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n");
    const std::string reply = read_one_reply(s);
    took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 ok");
    ::close(s);
    tcp_check();
  }
  // Served at all, each within read_one_reply's wait: the silent ones would hold it for ten minutes.
  std::sort(took.begin(), took.end());
  std::printf("another address: 5 of 5 served, fastest %.2f ms, median %.2f ms, slowest %.2f ms\n", took[0], took[2],
              took[4]);
  // More addresses find ever smaller caps as the total fills, so it never fills: a new address is
  // still served, and the checks still connect.
  std::vector<int> others;
  std::vector<size_t> kept_of;
  for (const char* from : {"127.0.0.10", "127.0.0.11"}) {
    // The served ones above have given their places back.
    const size_t places_before = 100 + (kept_of.empty() ? 0 : kept_of.back());
    for (int i = 0; i < 6000 && web_connections_open() != places_before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<int> these;
    for (int i = 0; i < 80; ++i) {
      const int s = connect_to(g_plain_port, from);
      ASSERT_GE(s, 0);
      these.push_back(s);
    }
    closed_ones(these, 1, 10000);
    EXPECT_TRUE(all_taken_in(these, places_before)) << web_connections_open() << " places taken";
    kept_of.push_back(these.size() - closed_ones(these, 0, 0).size());
    others.insert(others.end(), these.begin(), these.end());
    tcp_check();
  }
  std::printf("two more addresses: %zu and %zu of 80 kept, %zu of 250 places taken\n", kept_of[0], kept_of[1],
              web_connections_open());
  EXPECT_LT(kept_of[0], 80u);
  EXPECT_LT(kept_of[1], kept_of[0]) << "the cap shrinks as the total fills";
  EXPECT_GE(kept_of[1], size_t(web_address_floor));
  EXPECT_LT(web_connections_open(), 250u);
  const int late = connect_to(g_plain_port, "127.0.0.12");
  ASSERT_GE(late, 0);
  send_all(late, "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(status_line(read_one_reply(late)), "HTTP/1.1 200 ok") << "a new address finds a place";
  ::close(late);
  tcp_check();
  EXPECT_EQ(log.count("connections closed unanswered"), 1u) << "said once within the minute";
  std::printf("TCP checks of a local listener: %d of %d failed\n", failed, checks);
  EXPECT_EQ(failed, 0) << checks << " checks";
  for (int s : hostile) ::close(s);
  for (int s : others) ::close(s);
  ::close(service);
  web_connections_set_limits(0, 0);
  web_connections_set_first_byte_limit(20);
  // Places are given back as connections end.
  for (int i = 0; i < 1000 && web_connections_open() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(web_connections_open(), 0u);
  EXPECT_EQ(status_line(exchange("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")), "HTTP/1.1 200 ok");
}

namespace {

// Many clients of a few addresses that each open connections, send a byte of a request head now and
// then and open another whenever the server closes one.
class trickling_clients {
 public:
  trickling_clients(uint16_t port, std::vector<std::string> addresses, size_t per_address)
      : port_(port), addresses_(std::move(addresses)), slots_(addresses_.size() * per_address, -1),
        sent_(slots_.size(), 0) {
    thread_ = std::thread([this] { run(); });
  }
  ~trickling_clients() {
    stop_ = true;
    thread_.join();
    for (int s : slots_)
      if (s >= 0) ::close(s);
  }
  size_t open() const { return open_.load(); }
  size_t timed_out() const { return timed_out_.load(); }  // closed by the server with a 408
  size_t refused() const { return refused_.load(); }  // closed otherwise: given no place
  size_t opened() const { return opened_.load(); }

 private:
  int open_from(const std::string& from) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    const int one = 1;
    ::setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &b.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0 ||
        (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)) {
      ::close(s);
      return -1;
    }
    ++opened_;
    return s;
  }
  void run() {
    static const std::string head = "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'a');
    std::vector<pollfd> p(slots_.size());
    for (size_t round = 0; !stop_; ++round) {
      // Ends the server made: a 408 or a refusal.
      for (size_t i = 0; i < slots_.size(); ++i) p[i] = {slots_[i], POLLIN, 0};
      ::poll(p.data(), p.size(), 0);
      for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] < 0 || !p[i].revents) continue;
        char buf[256];
        const ssize_t n = ::recv(slots_[i], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && std::string(buf, size_t(n)).find(" 408 ") != std::string::npos) ++timed_out_;
        else ++refused_;
        ::close(slots_[i]);
        slots_[i] = -1;
      }
      // New connections in place of the ended ones, a share of them each round.
      size_t opening = 0;
      for (size_t i = 0; i < slots_.size() && opening < 400; ++i)
        if (slots_[i] < 0) {
          slots_[i] = open_from(addresses_[i % addresses_.size()]);
          sent_[i] = 0;
          ++opening;
        }
      // A byte on a tenth of the connections, so each sends one about every second.
      size_t n_open = 0;
      for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] < 0) continue;
        ++n_open;
        if ((i + round) % 10 != 0 && sent_[i] != 0) continue;
        if (::send(slots_[i], head.data() + sent_[i] % head.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++sent_[i];
      }
      open_ = n_open;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  uint16_t port_;
  std::vector<std::string> addresses_;
  std::vector<int> slots_;
  std::vector<size_t> sent_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> open_{0}, timed_out_{0}, refused_{0}, opened_{0};
  std::thread thread_;
};

}  // namespace

// The ninth address is served while the attack holds every place its addresses may take: first
// with heads given ten minutes, so whatever the ninth gets it gets with none of the attack's
// connections gone (none times out); then with heads given 2 s, so the attack's run out of time
// and it takes their places again as they come free.
TEST_F(WebServer, TricklingClientsOfEightAddressesLeaveRoomForANinth) {
  // Both ends are in this process: the clients' sockets beside the server's (which its limits keep
  // to about two thirds of 10,000) and its own descriptors.
  rlimit fds{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &fds), 0);
  if (fds.rlim_cur < fds.rlim_max) {
    fds.rlim_cur = fds.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &fds), 0);
  }
  if (fds.rlim_cur < 18000) GTEST_SKIP() << "needs a descriptor limit of 18000 or more, has " << fds.rlim_cur;
  for (int i = 0; i < 6000 && web_connections_open() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(web_connections_open(), 0u);
  // The installation's figures for a limit of 20,000 descriptors.
  struct restore {
    ~restore() {
      web_connections_set_limits(0, 0);
      web_connections_set_head_limit(20);
      web_connections_set_idle_limit(300);
      web_connections_set_first_byte_limit(20);
    }
  } restoring;
  web_connections_set_limits(10000, 1250);
  // Nothing but the caps ends or refuses a connection meanwhile, however slowly the attack's
  // thread gets to its bytes.
  web_connections_set_head_limit(600);
  web_connections_set_idle_limit(3600);
  web_connections_set_first_byte_limit(600);
  uint16_t service_port = 0;
  const int service = bind_loopback(service_port);
  ASSERT_GE(service, 0);
  int checks = 0, failed = 0;
  auto tcp_check = [&] {
    ++checks;
    const int s = connect_to(service_port);
    pollfd p{service, POLLIN, 0};
    const int a = s >= 0 && ::poll(&p, 1, 60000) == 1 ? ::accept(service, nullptr, nullptr) : -1;
    if (s < 0 || a < 0) ++failed;
    if (a >= 0) ::close(a);
    if (s >= 0) ::close(s);
  };
  // One request of the ninth address on a new connection, given a minute for its reply: a server
  // that kept it waiting for a place to come free would not answer it within that while heads have
  // ten minutes.
  struct tally {
    size_t served = 0, shut_out = 0, otherwise = 0;
    size_t tries() const { return served + shut_out + otherwise; }
  };
  auto ask_ninth = [](tally& t) {
    const int s = connect_to(g_plain_port, "127.0.0.10");
    std::string reply;
    if (s >= 0) {
      send_all(s, "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n");
      reply = read_one_reply(s, 60000);
      ::close(s);
    }
    if (reply.empty()) ++t.shut_out;  // no connection, or closed unanswered: given no place
    else if (status_line(reply) == "HTTP/1.1 200 ok") ++t.served;
    else ++t.otherwise;
  };
  tally held, churning;
  size_t most_open = 0, timed_out_while_held = 0;
  const size_t attackers = 8 * 1250;
  {
    trickling_clients attack(g_plain_port, {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6",
                                            "127.0.0.7", "127.0.0.8", "127.0.0.9"},
                             1250);
    // Filled: every one of its connections has been opened, and its addresses have been refused
    // as many places again, each at its cap.
    auto hang_limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while ((attack.opened() < attackers || attack.refused() < attackers) && std::chrono::steady_clock::now() < hang_limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(attack.refused(), attackers) << "its addresses were never held to their caps: " << attack.opened()
                                           << " opened, " << web_connections_open() << " admitted";
    for (int i = 0; i < 40; ++i) {
      most_open = std::max(most_open, web_connections_open());
      ask_ninth(held);
      if (i % 10 == 0) tcp_check();
    }
    timed_out_while_held = attack.timed_out();
    const size_t refused_while_held = attack.refused();
    // Heads now have 2 s: those of the attack run out of time, and it takes the places again.
    web_connections_set_head_limit(2);
    hang_limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while ((attack.timed_out() < attackers || churning.tries() < 40) && std::chrono::steady_clock::now() < hang_limit) {
      most_open = std::max(most_open, web_connections_open());
      ask_ninth(churning);
      if (churning.tries() % 10 == 0) tcp_check();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a pace, not a wait
    }
    std::printf("trickling clients: %zu connections opened, %zu refused a place (%zu while heads had ten minutes), "
                "%zu ended with 408, %zu open at the end; at most %zu admitted at once\n",
                attack.opened(), attack.refused(), refused_while_held, attack.timed_out(), attack.open(), most_open);
    EXPECT_GE(attack.timed_out(), attackers) << "heads that trickle run out of time";
  }
  std::printf("the ninth address: while the attack held its places %zu of %zu served, %zu shut out, %zu answered "
              "otherwise; while its heads timed out %zu of %zu served, %zu shut out, %zu answered otherwise\n",
              held.served, held.tries(), held.shut_out, held.otherwise, churning.served, churning.tries(),
              churning.shut_out, churning.otherwise);
  std::printf("TCP checks of a local listener: %d of %d failed\n", failed, checks);
  EXPECT_EQ(timed_out_while_held, 0u) << "no place came free by a time-out while heads had ten minutes";
  EXPECT_EQ(held.served, held.tries()) << held.shut_out << " shut out, " << held.otherwise << " answered otherwise";
  EXPECT_EQ(churning.served, churning.tries()) << churning.shut_out << " shut out, " << churning.otherwise
                                               << " answered otherwise";
  EXPECT_LT(most_open, 10000u) << "room is kept for new addresses";
  EXPECT_EQ(failed, 0) << checks << " checks";
  ::close(service);
  for (int i = 0; i < 6000 && web_connections_open() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(web_connections_open(), 0u);
}

TEST_F(WebServer, AConnectionThatSendsNothingIsClosedSoon) {
  web_connections_set_first_byte_limit(1);
  const int silent = connect_to(g_plain_port);
  const int started = connect_to(g_plain_port);
  ASSERT_GE(silent, 0);
  ASSERT_GE(started, 0);
  send_all(started, "GET / HTTP/1.1\r\nHost: a\r\n");
  // Within its limit of a second; the bound (short of the limit of 20 s it would otherwise have)
  // only against a limit not taken.
  EXPECT_TRUE(closed_by_server(silent, 15000));
  // A request under way keeps the idle limit.
  EXPECT_FALSE(closed_by_server(started, 500));
  send_all(started, "Connection: close\r\n\r\n");
  EXPECT_EQ(status_line(socket_pair::read_fd(started, 2000)), "HTTP/1.1 200 ok");
  web_connections_set_first_byte_limit(20);
  ::close(silent);
  ::close(started);
}

// A finished TLS handshake is no request: a client that handshakes and then says nothing is closed
// as soon as one that sends nothing at all, and one that sends its request in time is answered.
TEST_F(WebServer, AFinishedHandshakeGetsTheFirstByteTimeForItsFirstRequest) {
  web_connections_set_first_byte_limit(2);
  std::ofstream(dir_ + "/handshake.py") << R"(import socket, ssl, sys, time
port, ca, request = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "request"
ctx = ssl.create_default_context(cafile=ca)
ctx.check_hostname = False
s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port)))
t0 = time.monotonic()
if request:
    time.sleep(1)
    s.sendall(b"GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n")
    print(s.recv(100).split(b"\r\n")[0].decode())
    sys.exit(0)
s.settimeout(30)
try:
    while s.recv(1000):
        pass
except (OSError, ssl.SSLError):
    pass
print(f"{time.monotonic() - t0:.1f}")
)";
  const auto run = [&](const char* what) {
    const std::string cmd = "/usr/bin/python3 " + dir_ + "/handshake.py " + std::to_string(g_tls_port) + " " + dir_ +
                            "/cert.pem " + what + " >" + dir_ + "/handshake.out 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(dir_ + "/handshake.out");
    return slurp(dir_ + "/handshake.out");
  };
  const std::string silent = run("silent");
  const double silent_s = std::atof(silent.c_str());
  EXPECT_GE(silent_s, 1.5) << silent;
  EXPECT_LT(silent_s, 10.0) << silent;
  // A request a second after the handshake is answered.
  const std::string served = run("request");
  EXPECT_EQ(served.substr(0, served.find('\n')), "HTTP/1.1 200 ok") << served;
  web_connections_set_first_byte_limit(20);
}

TEST_F(WebServer, ATricklingHeadOrASlowBodyRunsOutOfTime) {
  web_connections_set_head_limit(1);
  // Each sends a byte, or a piece, every 100 ms: never silent for the idle limit. The cases run
  // side by side, each on a connection of its own.
  struct Case {
    const char* name;
    std::string head;
    std::string body_piece;  // sent after the whole head, every 100 ms
    size_t body_length;
    bool times_out;
  } cases[] = {
      {"a head a byte at a time", "GET /page.htm HTTP/1.1\r\nHost: a\r\nX-Slow: " + std::string(200, 'a') + "\r\n\r\n", "", 0, true},
      {"a body at 500 bytes a second", "", std::string(50, 'b'), 100000, true},
      {"a body at 40 KB a second", "", std::string(4000, 'b'), 120000, false},
  };
  auto run_case = [](Case& c) {
    SCOPED_TRACE(c.name);
    if (c.head.empty())
      c.head = "POST /nowhere HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(c.body_length) + "\r\n\r\n";
    const int s = connect_to(g_plain_port);
    ASSERT_GE(s, 0);
    const auto t0 = std::chrono::steady_clock::now();
    std::string reply;
    size_t head_sent = 0, body_sent = 0;
    while (reply.empty() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) {
      if (c.body_piece.empty() || head_sent == 0) {
        const size_t n = c.body_piece.empty() ? 1 : c.head.size();
        if (head_sent < c.head.size()) send_all(s, c.head.substr(head_sent, n));
        head_sent += n;
      } else if (body_sent < c.body_length) {
        const std::string piece = c.body_piece.substr(0, c.body_length - body_sent);
        send_all(s, piece);
        body_sent += piece.size();
      }
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) reply = socket_pair::read_fd(s, 500);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: \"%s\" after %.1f s\n", c.name, status_line(reply).c_str(), seconds);
    if (c.times_out) {
      EXPECT_EQ(status_line(reply), "HTTP/1.0 408 Request Timeout");
      EXPECT_LT(seconds, 15.0) << "the head limit of a second, not the 20 s it would otherwise be";
    } else {
      EXPECT_EQ(status_line(reply), "HTTP/1.0 404 Object not found") << "the body was taken whole";
      EXPECT_EQ(body_sent, c.body_length);
    }
    ::close(s);
  };
  // A TLS hello that trickles: the handshake is held to the same time. Its record is not whole
  // before 50 s, so a handshake not held to it cannot end within the bound.
  auto tls_hello = [] {
    const int tls = connect_to(g_tls_port);
    ASSERT_GE(tls, 0);
    const std::string hello_start = std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(500, 'r');
    const auto t0 = std::chrono::steady_clock::now();
    bool closed = false;
    for (size_t i = 0; i < hello_start.size() && !closed; ++i) {
      send_all(tls, hello_start.substr(i, 1));
      closed = closed_by_server(tls, 100);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("a TLS hello a byte at a time: %s after %.1f s\n", closed ? "closed" : "still open", seconds);
    EXPECT_TRUE(closed);
    EXPECT_LT(seconds, 30.0);
    ::close(tls);
  };
  std::vector<std::thread> side;
  for (auto& c : cases) side.emplace_back(run_case, std::ref(c));
  tls_hello();
  for (auto& t : side) t.join();
  web_connections_set_head_limit(20);
}

TEST_F(WebServer, LegacyPathsRedirect) {
  const std::string reply = exchange("GET /cfg/kx7?sid=5&area=a&action=b HTTP/1.1\r\nHost: localhost:" +
                                     std::to_string(g_plain_port) + "\r\n\r\n");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 301 Resource has been moved");
  EXPECT_EQ(head_field(reply, "Location"),
            "http://localhost:" + std::to_string(g_plain_port) + "/cfg/cgi?sid=5&area=a&action=b");
  EXPECT_EQ(head_field(reply, "Cache-Control"), "no-cache");
  EXPECT_EQ(head_field(reply, "Content-Length"), "0");
  const std::string no_host = exchange("GET /stats/kx7 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head_field(no_host, "Location"), "http://127.0.0.1:" + std::to_string(g_plain_port) + "/stats/cgi");
  EXPECT_EQ(status_line(exchange("GET /cfg/kx7X HTTP/1.1\r\nHost: a\r\n\r\n")), "HTTP/1.1 404 Object not found");
}

TEST_F(WebServer, TlsServesTheSameBytesAndRefusesOldProtocols) {
  const std::string index = slurp("wwwroot/index.htm");
  const std::string cmd = "curl -s --max-time 10 --cacert " + dir_ + "/cert.pem https://127.0.0.1:" +
                          std::to_string(g_tls_port) + "/ -o " + dir_ + "/tls.out";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(slurp(dir_ + "/tls.out"), index);
  // Random bytes on the TLS port: dropped; the next client is served.
  const int s = connect_to(g_tls_port);
  std::mt19937 rng(35);
  std::string junk(4096, '\0');
  for (char& ch : junk) ch = char(rng());
  send_all(s, junk);
  socket_pair::read_fd(s, 1000);
  ::close(s);
  // What openssl s_client may negotiate: TLS 1.2 with forward-secret AEAD suites, and TLS 1.3.
  const struct {
    const char* options;
    bool accepted;
  } offers[] = {
      {"-tls1_1", false},
      {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false},     // CBC with SHA-1
      {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA384", false},  // CBC
      {"-tls1_2 -cipher AES128-GCM-SHA256", false},        // no forward secrecy
      {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {"-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", true},
      {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
      {"-tls1_3", true},
  };
  for (const auto& o : offers) {
    const std::string probe = std::string("openssl s_client ") + o.options + " -connect 127.0.0.1:" +
                              std::to_string(g_tls_port) + " </dev/null >" + dir_ + "/s_client.out 2>&1";
    const int rc = std::system(probe.c_str());
    const std::string said = slurp(dir_ + "/s_client.out");
    EXPECT_EQ(rc == 0 && said.find("Cipher is (NONE)") == std::string::npos, o.accepted) << o.options << "\n" << said;
  }
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(slurp(dir_ + "/tls.out"), index);
  // The HTTPS port tells browsers to keep to it; the plain one cannot, and does not.
  const std::string tls_head = "curl -s --max-time 10 -D " + dir_ + "/tls.head --cacert " + dir_ +
                               "/cert.pem https://127.0.0.1:" + std::to_string(g_tls_port) + "/ -o /dev/null";
  ASSERT_EQ(std::system(tls_head.c_str()), 0);
  EXPECT_NE(slurp(dir_ + "/tls.head").find("\r\nStrict-Transport-Security: max-age=31536000\r\n"), std::string::npos)
      << slurp(dir_ + "/tls.head");
  EXPECT_EQ(head_field(exchange("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"), "Strict-Transport-Security"),
            "(none)");
}

// A client that comes back with the session of its last connection skips the full handshake: a
// ticket under TLS 1.3, the session's ID under TLS 1.2. Both times the reply is the same.
TEST_F(WebServer, TlsSessionsAreResumedByReturningClients) {
  std::ofstream(dir_ + "/resume.py") << R"(import socket, ssl, sys
port, ca = int(sys.argv[1]), sys.argv[2]
for version in (ssl.TLSVersion.TLSv1_3, ssl.TLSVersion.TLSv1_2):
    ctx = ssl.create_default_context(cafile=ca)
    ctx.check_hostname = False
    ctx.minimum_version = ctx.maximum_version = version
    session, seen = None, []
    for _ in range(2):
        with ctx.wrap_socket(socket.create_connection(("127.0.0.1", port)), session=session) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
            seen.append("%s %s %s" % (s.version(), "resumed" if s.session_reused else "full",
                                      reply.split(b"\r\n", 1)[0].decode()))
            session = s.session
    print(" / ".join(seen))
)";
  const std::string out = dir_ + "/resume.out";
  const std::string cmd = "/usr/bin/python3 " + dir_ + "/resume.py " + std::to_string(g_tls_port) + " " + dir_ +
                          "/cert.pem > " + out + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(out);
  EXPECT_EQ(slurp(out),
            "TLSv1.3 full HTTP/1.1 200 ok / TLSv1.3 resumed HTTP/1.1 200 ok\n"
            "TLSv1.2 full HTTP/1.1 200 ok / TLSv1.2 resumed HTTP/1.1 200 ok\n");
}

TEST_F(WebServer, SlowAndManyClientsDoNotStallTheServer) {
  // 1,000 connections: half silent, half sending a request head one piece at a time, each let stay
  // for ten minutes: a server that waited on them would answer only once they are dropped.
  web_connections_set_first_byte_limit(600);
  web_connections_set_head_limit(600);
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    const int s = connect_to(i % 2 ? g_plain_port : g_tls_port);
    if (s < 0) break;
    if (i % 4 == 1) send_all(s, "GET / HTTP/1.1\r\nHost: a\r\nX-a: ");
    if (i % 4 == 3) send_all(s, "POST /page.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nabc");
    idle.push_back(s);
  }
  EXPECT_EQ(idle.size(), 1000u);
  const std::string reply = exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n", 60000);
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 ok");
  EXPECT_EQ(closed_ones(idle, 0, 0).size(), 0u) << "answered only once the slow ones were dropped";
  for (int s : idle) ::close(s);
  web_connections_set_first_byte_limit(20);
  web_connections_set_head_limit(20);
}

namespace {
// The refusal reports' clock, moved by the test (seconds).
std::atomic<int64_t> g_refusal_now{1000};
int64_t refusal_now() { return g_refusal_now.load(); }
struct refusal_clock_held {
  refusal_clock_held() { refusal_report_set_clock(refusal_now); }
  ~refusal_clock_held() { refusal_report_set_clock(nullptr); }
};
}  // namespace

TEST_F(WebServer, RefusedPeersGetNoReply) {
  stop();
  start({{0x7F000001, 0x7F000001, 0}, {0, 0xFFFFFFFFu, 1}});
  const refusal_clock_held clock;
  refusal_report_set_interval(2);
  testing::internal::CaptureStdout();
  const int s = connect_to(g_plain_port, "127.0.0.2");
  ASSERT_GE(s, 0);
  send_all(s, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(socket_pair::read_fd(s, 1000), "");
  ::close(s);
  EXPECT_EQ(status_line(exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n")), "HTTP/1.1 200 ok");
  // A trap from a refused sender is still delivered (lockout does not cover datagrams by default).
  const int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  ::bind(u, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(g_trap_port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int before = g_traps;
  ::sendto(u, "trap-bytes", 10, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(u);
  for (int i = 0; i < 300 && g_traps == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A client refused again and again: counted, not a line each time; a quiet interval ends it.
  std::vector<int> again;
  for (int i = 0; i < 50; ++i) again.push_back(connect_to(g_plain_port, i % 2 ? "127.0.0.2" : "127.0.0.3"));
  EXPECT_EQ(closed_ones(again, again.size(), 10000).size(), again.size());
  for (int a : again) ::close(a);
  // Accepts from one socket go in order, each refusal counted before the next accept: once a later
  // connection is answered, all fifty are counted.
  EXPECT_EQ(status_line(exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n")), "HTTP/1.1 200 ok");
  g_refusal_now += 2;
  refusal_report_tick();
  g_refusal_now += 2;
  refusal_report_tick();
  const std::string printed = testing::internal::GetCapturedStdout();
  size_t denied_lines = 0;
  for (size_t at = printed.find("attempted a connection and was denied"); at != std::string::npos;
       at = printed.find("attempted a connection and was denied", at + 1))
    ++denied_lines;
  EXPECT_EQ(denied_lines, 1u) << printed;
  EXPECT_NE(printed.find("] ip address lockout: 50 more connections refused from 2 addresses in the last "),
            std::string::npos) << printed;
  EXPECT_NE(printed.find("] ip address lockout: no connections refused for "), std::string::npos) << printed;
  EXPECT_NE(printed.find(" s; 51 refused since ["), std::string::npos) << printed;
  refusal_report_set_interval(60);
  EXPECT_EQ(g_traps, before + 1);
  EXPECT_EQ(g_trap_data, "trap-bytes");
  EXPECT_EQ(g_trap_sender, "127.0.0.2");
  EXPECT_NE(printed.find("] ip address (127.0.0.2) attempted a connection and was denied\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("] ip address (127.0.0.2) attempted an snmp trap, trap is accepted as lockout is ignored for "
                         "udp data connection\n"), std::string::npos) << printed;
  stop();
  start({{0, 0xFFFFFFFFu, 0}});
}

// The service binds its first pass before its probes start (so that no outgoing connection's local
// port can take a web port): the pass run with that tree takes the sockets over, and a client that
// connected in between is served.
TEST_F(WebServer, APassTakesOverTheSocketsBoundAhead) {
  stop();
  g_plain_port = 0;
  g_tls_port = 0;
  xml_ptr tree(xml_new());
  web_listener::bind_ahead(tree.get());
  const uint16_t bound = g_plain_port;
  ASSERT_NE(bound, 0);
  const int early = connect_to(bound);
  ASSERT_GE(early, 0);
  send_all(early, "GET /page.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  reload_ = platform::event::create(true, false).release();
  pool_ = new kx::ThreadpoolDynamic;
  pool_->start();
  thread_ = new std::thread([&tree] { web_listener::run(*pool_, reload_, tree.get()); });
  EXPECT_EQ(status_line(read_one_reply(early)), "HTTP/1.1 200 ok");
  ::close(early);
  EXPECT_EQ(g_plain_port, bound) << "bound once";
  stop();
  start({{0, 0xFFFFFFFFu, 0}});
}

// A client that stops reading a large download: the rest of the reply waits for its socket, and the
// connections the thread that served it keeps between their requests are still answered.
namespace {
// n connections to the plain port, each kept after one answered request.
void open_kept(std::vector<int>& kept, int n) {
  for (int i = 0; i < n; ++i) {
    const int s = connect_to(g_plain_port);
    ASSERT_GE(s, 0);
    send_all(s, "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(status_line(read_one_reply(s)), "HTTP/1.1 200 ok");
    kept.push_back(s);
  }
}
}  // namespace

TEST_F(WebServer, AStalledDownloadHoldsUpNoOtherConnection) {
  {
    std::ofstream huge("wwwroot/huge.bin", std::ios::binary);
    const std::string block(1 << 20, 'h');
    for (int i = 0; i < 48; ++i) huge << block;
  }
  // Kept connections, one request each: one after the other, so mostly one thread took them all.
  std::vector<int> kept;
  ASSERT_NO_FATAL_FAILURE(open_kept(kept, 24));
  const int stalled = connect_to(g_plain_port);
  ASSERT_GE(stalled, 0);
  send_all(stalled, "GET /huge.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Far more than the socket buffers hold: once its first bytes have come, the reply's writer waits
  // on this client.
  pollfd begun{stalled, POLLIN, 0};
  EXPECT_EQ(::poll(&begun, 1, 15000), 1) << "the download never began";
  // Up to the first one left unanswered.
  size_t answered = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    send_all(kept[i], "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    if (answered == i && status_line(socket_pair::read_fd(kept[i], 15000)) == "HTTP/1.1 200 ok") ++answered;
    ::close(kept[i]);
  }
  ::close(stalled);
  std::remove("wwwroot/huge.bin");
  EXPECT_EQ(answered, 24u);
}

namespace {
bool config_readers_waiting() {
  swmrg& lock = config_lock();
  std::lock_guard<std::mutex> g(lock.lock);
  return lock.readers_waiting > 0;
}
}  // namespace

// The threads that hold kept connections answer their static requests themselves and give pages
// to workers: a page waiting for the store holds up none of the connections beside it.
TEST_F(WebServer, APageWaitingForTheStoreHoldsUpNoStaticRequest) {
  std::vector<int> kept;
  ASSERT_NO_FATAL_FAILURE(open_kept(kept, 24));
  ASSERT_TRUE(config_lock_wait_write());
  // Looking up the user of a Digest answer reads the store.
  const int waiting = connect_to(g_plain_port);
  ASSERT_GE(waiting, 0);
  send_all(waiting, std::string("GET /historic/sub/r.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Digest "
                                "username=\"Nobody\", realm=\"") +
                        http_digest_realm +
                        "\", qop=auth, uri=\"/historic/sub/r.htm\", nonce=\"0\", nc=00000001, cnonce=\"0\", "
                        "response=\"0\"\r\n\r\n");
  // Its worker has come to the store and waits there.
  for (int i = 0; i < 3000 && !config_readers_waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(config_readers_waiting()) << "the page never came to the store";
  size_t answered = 0;
  for (int s : kept) {
    send_all(s, "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    if (status_line(read_one_reply(s)) == "HTTP/1.1 200 ok") ++answered;
  }
  // The page is still waiting: nothing has come for it.
  pollfd p{waiting, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  config_lock_done_writing();
  EXPECT_EQ(answered, kept.size());
  EXPECT_EQ(status_line(read_one_reply(waiting)), "HTTP/1.1 401 Access Denied");
  // Its connection goes on, and so do the others.
  send_all(waiting, "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(status_line(read_one_reply(waiting)), "HTTP/1.1 200 ok");
  ::close(waiting);
  for (int s : kept) {
    send_all(s, "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_line(read_one_reply(s)), "HTTP/1.1 200 ok");
    ::close(s);
  }
  signin_throttle_clear();
}

// A client that never pauses between requests must neither keep a pass from ending nor hold a
// worker of the old pool: its connection is parked after the request in hand and served on by the
// next pass, and every request is answered.
TEST_F(WebServer, AConnectionBusyAcrossAReloadIsServedByTheNextPass) {
  const int s = connect_to(g_plain_port);
  ASSERT_GE(s, 0);
  std::atomic<int> answered{0}, failed{0};
  std::atomic<bool> done{false};
  std::thread client([&] {
    while (!done && failed == 0) {
      send_all(s, "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      if (status_line(read_one_reply(s)) == "HTTP/1.1 200 ok")
        ++answered;
      else
        ++failed;
    }
  });
  auto wait_for = [&](int n) {
    for (int i = 0; i < 2000 && answered < n && failed == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  wait_for(20);
  reload_->set();
  thread_->join();
  // Every worker let go of its connection: the old pool stops within its time-out.
  EXPECT_TRUE(pool_->shutdown(10000));
  delete thread_;
  delete pool_;
  delete reload_;
  const int before = answered;
  start({{0, 0xFFFFFFFFu, 0}});
  wait_for(before + 20);
  done = true;
  client.join();
  ::close(s);
  EXPECT_EQ(failed, 0);
  EXPECT_GE(answered, before + 20) << "answered by the next pass";
}

namespace {

// A test resource that answers every request with the length of its body, counting them.
int g_echoes = 0;
bool echo_match(const xml_obj* request, void*) { return std::strcmp(http_value(request, "uri"), "/echo") == 0; }
bool echo_handle(wsTcp& c, xml_obj*, bool keep_alive, MemQ& body, void*) {
  ++g_echoes;
  MemQ out;
  out.append(std::to_string(body.count()));
  return http_send_memq(c, 200, "ok", keep_alive, nullptr, &out, false);
}

}  // namespace

// Which resource of the start-up's chain takes a request: the order's table, and the near misses
// of every prefix (a longer word, a missing slash, another verb), which fall through to the later
// resources.
TEST(ResourceChain, EachRequestGoesToTheFirstResourceThatTakesIt) {
  webresource_chain chain;
  webresource_chain_build(chain, new cgi_route_table{"/cfg/cgi", {}}, new cgi_route_table{"/stats/cgi", {}});
  using handler = webresource_handler;
  struct Case {
    const char* verb;
    const char* uri;
    handler want;             // null: no resource
    const char* map_prefix;   // for a directory map: its prefix
  } cases[] = {
      {"GET", "/soap/status.asmx", soap_endpoint_handler, nullptr},
      {"post", "/SOAP/config.asmx?wsdl", soap_endpoint_handler, nullptr},
      {"GET", "/soap/status.asmxx", dirmap_handle, "/"},
      {"GET", "/login.htm", login_page_resource, nullptr},
      {"POST", "/LOGIN.HTM?x=1", login_page_resource, nullptr},
      {"get", "/login.htm", dirmap_handle, "/"},
      {"GET", "/login.html", dirmap_handle, "/"},
      {"GET", "/login", dirmap_handle, "/"},
      {"POST", "/login_form.htm", login_form_resource, nullptr},
      {"GET", "/historic/a/b.htm", historic_handle, nullptr},
      {"HEAD", "/Historic/x", historic_handle, nullptr},
      {"GET", "/historic", dirmap_handle, "/"},
      {"GET", "/volatile/1/2/x", volatile_handle, nullptr},
      {"HEAD", "/volatile/1/2/x", dirmap_handle, "/"},
      {"GET", "/cfg/cgi", cgi_resource_handler, nullptr},
      {"POST", "/CFG/CGI?sid=1", cgi_resource_handler, nullptr},
      {"GET", "/stats/cgi?x", cgi_resource_handler, nullptr},
      {"HEAD", "/cfg/cgi", dirmap_handle, "/"},
      {"GET", "/cfg/cgix", dirmap_handle, "/"},
      {"GET", "/", file_resource_handle, nullptr},
      {"GET", "/?x", dirmap_handle, "/"},
      {"GET", "/help/a.htm", dirmap_handle, "/help/"},
      {"GET", "/help", dirmap_handle, "/"},
      {"HEAD", "/JS/kx.js", dirmap_handle, "/js/"},
      {"GET", "/cfg/css/a.css", dirmap_handle, "/cfg/css/"},
      {"GET", "/cfg/cssx", dirmap_handle, "/"},
      {"GET", "/cfg/kx7?a=1", legacy_redirect_resource, nullptr},
      {"GET", "/stats/kx7", legacy_redirect_resource, nullptr},
      {"GET", "/stats/kx7x", dirmap_handle, "/"},
      {"GET", "/8k.htm", dirmap_handle, "/"},
      {"POST", "/8k.htm", nullptr, nullptr},
      {"GET", "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.uri);
    xml_ptr req(xml_new());
    xml_add_value_static(req.get(), "verb", c.verb);
    xml_add_value_static(req.get(), "uri", c.uri);
    const webresource_entry* e = chain.find(req.get());
    if (!c.want) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->handler, c.want);
    if (c.map_prefix) {
      EXPECT_EQ(static_cast<const webresource_dirmap*>(e->context)->prefix, c.map_prefix);
    }
  }
}

TEST(RequestLoop, BodiesAndTheirLimits) {
  webresource_chain chain;
  ASSERT_TRUE(chain.push(echo_handle, echo_match, nullptr, nullptr));
  chain.seal();
  EXPECT_FALSE(chain.push(echo_handle, echo_match, nullptr, nullptr)) << "sealed";
  EXPECT_EQ(chain.count(), 1u);
  EXPECT_EQ(chain.capacity(), 32u) << "32 entries at the first push";
  EXPECT_FALSE(webresource_chain().push(nullptr, echo_match, nullptr, nullptr));
  EXPECT_FALSE(webresource_chain().push(echo_handle, nullptr, nullptr, nullptr));
  const std::string max_body(http_max_body, 'b');
  struct Case {
    std::string bytes;
    const char* status;  // null: no reply, the connection waits for more
    const char* body;
  } cases[] = {
      {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 200 ok", "3"},
      {"POST /echo HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 ok", "0"},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 00003\r\n\r\nabc", "HTTP/1.1 200 ok", "3"},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5242880\r\n\r\n" + max_body, "HTTP/1.1 200 ok", "5242880"},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 12a\r\n\r\n", "HTTP/1.0 400 Protocol format error", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", "HTTP/1.0 400 Protocol format error", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5242881\r\n\r\n", "HTTP/1.0 413 Too much data", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999\r\n\r\n", "HTTP/1.0 413 Too much data", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 18446744073709551619\r\n\r\n", "HTTP/1.0 413 Too much data", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nshort", nullptr, ""},
      // One length, however often it is stated; two are a framing error.
      {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 200 ok", "3"},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3, 003\r\n\r\nabc", "HTTP/1.1 200 ok", "3"},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\ncontent-length: 4\r\n\r\nabcd", "HTTP/1.0 400 Protocol format error", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 4, 3\r\n\r\nabcd", "HTTP/1.0 400 Protocol format error", ""},
      // Chunked bodies are decoded (extensions and trailers skipped); other codings are not offered.
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=1\r\nde\r\n0\r\nT: 1\r\n\r\n",
       "HTTP/1.1 200 ok", "5"},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 200 ok", "0"},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", nullptr, ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
       "HTTP/1.0 400 Protocol format error", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", "HTTP/1.0 400 Protocol format error", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n", "HTTP/1.0 400 Protocol format error", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", "HTTP/1.0 400 Protocol format error", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n500001\r\n", "HTTP/1.0 413 Too much data", ""},
      // Leading zeros count for nothing; 4 GiB or more is too much, not an error of ours.
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0000000005\r\nabcde\r\n00000000000\r\n\r\n",
       "HTTP/1.1 200 ok", "5"},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\n", "HTTP/1.0 413 Too much data", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", "HTTP/1.0 413 Too much data", ""},
      // An extension holds no control character; a trailer is a field line, not a request line.
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3;a\rb\r\nabc\r\n0\r\n\r\n", "HTTP/1.0 400 Protocol format error", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3;a\nb\r\nabc\r\n0\r\n\r\n", "HTTP/1.0 400 Protocol format error", ""},
      {std::string("POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3;a\0b\r\nabc\r\n0\r\n\r\n", 77),
       "HTTP/1.0 400 Protocol format error", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nNoColon\r\n\r\n", "HTTP/1.0 400 Protocol format error", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nGET /x HTTP/1.1\r\n\r\n", "HTTP/1.0 400 Protocol format error", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT : 1\r\n\r\n", "HTTP/1.0 400 Protocol format error", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "HTTP/1.0 501 Not Implemented", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity\r\n\r\n", "HTTP/1.0 501 Not Implemented", ""},
      {"DELETE /echo HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.0 405 Method Not Allowed", ""},
      // Methods are case-sensitive; a target may come in absolute form; one empty line before a
      // request line is ignored.
      {"get /echo HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.0 501 Not Implemented", ""},
      {"GET http://127.0.0.1:8080/echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", "HTTP/1.1 200 ok", "0"},
      {"\r\nPOST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 200 ok", "2"},
      // A POST a page of another origin made is refused before it reaches anything.
      {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8081\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 403 Access Forbidden", ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nSec-Fetch-Site: same-site\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 403 Access Forbidden", ""},
      {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 200 ok", "2"},
      // A POST carrying a Negotiate token without a body is the sign-on step's alone: no further
      // reply, found or not; with a body it is served as any other.
      {"POST /echo HTTP/1.1\r\nHost: a\r\nAuthorization: Negotiate @@@@\r\nContent-Length: 0\r\n\r\n", nullptr, ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nAuthorization: negotiate @@@@\r\n\r\n", nullptr, ""},
      {"POST /none HTTP/1.1\r\nHost: a\r\nAuthorization: Negotiate @@@@\r\nContent-Length: 12a\r\n\r\n", nullptr, ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nAuthorization: Negotiate @@@@\r\nContent-Length: x\r\n\r\n", nullptr, ""},
      {"POST /echo HTTP/1.1\r\nHost: a\r\nAuthorization: Negotiate @@@@\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 200 ok",
       "3"},
      {"POST /none HTTP/1.1\r\nHost: a\r\nAuthorization: Negotiate @@@@\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.0 404 Object not found", ""},
      {"POST /none HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 404 Object not found", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    socket_pair p;
    std::atomic<bool> written{false};
    std::thread writer([&] {
      p.write(c.bytes);
      written = true;
    });
    // The loop runs once the whole request is queued, as the connection set hands it over.
    for (int i = 0; i < 5000 && !http_request_ready(p.c->recv_queue, false); ++i) {
      const bool all_sent = written;
      p.c->set_no_wait(true);
      const int got = p.c->Receive(-1);
      p.c->set_no_wait(false);
      if (all_sent && got == 0) break;
      if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    web_connection wc;
    wc.io = std::move(p.c);
    const bool waits = http_handle_request(wc, chain);
    const std::string reply = p.read(300);
    if (!c.status) {
      EXPECT_TRUE(waits);
      EXPECT_EQ(reply, "");
      continue;
    }
    // Answered HTTP/1.1 requests keep the connection; refusals end it.
    EXPECT_EQ(waits, std::string(c.status).starts_with("HTTP/1.1"));
    EXPECT_EQ(status_line(reply), c.status);
    EXPECT_EQ(body_of(reply), c.body);
  }
}

namespace {

// A loopback TCP connection: the server end as a web connection with its request read, the client
// end as a descriptor.
struct tcp_pair {
  int client = -1;
  web_connection server;
  explicit tcp_pair(const std::string& request) {
    uint16_t port = 0;
    const int l = bind_loopback(port);
    client = connect_to(port);
    pollfd p{l, POLLIN, 0};
    ::poll(&p, 1, 3000);
    const int s = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ::close(l);
    server.io = std::make_unique<wsTcp>(s, 300, ws_no_deadline);
    send_all(client, request);
    for (int i = 0; i < 300 && !http_request_ready(server.io->recv_queue, false); ++i) {
      pollfd q{s, POLLIN, 0};
      ::poll(&q, 1, 10);
      bool closed = false;
      ws_recv_into(s, server.io->recv_queue, 65536, closed);
    }
  }
  ~tcp_pair() {
    if (client >= 0) ::close(client);
  }
  // Ends the client with a reset (or only its sending) and waits until the server's socket shows it.
  short end_client(bool reset) {
    if (reset) {
      const linger hard{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(client);
      client = -1;
    } else {
      ::shutdown(client, SHUT_WR);
    }
    pollfd p{server.io->socket(), short(POLLIN | POLLRDHUP), 0};
    for (int i = 0; i < 300 && !(p.revents & (reset ? POLLHUP : POLLRDHUP)); ++i) ::poll(&p, 1, 10);
    return p.revents;
  }
};

}  // namespace

TEST(RequestLoop, ARequestOfAClientThatResetIsNotRun) {
  webresource_chain chain;
  ASSERT_TRUE(chain.push(echo_handle, echo_match, nullptr, nullptr));
  chain.seal();
  using seen = web_connection::seen;
  struct Case {
    const char* what;
    bool reset;  // else the client only ends its sending
    seen wake;   // what the wake-up that brought the request tells the loop
    bool run;
  } cases[] = {
      {"reset, told by the wake-up", true, seen::reset, false},
      {"reset, not told: the loop asks the socket", true, seen::unknown, false},
      {"sending ended, told open", false, seen::open, true},
      {"sending ended, not told", false, seen::unknown, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tcp_pair p("GET /echo HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(http_request_ready(p.server.io->recv_queue, false));
    const short revents = p.end_client(c.reset);
    // What the wake-up's flags are taken from: a reset shows as HUP and ERR beside the queued
    // input, an end of sending does not.
    EXPECT_EQ((revents & (POLLHUP | POLLERR)) != 0, c.reset) << revents;
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, p.server.io->socket(), &ev);
    epoll_event got{};
    ASSERT_EQ(::epoll_wait(ep, &got, 1, 1000), 1);
    EXPECT_EQ((got.events & (EPOLLHUP | EPOLLERR)) != 0, c.reset) << got.events;
    ::close(ep);
    g_echoes = 0;
    p.server.wake = c.wake;
    const bool waits = http_handle_request(p.server, chain);
    EXPECT_EQ(g_echoes, c.run ? 1 : 0);
    if (c.run) {
      EXPECT_TRUE(waits);
      EXPECT_EQ(status_line(socket_pair::read_fd(p.client, 2000)), "HTTP/1.1 200 ok");
    } else {
      EXPECT_FALSE(waits);
    }
  }
}

namespace {
bool quick_match(const xml_obj* request, void*) { return std::strcmp(http_value(request, "uri"), "/quick") == 0; }
bool quick_handle(wsTcp& c, xml_obj*, bool keep_alive, MemQ&, void*) {
  MemQ out;
  out.append("q");
  return http_send_memq(c, 200, "ok", keep_alive, nullptr, &out, false);
}
}  // namespace

// A turn that answers only quick resources stops at the first other request, parsed with its body
// still queued; the next turn answers it first, then the rest, in the order they came.
TEST(RequestLoop, AQuickOnlyTurnLeavesTheFirstOtherRequestToTheNext) {
  webresource_chain chain;
  ASSERT_TRUE(chain.push(quick_handle, quick_match, nullptr, nullptr, {}, true));
  ASSERT_TRUE(chain.push(echo_handle, echo_match, nullptr, nullptr));
  chain.seal();
  tcp_pair p("GET /quick HTTP/1.1\r\nHost: a\r\n\r\nPOST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"
             "GET /quick HTTP/1.1\r\nHost: a\r\n\r\n");
  g_echoes = 0;
  EXPECT_TRUE(http_handle_request(p.server, chain, {.grace_ms = 100, .quick_only = true}));
  ASSERT_TRUE(p.server.deferred);
  EXPECT_EQ(g_echoes, 0);
  EXPECT_EQ(body_of(socket_pair::read_fd(p.client, 300)), "q");
  EXPECT_TRUE(http_handle_request(p.server, chain, {.grace_ms = 100}));
  EXPECT_FALSE(p.server.deferred);
  EXPECT_EQ(g_echoes, 1);
  const std::string rest = socket_pair::read_fd(p.client, 300);
  const size_t second = rest.find("HTTP/1.1", 1);
  ASSERT_NE(second, std::string::npos) << rest;
  EXPECT_EQ(body_of(rest.substr(0, second)), "3");
  EXPECT_EQ(body_of(rest.substr(second)), "q");
}

// A turn bounded to a number of requests answers that many of a pipeline and leaves the rest queued
// whole, in order, for the next turn.
TEST(RequestLoop, ABoundedTurnLeavesTheRestOfAPipelineQueued) {
  webresource_chain chain;
  ASSERT_TRUE(chain.push(quick_handle, quick_match, nullptr, nullptr, {}, true));
  ASSERT_TRUE(chain.push(echo_handle, echo_match, nullptr, nullptr));
  chain.seal();
  std::string pipeline;
  for (int i = 0; i < 5; ++i) pipeline += "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n\r\n" + std::to_string(i);
  tcp_pair p(pipeline);
  g_echoes = 0;
  EXPECT_TRUE(http_handle_request(p.server, chain, {.grace_ms = 0, .max_requests = 3}));
  EXPECT_EQ(g_echoes, 3);
  EXPECT_TRUE(http_request_ready(p.server.io->recv_queue, true)) << "the fourth request is still queued whole";
  EXPECT_TRUE(http_handle_request(p.server, chain, {.grace_ms = 0}));
  EXPECT_EQ(g_echoes, 5);
  const std::string replies = socket_pair::read_fd(p.client, 300);
  size_t count = 0;
  for (size_t at = replies.find("HTTP/1.1 "); at != std::string::npos; at = replies.find("HTTP/1.1 ", at + 1)) ++count;
  EXPECT_EQ(count, 5u) << replies;
}

TEST(Reply, HeadFieldsDateLineBreaksAndRedirect) {
  socket_pair p;
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Date", "Sun, 06 Nov 1994 08:49:37 GMT");
  http_add_field(fields.get(), "date", "Mon, 07 Nov 1994 08:49:37 GMT");
  // No field with a line break leaves, folded or not: part of it could read as a field of its own.
  for (const char* v : {"a\r\nb\r\n c", "a\rSet-Cookie: x=1", "a\nSet-Cookie: x=1", "\r\n"})
    http_add_field(fields.get(), "X-Broken", v);
  http_add_field(fields.get(), "Bad Name", "v");
  http_add_field(fields.get(), "X-Kept", "a\tb");
  ASSERT_TRUE(http_write_reply_head(*p.c, 401, "Denied\r\nextra", true, fields.get(), 0));
  const std::string head = p.read(300);
  EXPECT_EQ(head,
            "HTTP/1.1 401 Denied\r\nServer: Kestrix 11.2\r\nX-Frame-Options: SAMEORIGIN\r\n"
            "X-XSS-Protection: 1; mode=block\r\nX-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: same-origin\r\nContent-Security-Policy: " +
                std::string(http_content_security_policy) +
                "\r\n"
                "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nX-Kept: a\tb\r\n"
                "Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");
  // The same for fields given as a list, a NUL included; a reason ends at its first line break.
  const std::string with_nul("a\0Set-Cookie: x=1", 18);
  const http_head_field listed[] = {{"X-Nul", with_nul}, {"X-Ok", "1"}};
  http_queue_reply_head(*p.c, 200, "ok\rSet-Cookie: x=1", false, listed, 0);
  ASSERT_GE(p.c->Send(-1), 0);
  const std::string second = p.read(300);
  EXPECT_EQ(status_line(second), "HTTP/1.1 200 ok");
  EXPECT_EQ(head_field(second, "X-Ok"), "1");
  EXPECT_EQ(second.find("X-Nul"), std::string::npos) << second;
  EXPECT_EQ(second.find("Set-Cookie"), std::string::npos) << second;
  xml_ptr req(xml_new());
  xml_add_value(req.get(), "secure", "true");
  xml_obj* f = xml_add_new_child(xml_add_new_child(req.get(), "fields"), "field");
  xml_add_value(f, "name", "Host");
  xml_add_value(f, "value", "h:1/x");
  ASSERT_TRUE(http_redirect(*p.c, req.get(), false, true, "cfg/cgi", "?a=1", "&b=2"));
  const std::string r = p.read(300);
  EXPECT_EQ(status_line(r), "HTTP/1.1 303 Data elsewhere");
  // A socket pair has no address of its own to name: the valid Host is all there is.
  EXPECT_EQ(head_field(r, "Location"), "https://h:1/cfg/cgi?a=1&b=2");
  EXPECT_EQ(head_field(r, "Cache-Control"), "no-cache");
  EXPECT_EQ(head_field(r, "Content-Length"), "0");
}

TEST_F(WebServer, StalledRequestsTimeOutWith408) {
  web_connections_set_idle_limit(1);
  const int bare_lf = connect_to(g_plain_port);
  const int silent = connect_to(g_plain_port);
  ASSERT_GE(bare_lf, 0);
  ASSERT_GE(silent, 0);
  // Lines end only with CR LF: this head never ends, and the idle limit closes it.
  send_all(bare_lf, "GET / HTTP/1.1\nHost: a\n\n");
  // Within its limit of a second; the bound, short of the head limit of 20 s, only against a limit
  // not taken.
  const std::string reply = socket_pair::read_fd(bare_lf, 15000);
  EXPECT_EQ(status_line(reply), "HTTP/1.0 408 Request Timeout");
  EXPECT_EQ(socket_pair::read_fd(silent, 3000), "");
  web_connections_set_idle_limit(300);
  ::close(bare_lf);
  ::close(silent);
  EXPECT_EQ(status_line(exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n")), "HTTP/1.1 200 ok");
}

// A request line that no head can make good (an HTTP/0.9 request, garbage, another version) is
// answered as soon as it is whole, not after the head's time: an HTTP/0.9 client sends nothing more.
TEST_F(WebServer, ARequestLineTheParserRefusesIsAnsweredOnceWhole) {
  const struct {
    const char* line;
    const char* status;
  } cases[] = {
      {"GET /\r\n", "HTTP/1.0 400 Protocol format error"},
      {"GARBAGE\r\n", "HTTP/1.0 400 Protocol format error"},
      {"GET / FTP/1.0\r\n", "HTTP/1.0 400 Protocol format error"},
      {"GET / HTTP/2.0\r\n", "HTTP/1.0 505 HTTP Version Not Supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(status_line(exchange(c.line)), c.status);
    // The same line in two parts, its end after the connection is held: the held set sees it whole.
    const size_t open = web_connections_open();
    const int s = connect_to(g_plain_port);
    ASSERT_GE(s, 0);
    send_all(s, std::string(c.line, 3));
    for (int i = 0; i < 500 && web_connections_open() == open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    send_all(s, c.line + 3);
    EXPECT_EQ(status_line(socket_pair::read_fd(s, 3000)), c.status);
    ::close(s);
  }
}

// A client that asks to be told before it sends its body ("Expect: 100-continue") is told once its
// head is whole: curl, set to wait far longer than it is given, sends the body over HTTP and HTTPS,
// plain and chunked, and gets its reply. A client of HTTP/1.0, or one whose body came with its head,
// is sent no interim reply.
TEST_F(WebServer, AClientThatAwaitsContinueIsToldToSendItsBody) {
  std::ofstream(dir_ + "/body.txt") << std::string(70000, 'b');
  const std::string page = slurp("wwwroot/page.htm");
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(g_plain_port),
                                  "https://127.0.0.1:" + std::to_string(g_tls_port)}) {
    for (const char* chunked : {"", " -H 'Transfer-Encoding: chunked'"}) {
      SCOPED_TRACE(base + chunked);
      const std::string cmd = "curl -s --max-time 10 --expect100-timeout 60 --cacert " + dir_ + "/cert.pem -X GET -H " +
                              "'Expect: 100-continue'" + chunked + " --data-binary @" + dir_ + "/body.txt -D " + dir_ +
                              "/continue.head -o " + dir_ + "/continue.out " + base + "/page.htm";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      EXPECT_EQ(slurp(dir_ + "/continue.out"), page);
      EXPECT_EQ(status_line(slurp(dir_ + "/continue.head")), "HTTP/1.1 100 Continue");
    }
  }
  const std::string body = "GET /page.htm HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc";
  EXPECT_EQ(status_line(exchange(body)), "HTTP/1.1 200 ok");
  EXPECT_EQ(status_line(exchange("GET /page.htm HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc")),
            "HTTP/1.1 200 ok");
  // Told once for each request: two on one connection, each body sent only when told.
  const int s = connect_to(g_plain_port);
  ASSERT_GE(s, 0);
  for (int i = 0; i < 2; ++i) {
    send_all(s, "GET /page.htm HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(socket_pair::read_fd(s, 3000), "HTTP/1.1 100 Continue\r\n\r\n");
    send_all(s, "abc");
    EXPECT_EQ(status_line(read_one_reply(s)), "HTTP/1.1 200 ok");
  }
  ::close(s);
}

TEST_F(WebServer, AClientThatEndsItsSendingStillGetsItsReplies) {
  const int s = connect_to(g_plain_port);
  ASSERT_GE(s, 0);
  send_all(s, "GET /page.htm HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n");
  ::shutdown(s, SHUT_WR);
  const std::string replies = socket_pair::read_fd(s, 3000);
  ::close(s);
  EXPECT_EQ(status_line(replies), "HTTP/1.1 200 ok");
  EXPECT_NE(replies.find("<p>page</p>\n"), std::string::npos);
  EXPECT_NE(replies.find(slurp("wwwroot/index.htm")), std::string::npos) << "the second request is answered too";
}

namespace {

// Users of the report file tests: Pat holds the list right on "historic", Kim does not.
struct report_users {
  report_users() {
    for (auto [id, name, map] : {std::tuple{801, "Pat", "<historic>8</historic>"}, std::tuple{802, "Kim", ""}}) {
      config_ref r(config_create_object(KX6_USER_TYPEID, id));
      const std::string text = "<r><id>" + std::to_string(id) + "</id><typeid>3899995</typeid><password>secret"
                               "</password><accessmap>" + std::string(map) + "</accessmap><nv><ui><name>" + name +
                               "</name></ui></nv></r>";
      EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true));
      cfg_users().insert(r.get());
    }
    std::filesystem::create_directories("historic/sub");
    std::ofstream("historic/sub/r.htm") << "<p>report</p>\n";
    std::ofstream("secret.htm") << "outside\n";
  }
  ~report_users() { cfg_users().clear(); }
};

std::string run_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The value of a challenge parameter.
std::string challenge_param(const std::string& reply, const std::string& name) {
  const std::string h = head_field(reply, "WWW-Authenticate");
  const size_t at = h.find(name + "=\"");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 2;
  return h.substr(start, h.find('"', start) - start);
}

}  // namespace

TEST_F(WebServer, DigestClientsFetchHistoricReports) {
  report_users users;
  const std::string base = "http://127.0.0.1:" + std::to_string(g_plain_port) + "/historic/";
  struct Case {
    const char *user, *password, *path, *status;
  } cases[] = {
      {"Pat", "secret", "sub/r.htm", "200"},
      {"pat", "secret", "sub/r.htm", "401"},  // the HA1 holds the stored spelling
      {"Kim", "secret", "sub/r.htm", "403"},
      {"Pat", "wrong", "sub/r.htm", "401"},
      {"Pat", "secret", "sub/none.htm", "404"},
      // Traversal: above the root the request loop refuses; inside it the path leaves /historic/.
      {"Pat", "secret", "..%5c..%5csecret.htm", "403"},
      {"Pat", "secret", "sub/..%2f..%2f..%2fsecret.htm", "403"},
      {"Pat", "secret", "sub%5c..%5c..%5csecret.htm", "404"},
      {"Pat", "secret", "sub/..%2f..%2fsecret.htm", "404"},
  };
  for (const Case& c : cases) {
    // Each case is a client of its own: Python retries a refused password several times, and the
    // sign-in throttle would otherwise hold the address back for the cases after it.
    signin_throttle_clear();
    // curl answers the challenge with its own Digest code.
    const std::string curl = run_output("curl -s -g --path-as-is --digest -u '" + std::string(c.user) + ":" +
                                        c.password + "' -o /dev/null -w '%{http_code}' '" + base + c.path + "'");
    EXPECT_EQ(curl, c.status) << "curl " << c.user << " " << c.path;
    // And Python's urllib with HTTPDigestAuthHandler.
    const std::string py = run_output(
        "/usr/bin/python3 -c '\nimport sys, urllib.request, urllib.error\n"
        "pm = urllib.request.HTTPPasswordMgrWithDefaultRealm()\npm.add_password(None, sys.argv[1], sys.argv[2], sys.argv[3])\n"
        "op = urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(pm))\n"
        "try:\n  r = op.open(sys.argv[1] + sys.argv[4]); print(r.status, r.read().decode(), end=\"\")\n"
        "except urllib.error.HTTPError as e:\n  print(e.code, end=\"\")\n' '" + base + "' '" + c.user + "' '" +
        c.password + "' '" + c.path + "' 2>&1");
    if (std::string(c.status) == "200")
      EXPECT_EQ(py, "200 <p>report</p>\n") << c.user;
    else
      EXPECT_EQ(py, c.status) << "python " << c.user << " " << c.path;
  }
  // A wrong password is answered with a fresh challenge each time.
  const std::string first = exchange("GET /historic/sub/r.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(status_line(first), "HTTP/1.1 401 Access Denied");
  const std::string nonce = challenge_param(first, "nonce");
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(challenge_param(first, "realm"), http_digest_realm);
  EXPECT_EQ(challenge_param(first, "qop"), "auth");
  EXPECT_EQ(challenge_param(first, "stale"), "FALSE");
  const std::string again = exchange("GET /historic/sub/r.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_NE(challenge_param(again, "nonce"), nonce);
}

// /historic/historic.js is made from the template part "index.js.session", for an hour; below the
// top folder the name is a plain file.
TEST_F(WebServer, HistoricScriptIsGenerated) {
  report_users users;
  std::filesystem::create_directories("internal/templates");
  std::filesystem::copy_file(kx_test::source_path("web/templates/index.t"), "internal/templates/index.t",
                             std::filesystem::copy_options::overwrite_existing);
  tpl_registry_reset();
  ASSERT_TRUE(tpl_load_files(".\\internal\\templates\\*.t"));
  const std::string base = "http://127.0.0.1:" + std::to_string(g_plain_port) + "/historic/";
  // curl prints the challenge's head first: the answer is the last one.
  auto last_reply = [](const std::string& all) { return all.substr(all.rfind("HTTP/1.1 ")); };
  const std::string got = last_reply(run_output("curl -s -i --digest -u Pat:secret '" + base + "HISTORIC.js'"));
  EXPECT_NE(got.find("HTTP/1.1 200 ok\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("var kxHistoric = { generated: "), std::string::npos) << got;
  const std::string expires = head_field(got, "Expires"), date = head_field(got, "Date");
  const std::string py = run_output("/usr/bin/python3 -c 'import sys, email.utils as u; print(int("
                                    "u.parsedate_to_datetime(sys.argv[2]).timestamp() - "
                                    "u.parsedate_to_datetime(sys.argv[1]).timestamp()), end=\"\")' '" + date + "' '" +
                                    expires + "'");
  EXPECT_EQ(py, "3600") << date << " / " << expires;
  // HEAD: the script's length, no body.
  const std::string head = last_reply(run_output("curl -s -I --digest -u Pat:secret '" + base + "historic.js'"));
  EXPECT_NE(head.find("HTTP/1.1 200 ok"), std::string::npos) << head;
  EXPECT_EQ(head_field(head, "Content-Length"), head_field(got, "Content-Length"));
  EXPECT_EQ(body_of(head), "");
  EXPECT_EQ(run_output("curl -s -o /dev/null -w '%{http_code}' --digest -u Pat:secret '" + base + "sub/historic.js'"),
            "404");
  EXPECT_EQ(run_output("curl -s -o /dev/null -w '%{http_code}' --digest -u Kim:secret '" + base + "historic.js'"), "403");
  tpl_registry_reset();
}

// Static files look the session up as the pages do, so a Digest client's counts move on while it
// fetches them: with the window of eight counts, a report asked for after nine files is accepted
// only when every file request took its count. The reply of a file never depends on the lookup.
TEST_F(WebServer, OneNonceServesFiftyRequestsCountingUp) {
  report_users users;
  const std::string index = slurp("wwwroot/index.htm");
  const struct {
    const char* file;  // the static resource of the nine requests out of ten
    const char* body;  // its content; null: the start page
    bool cookie;       // the client also sends the sid cookie of its live Digest session
  } cases[] = {
      {"/page.htm", "<p>page</p>\n", false},
      {"/", nullptr, false},
      {"/", nullptr, true},
  };
  const std::string ha1 = http_digest_ha1("Pat", "secret");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.cookie ? " with the session cookie" : ""));
    const std::string nonce = challenge_param(exchange("GET /historic/sub/r.htm HTTP/1.1\r\nHost: a\r\n\r\n"), "nonce");
    ASSERT_EQ(nonce.size(), 32u);
    config_ref session;
    std::string cookie;
    if (c.cookie) {
      session = session_create(nullptr, nonce.c_str(), cfg_users().find(801).get(), web_login_digest, false);
      ASSERT_TRUE(session);
      cookie = "Cookie: sid=" + std::to_string(session->id()) + "\r\n";
    }
    const int s = connect_to(g_plain_port);
    ASSERT_GE(s, 0);
    for (int i = 1; i <= 50; ++i) {
      // Every tenth request is a report, which must still be accepted.
      const bool report = i % 10 == 0;
      const std::string uri = report ? "/historic/sub/r.htm" : c.file;
      digest_authorization a;
      a.username = "Pat";
      a.realm = http_digest_realm;
      a.qop = "auth";
      a.uri = uri;
      a.nonce = nonce;
      char nc[9];
      std::snprintf(nc, sizeof nc, "%08x", i);
      a.nc = nc;
      a.cnonce = "feedc0de";
      const std::string header = "Digest username=\"Pat\", realm=\"" + a.realm + "\", nonce=\"" + nonce +
                                 "\", uri=\"" + uri + "\", qop=auth, nc=" + nc + ", cnonce=\"feedc0de\", response=\"" +
                                 http_digest_response(a, "GET", ha1.c_str()) + "\"";
      send_all(s, "GET " + uri + " HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nAuthorization: " + header + "\r\n" + cookie +
                      "\r\n");
      const std::string reply = read_one_reply(s);
      ASSERT_EQ(status_line(reply), "HTTP/1.1 200 ok") << "request " << i;
      EXPECT_EQ(body_of(reply), report ? "<p>report</p>\n" : c.body ? c.body : index) << "request " << i;
    }
    ::close(s);
    if (session) cfg_sessions().remove(session->id());
  }
}

namespace {

std::string zip_with_python(const std::string& dir) {
  const std::string out = dir + "/vfs.zip";
  const std::string cmd =
      "/usr/bin/python3 -c 'import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
      "  z.writestr(\"a.htm\", \"<p>stored</p>\", compress_type=zipfile.ZIP_STORED)\n"
      "  z.writestr(\"img/b.css\", \"b { x: 1 }\\n\" * 500, compress_type=zipfile.ZIP_DEFLATED)\n' " + out;
  if (std::system(cmd.c_str()) != 0) return "";
  return slurp(out);
}

void put32(std::string& z, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) z[at + i] = char((v >> (8 * i)) & 0xFF);
}

}  // namespace

TEST_F(WebServer, VolatileServesMembersOfTheSessionsReport) {
  report_users users;
  const std::string zip = zip_with_python(dir_);
  ASSERT_FALSE(zip.empty());
  const size_t central = zip.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  std::string repeated;
  for (int i = 0; i < 500; ++i) repeated += "b { x: 1 }\n";

  config_ref pat = cfg_users().find(801);
  config_ref s = session_create(nullptr, nullptr, pat.get(), web_login_form, false);
  ASSERT_TRUE(s);
  auto* vs = static_cast<kx6_viewstate_obj*>(s.get());
  const int64_t old_event = vs->begin_event(0, "report");
  const int64_t event = vs->begin_event(0, "report");
  ASSERT_NE(old_event, event);
  auto attach = [&](const std::string& bytes) {
    vs->clear_attachments();
    vs->add_attachment("vfs.zip", bytes.data(), uint32_t(bytes.size()));
  };
  const std::string prefix = "/volatile/" + std::to_string(s->id()) + "/";
  auto get = [&](const std::string& path) { return exchange("GET " + prefix + path + " HTTP/1.1\r\nHost: a\r\n\r\n"); };

  attach(zip);
  std::string r = get(std::to_string(event) + "/a.htm");
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 ok");
  EXPECT_EQ(body_of(r), "<p>stored</p>");
  EXPECT_EQ(head_field(r, "Content-Type"), "text/html");
  r = get(std::to_string(event) + "\\img/b.css");
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 ok");
  EXPECT_EQ(body_of(r), repeated);
  for (const std::string& path : {std::to_string(old_event) + "/a.htm", std::to_string(event) + "/none.htm",
                                  std::to_string(event), "x1/" + std::to_string(event) + "/a.htm",
                                  // traversal: the normalised URI loses the ids
                                  std::to_string(event) + "/..%2f..%2fa.htm", std::to_string(event) + "/../../a.htm"}) {
    r = get(path);
    EXPECT_EQ(status_line(r), "HTTP/1.1 404 Object not found") << path;
    EXPECT_EQ(head_field(r, "Cache-Control"), "no-cache") << path;
  }
  // Archives that lie about sizes or offsets: 404, nothing read past the attachment (ASan).
  struct Lie {
    size_t at;
    uint32_t value;
    const char* member;
  } lies[] = {
      {18, 0x7FFFFFF0u, "a.htm"},                  // stored: compressed size
      {22, 0x00100000u, "a.htm"},                  // stored: uncompressed size
      {26, 0xFFF0u, "a.htm"},                      // name length runs off the end
      {central + 42, 0x7FFFFF00u, "a.htm"},        // local header offset
      {central + 42, uint32_t(zip.size() - 10), "a.htm"},
  };
  for (const Lie& l : lies) {
    std::string bad = zip;
    if (l.at == 26) {
      bad[26] = char(l.value & 0xFF);
      bad[27] = char(l.value >> 8);
    } else {
      put32(bad, l.at, l.value);
    }
    attach(bad);
    EXPECT_EQ(status_line(get(std::to_string(event) + "/" + l.member)), "HTTP/1.1 404 Object not found") << l.at;
  }
  // The deflated member with a lying uncompressed size.
  {
    std::string bad = zip;
    const size_t local_b = zip.find("PK\x03\x04", 4);
    ASSERT_NE(local_b, std::string::npos);
    put32(bad, local_b + 22, 0x00F00000u);
    attach(bad);
    EXPECT_EQ(status_line(get(std::to_string(event) + "/img/b.css")), "HTTP/1.1 404 Object not found");
    put32(bad, local_b + 22, 500 * 11);
    put32(bad, local_b + 18, 0x7FFFFFF0u);
    attach(bad);
    EXPECT_EQ(status_line(get(std::to_string(event) + "/img/b.css")), "HTTP/1.1 404 Object not found");
  }
  // Without the session's proof: the challenge.
  cfg_sessions().remove(s->id());
  EXPECT_EQ(status_line(get(std::to_string(event) + "/a.htm")), "HTTP/1.1 401 Access Denied");
}
