// The web server's listener pass against hostile clients in a network namespace of the test's
// own (the clients on the far side of a veth pair where a test asks), with the helpers the hostile
// client tests share: clients of chosen addresses, replies read whole, timings and the process's
// heap and processor time.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/threadpool.h"
#include "harness/far_side.h"
#include "harness/own_network.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"
#include "platform/event.h"
#include "web/server/web_connections.h"
#include "web/server/web_listener.h"
#include "web/server/webresource.h"
#include "web/server/webresource_startup.h"
#include "tests/web/server/test_tls_pair.h"

namespace {

using clock_type = std::chrono::steady_clock;

inline double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

std::atomic<uint16_t> g_port{0}, g_tls_port{0};
std::atomic<bool> g_serve_tls{false};  // the pass binds an HTTPS port too

// While a case attacks over a veth pair: the namespace of its far side, where the clients' sockets
// are made (-1: none, they are made here), the server's own, and the server's address on the pair.
std::atomic<int> g_far_ns{-1}, g_near_ns{-1};
constexpr const char* veth_server = "10.92.0.1";

inline uint32_t server_address() {
  in_addr a{htonl(INADDR_LOOPBACK)};
  if (g_far_ns >= 0) ::inet_pton(AF_INET, veth_server, &a);
  return a.s_addr;
}

inline int bind_loopback(std::atomic<uint16_t>& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = server_address();
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, web_listen_backlog) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  return s;
}

inline unsigned plain_setup(const xml_obj*, MemQ&, web_binding_set& set) {
  for (int kind : {web_kind_http, web_kind_https}) {
    if (kind == web_kind_https && !g_serve_tls) continue;
    auto b = std::make_unique<web_binding>();
    b->kind = kind;
    b->socket = bind_loopback(kind == web_kind_http ? g_port : g_tls_port);
    set.bindings.push_back(std::move(b));
  }
  set.ranges = {{0, 0xFFFFFFFFu, 0}};
  set.ranges_loaded = true;
  return 0;
}

// A connection from a loopback address of the caller's choice (127.0.0.0/8 is all loopback);
// rcvbuf, when given, is set before the handshake so that the window stays that small; port 0 is
// the plain port.
inline int connect_from(const char* from, int rcvbuf = 0, bool nonblocking = false, uint16_t port = 0) {
  // A socket belongs to the namespace of the thread that made it.
  const int far = g_far_ns;
  if (far >= 0) ::setns(far, CLONE_NEWNET);
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (far >= 0) ::setns(g_near_ns, CLONE_NEWNET);
  if (s < 0) return -1;
  if (rcvbuf) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in b{};
  b.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &b.sin_addr);
  ::bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port ? port : g_port.load());
  a.sin_addr.s_addr = server_address();
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  if (nonblocking) {
    const timeval none{0, 1000};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  }
  return s;
}

inline bool send_all(int s, const std::string& bytes) {
  for (size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::send(s, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// The length of the first reply in got (its head and Content-Length body), 0 while it is not whole.
inline size_t whole_reply(const std::string& got) {
  const size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  const size_t at = got.find("Content-Length: ");
  const size_t want = end + 4 + (at < end ? std::stoul(got.substr(at + 16)) : 0);
  return got.size() >= want ? want : 0;
}

// One whole reply (head and Content-Length body) read within ms; empty when none came whole.
inline std::string read_reply(int s, int ms = 5000) {
  std::string got;
  char buf[16384];
  const auto until = clock_type::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (const size_t n = whole_reply(got)) return got.substr(0, n);
    const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count());
    pollfd p{s, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) return {};
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) return {};
    got.append(buf, size_t(n));
  }
}

inline bool ok_reply(const std::string& reply) { return reply.starts_with("HTTP/1.1 200 ok\r\n"); }

