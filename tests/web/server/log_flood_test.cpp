// Clients without a password that repeat a bad request cannot flood the service log: the web
// server's listener pass (in a network namespace of its own) takes each kind of bad request many
// times from several loopback addresses, and the log holds each line once per address, then one
// summary per address and interval with the count of the repeats, while a new address is logged at
// once. The interval's end comes from a clock the test moves, not from waiting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/client_log.h"
#include "base/logger.h"
#include "base/threadpool.h"
#include "config/runtime_event_switches.h"
#include "harness/log_tap.h"
#include "harness/own_network.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"
#include "platform/event.h"
#include "platform/machine_keys.h"
#include "web/server/web_connections.h"
#include "web/server/web_listener.h"
#include "web/server/webresource.h"
#include "web/server/webresource_startup.h"

namespace {

std::atomic<uint16_t> g_port{0};
std::atomic<int64_t> g_now{5'000'000};
int64_t test_clock() { return g_now.load(); }

unsigned plain_setup(const xml_obj*, MemQ&, web_binding_set& set) {
  auto b = std::make_unique<web_binding>();
  b->kind = web_kind_http;
  b->socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(b->socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(b->socket, web_listen_backlog) == 0 &&
      ::getsockname(b->socket, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    g_port = ntohs(a.sin_port);
  set.bindings.push_back(std::move(b));
  set.ranges = {{0, 0xFFFFFFFFu, 0}};
  set.ranges_loaded = true;
  return 0;
}

// Sends `request` on a new connection from `from` and reads until the server has answered (its
// status line has come and the reply is whole, or the server closed); the status line, or "".
std::string ask(const std::string& from, const std::string& request) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return "";
  sockaddr_in b{};
  b.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &b.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(g_port.load());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0 &&
      ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    // Only the end of the head is needed: every reply here is written after its log line.
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) break;  // a hang limit only
      const ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
  }
  ::close(s);
  return got.substr(0, got.find("\r\n"));
}

bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class LogFlood : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new kx_test::temp_folder;
    std::filesystem::copy(kx_test::source_path("web/files"), tmp_->path, std::filesystem::copy_options::recursive);
    std::ofstream(tmp_->path + "/wwwroot/page.htm") << "<p>page</p>\n";
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(tmp_->path);
    if (!webresource_chain_get().sealed()) webresource_chain_build(webresource_chain_get());
    platform::set_keys_folder(tmp_->path + "\\keys");
  }
  static void TearDownTestSuite() {
    platform::set_keys_folder(".\\keys");
    std::filesystem::current_path(old_cwd_);
    delete tmp_;
  }
  void SetUp() override {
    const std::vector<uint8_t> on(runtime_event_switch_count, 1);
    runtime_event_switches_publish(on.data(), on.size());
    client_log_set_clock(test_clock);
  }
  void TearDown() override {
    client_log_set_clock(nullptr);
    client_log_set_interval(60);
    runtime_event_switches_reset();
  }

  // Runs body with a listener pass, both in a network namespace of their own (in the machine's
  // own loopback when no namespace can be made).
  static void serve(const std::function<void()>& body) {
    const auto run = [&] {
      web_listener_hooks_get().setup = plain_setup;
      g_port = 0;
      platform::event* reload = platform::event::create(true, false).release();
      auto* pool = new kx::ThreadpoolDynamic;
      pool->start();
      std::thread listener([&] { web_listener::run(*pool, reload, nullptr); });
      if (eventually([] { return g_port != 0; })) body();
      reload->set();
      listener.join();
      pool->shutdown(10000);
      delete pool;
      delete reload;
    };
    if (const std::string why = kxtest::in_own_network(run); !why.empty()) {
      std::printf("in the machine's network: %s\n", why.c_str());
      run();
    }
  }

  static kx_test::temp_folder* tmp_;
  static std::filesystem::path old_cwd_;
};
kx_test::temp_folder* LogFlood::tmp_;
std::filesystem::path LogFlood::old_cwd_;

}  // namespace