// A new connection of `from`: the milliseconds its GET of path took to come back whole (waited for
// up to wait_ms), -1 when it was not served.
inline double served_in(const char* from, const char* path = "/page.htm", int wait_ms = 5000) {
  const auto t0 = clock_type::now();
  const int s = connect_from(from);
  if (s < 0) return -1;
  const bool sent = send_all(s, std::string("GET ") + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
  const std::string reply = sent ? read_reply(s, wait_ms) : std::string();
  ::close(s);
  if (!ok_reply(reply))
    std::printf("  %s not served after %.1f ms (open %zu): %s\n", from, ms_since(t0), web_connections_open(),
                reply.substr(0, reply.find('\r')).c_str());
  return ok_reply(reply) ? ms_since(t0) : -1;
}

// The address of a test's n-th client (n < 240): on the far side of the veth pair when there is one
// (10.92.0.10 on), else of the loopback from 127.0.<first_block>.1 on, 250 a block.
inline std::string client_address(int n, int first_block) {
  return g_far_ns >= 0 ? "10.92.0." + std::to_string(10 + n)
                       : "127.0." + std::to_string(first_block + n / 250) + "." + std::to_string(1 + n % 250);
}

// Waits up to 20 s for the server to hold no connection (the clients have closed theirs); the
// count left.
inline size_t connections_left_after_close() {
  const auto t0 = clock_type::now();
  while (web_connections_open() > 0 && ms_since(t0) < 20000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return web_connections_open();
}

// A veth pair from the calling thread's namespace (veth_server) to a namespace of its own whose end
// holds the addresses 10.92.0.10 to 10.92.0.249, so that clients reach the server over a link as
// from other machines.
struct far_side : kx_test::far_side {
  far_side() : kx_test::far_side("kxfar", "10.92.0", "kxf0", "kxf1") {}
};

class HostileClients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new kx_test::temp_folder;
    std::filesystem::copy(kx_test::source_path("web/files"), tmp_->path, std::filesystem::copy_options::recursive);
    std::ofstream(tmp_->path + "/wwwroot/page.htm") << "<p>page</p>\n";
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(tmp_->path);
    if (!webresource_chain_get().sealed()) webresource_chain_build(webresource_chain_get());
  }
  static void TearDownTestSuite() {
    std::filesystem::current_path(old_cwd_);
    delete tmp_;
  }
  void SetUp() override {
    // Both ends are in this process.
    rlimit fds{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &fds), 0);
    fds.rlim_cur = fds.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &fds);
    if (fds.rlim_cur < 8192) GTEST_SKIP() << "needs a descriptor limit of 8192 or more, has " << fds.rlim_cur;
    for (int i = 0; i < 1000 && web_connections_open() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Runs body with a listener pass, both in a network namespace of their own (in the machine's
  // own loopback when no namespace can be made). over_veth: the clients connect from the far side
  // of a veth pair (far_side) when one can be made, else over the loopback, as is said.
  static void serve(const std::function<void()>& body, bool over_veth = false) {
    const auto run = [&] {
      std::unique_ptr<far_side> far;
      if (over_veth) {
        far = std::make_unique<far_side>();
        if (far->ok()) {
          g_near_ns = far->near();
          g_far_ns = far->far();
        } else {
          std::printf("over the loopback: %s\n", far->why().c_str());
        }
      }
      web_listener_hooks_get().setup = plain_setup;
      g_port = 0;
      g_tls_port = 0;
      platform::event* reload = platform::event::create(true, false).release();
      auto* pool = new kx::ThreadpoolDynamic;
      pool->start();
      std::thread listener([&] { web_listener::run(*pool, reload, nullptr); });
      const auto bound = [] { return g_port && (!g_serve_tls || g_tls_port); };
      for (int i = 0; i < 1000 && !bound(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (bound()) body();
      reload->set();
      listener.join();
      pool->shutdown(10000);
      delete pool;
      delete reload;
      web_connections_set_limits(0, 0);
      web_connections_set_arriving_limits(0, 0);
      g_far_ns = -1;
      g_near_ns = -1;
    };
    if (const std::string why = kxtest::in_own_network(run); !why.empty()) {
      if (over_veth) std::printf("no veth pair outside a namespace of the test's own\n");
      over_veth = false;
      std::printf("in the machine's network: %s\n", why.c_str());
      run();
    }
  }

  static kx_test::temp_folder* tmp_;
  static std::filesystem::path old_cwd_;
};
kx_test::temp_folder* HostileClients::tmp_;
std::filesystem::path HostileClients::old_cwd_;

// Writes `size` bytes of a seeded random sequence to `path` (nothing a compressor could shorten)
// and answers them, to compare a download with.
inline std::string write_random_file(const std::string& path, size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return bytes;
}

// A download that reads nothing after its request: through a 4 KB receive window, over TLS after a
// handshake made here.
class stalled_download {
 public:
  stalled_download(const char* from, SSL_CTX* tls, const std::string& request) {
    fd_ = connect_from(from, 4096, false, tls ? g_tls_port.load() : g_port.load());
    if (fd_ < 0) return;
    bool sent = false;
    if (tls) {
      ssl_ = SSL_new(tls);
      sent = ssl_ && SSL_set_fd(ssl_, fd_) == 1 && SSL_connect(ssl_) == 1 &&
             SSL_write(ssl_, request.data(), int(request.size())) == int(request.size());
    } else {
      sent = send_all(fd_, request);
    }
    if (!sent) end();
  }
  ~stalled_download() { end(); }
  stalled_download(const stalled_download&) = delete;
  stalled_download& operator=(const stalled_download&) = delete;
  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Whether the server has ended the connection (reset it, or ended and been answered).
  bool ended() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
  }
  // Whether the reply has begun to come within ms.
  bool answered(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }
  // Whether bytes of the reply have come within ms (not the end of a connection closed unanswered).
  bool replying(int ms) const {
    char byte;
    return answered(ms) && ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
  }

 private:
  void end() {
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

// A download of path from `from` through a 4 KB window, on a thread of its own: 4 KB each 40 ms
// until finish(), then as fast as it comes, until the server ends the connection.
class slow_download {
 public:
  slow_download(const std::string& from, const std::string& path) : thread_([this, from, path] { run(from, path); }) {}
  ~slow_download() { finish(); }
  slow_download(const slow_download&) = delete;
  slow_download& operator=(const slow_download&) = delete;
  // Whether its reply has begun to come, waited for up to 10 s.
  bool begun() const {
    for (int i = 0; i < 1000 && !begun_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return begun_;
  }
  // Ends the pace and waits for the end: what came, head and body.
  const std::string& finish() {
    slow_ = false;
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  void run(const std::string& from, const std::string& path) {
    const int s = connect_from(from.c_str(), 4096);
    if (s < 0 || !send_all(s, "GET " + path + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")) {
      if (s >= 0) ::close(s);
      return;
    }
    char buf[4096];
    for (;;) {
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, 120000) != 1) break;
      const ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      got_.append(buf, size_t(n));
      begun_ = true;
      if (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a pace, not a wait
    }
    ::close(s);
  }
  std::atomic<bool> slow_{true}, begun_{false};
  std::string got_;
  std::thread thread_;  // last: it starts once the rest is made
};

// Expects got to be a whole "200 ok" reply whose body is bytes.
inline void expect_whole_file(const std::string& got, const std::string& bytes) {
  const size_t end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << "the download came without its head";
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ok\r\n")) << got.substr(0, end);
  EXPECT_NE(got.find("\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n"), std::string::npos)
      << got.substr(0, end);
  EXPECT_EQ(got.size() - end - 4, bytes.size()) << "the download was cut";
  EXPECT_TRUE(got.compare(end + 4, std::string::npos, bytes) == 0) << "the download came altered";
}

// Milliseconds since data last came on the client's socket s (-1: the system cannot tell): a
// download whose window stays closed gets none, so this is how long its server has sent it nothing.
inline int64_t quiet_ms(int s) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  return info.tcpi_last_data_recv;
}

// The bytes the process's allocator has handed out and not had back: what it holds, unlike its
// resident size, which under AddressSanitizer also keeps every freed block in quarantine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();  // the sanitizers' allocator interface
#endif

inline uint64_t heap_bytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return ::mallinfo2().uordblks + ::mallinfo2().hblkhd;
#endif
}

// The process's processor time in seconds.
inline double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Once hostile clients have gone: nothing they sent is held (the heap is within 4 MiB of what it was
// before them, far less than one large body) and the process falls idle (its holders wake about once
// a second, far from a thread's whole time).
inline void expect_nothing_held(uint64_t heap_before) {
  const uint64_t heap_after = heap_bytes();
  EXPECT_LT(heap_after, heap_before + (4u << 20)) << (heap_after - heap_before) / 1024 << " KiB more";
  const double cpu0 = cpu_seconds();
  const auto t1 = clock_type::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the span measured, not a wait for an event
  const double busy = (cpu_seconds() - cpu0) / (ms_since(t1) / 1000);
  std::printf("  the process used %.1f%% of a CPU once they had gone\n", busy * 100);
  EXPECT_LT(busy, 0.25);
}

}  // namespace