TEST_F(LogFlood, EachBadRequestIsLoggedOncePerAddressThenSummed) {
  struct Case {
    const char* what;
    std::string request;
    std::string status;   // the reply's status code ("": any)
    std::string line;     // the first line as written, without the address's part
    const char* condition;
  } cases[] = {
      {"a verb the server does not take", "DELETE / HTTP/1.1\r\nHost: a\r\n\r\n", "405",
       "invalid http request | ip(", "invalid http request"},
      {"a path above the root", "GET /a/../../x HTTP/1.1\r\nHost: a\r\n\r\n", "403",
       "invalid http request | ip(", "invalid http request"},
      {"a length that is no number", "POST /login_form.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n",
       "400", "invalid http request | ip(", "invalid http request"},
      {"a post nothing takes", "POST /page.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n",
       "404", "access attempt failed | ip(", "access attempt failed"},
      {"a post of another site",
       "POST /login_form.htm HTTP/1.1\r\nHost: a\r\nOrigin: http://evil.example\r\nContent-Length: 0\r\n\r\n",
       "403", "cross-origin request refused | ip(", "cross-origin request refused"},
      {"a login cookie too short to decrypt",
       "GET /login_form.htm?noautologin HTTP/1.1\r\nHost: a\r\nCookie: KxUser=FFFFFFFF00; KxToken=ab\r\n\r\n", "",
       "rand_decrypt: initial check failed!", "rand_decrypt: initial check failed!"},
      // No cookie key has been made yet: none is made for a cookie to read.
      {"a login cookie of the current form before any key",
       "GET /login_form.htm?noautologin HTTP/1.1\r\nHost: a\r\nCookie: KxUser=FFFFFFFF10000000" + std::string(2048, '0') +
           "\r\n\r\n",
       "", "NCryptCreatePersistedKey failed, NTSTATUS 0x80090016", "NCryptCreatePersistedKey failed"},
      {"a login cookie of the older form",
       "GET /login_form.htm?noautologin HTTP/1.1\r\nHost: a\r\nCookie: KxUser=0100000041\r\n\r\n", "",
       "DECRYPT: CryptAcquireContext failed with 0x80090016", "DECRYPT: CryptAcquireContext failed"},
  };
  constexpr int per_address = 60;
  const std::vector<std::string> addresses = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
  serve([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      client_log_set_interval(60);
      kx_test::log_tap log(service_logger());
      // Interleaved, as clients at once would be.
      for (int i = 0; i < per_address; ++i)
        for (const std::string& from : addresses) {
          const std::string status = ask(from, c.request);
          ASSERT_GE(status.size(), 12u) << from << " #" << i << " unanswered: \"" << status << "\"";
          if (!c.status.empty()) {
            ASSERT_EQ(status.substr(9, 3), c.status) << status << " " << from << " #" << i;
          }
        }
      const bool address_part = c.line.ends_with("ip(");
      for (const std::string& from : addresses) {
        if (address_part) {
          EXPECT_EQ(log.count(c.line + from + ")"), 1u) << from << "\n" << log.text.str();
        }
        EXPECT_EQ(log.count(c.condition), addresses.size()) << "one line for each address:\n" << log.text.str();
      }
      if (!address_part) {
        EXPECT_EQ(log.count(c.line), addresses.size()) << log.text.str();
      }
      // Many requests, a few lines: 180 requests leave three lines, where each would have been one.
      EXPECT_LT(log.text.str().size(), addresses.size() * 200) << log.text.str();
      // Before the interval's end nothing more; at its end one summary per address.
      g_now += 59;
      client_log_tick();
      EXPECT_EQ(log.count(" repeated "), 0u) << log.text.str();
      g_now += 1;
      client_log_tick();
      // The listener's own tick may be the one that writes them.
      const auto summed = [&] {
        for (const std::string& from : addresses)
          if (log.count(std::string(c.condition) + " repeated " + std::to_string(per_address - 1) + " times from " + from +
                        " in the last 60 s") != 1)
            return false;
        return true;
      };
      ASSERT_TRUE(eventually(summed)) << log.text.str();
      // A new address is logged at once, however much the others repeat.
      EXPECT_FALSE(ask("127.0.0.20", c.request).empty());
      EXPECT_EQ(log.count(c.condition), 2 * addresses.size() + 1) << log.text.str();
      if (address_part) {
        EXPECT_EQ(log.count(c.line + "127.0.0.20)"), 1u) << log.text.str();
      }
      // An interval without a repeat ends an address's spell: its next request is logged whole again.
      g_now += 60;
      client_log_tick();
      g_now += 60;
      client_log_tick();
      EXPECT_FALSE(ask("127.0.0.11", c.request).empty());
      ASSERT_TRUE(eventually([&] { return log.count(c.condition) == 2 * addresses.size() + 2; })) << log.text.str();
      EXPECT_EQ(log.count(" repeated "), addresses.size()) << "nothing repeated since: " << log.text.str();
    }
  });
}
