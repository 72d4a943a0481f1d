// Helpers of the probe tests: settings trees, result checks, an in-process loopback TCP server
// that plays a scripted peer and a UDP peer that answers through a function.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/xml.h"
#include "config/monitor_result.h"

namespace kx_probe_test {

// A settings tree with the given slash paths set.
inline xml_ptr settings(std::initializer_list<std::pair<const char*, std::string>> values) {
  xml_ptr t(xml_new());
  for (auto& [path, value] : values) xml_set_value_at_path(t.get(), path, value.c_str());
  return t;
}

// The buffer as "{id,value} {id,value}" with whole values, for exact comparisons.
inline std::string entries(const monitor_result_buffer& r, bool with_elapsed_value = false) {
  std::string s;
  for (uint32_t i = 0; i < r.count; ++i) {
    if (!s.empty()) s += ' ';
    s += "{" + std::to_string(r.entries[i].metric) + ",";
    if (r.entries[i].metric == 2 && !with_elapsed_value) s += "t";
    else s += std::to_string(static_cast<long long>(r.entries[i].value));
    s += "}";
  }
  return s;
}

// A buffer that still holds 30 entries of an earlier run.
inline monitor_result_buffer stale_buffer() {
  monitor_result_buffer r;
  for (int i = 0; i < 30; ++i) r.append(100 + i, 7.0);
  return r;
}

// Moves the calling thread (and the daemons it starts) into a new network namespace with its
// loopback up, so a daemon may take its well-known port. Every test runs in a process of its own
// under ctest, so nothing else shares the namespace.
inline bool enter_own_network(std::string& why) {
  if (::unshare(CLONE_NEWNET) != 0) {
    why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  if (s >= 0) ::close(s);
  if (!up) why = "loopback of the new namespace cannot be brought up";
  return up;
}

inline int listen_loopback(uint16_t& port, int type = SOCK_STREAM) {
  int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (type == SOCK_STREAM && ::listen(s, 16) != 0) ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (s >= 0) ::close(s);
    return -1;
  }
  port = ntohs(a.sin_port);
  return s;
}

// What a scripted TCP peer does with one connection: sends the greeting cut at the split offsets
// (each piece its own segment), answers the client's first line with `reply` when given, then
// closes (close_after) or stays silent until the client goes.
struct peer_script {
  std::string greeting;
  std::vector<size_t> splits;
  bool close_after = true;
  std::string reply;
};

class scripted_peer {
 public:
  explicit scripted_peer(peer_script script) : script_(std::move(script)) {
    listen_ = listen_loopback(port_);
    thread_ = std::thread([this] { run(); });
  }
  ~scripted_peer() {
    stop_ = true;
    thread_.join();
    if (listen_ >= 0) ::close(listen_);
  }
  uint16_t port() const { return port_; }
  // Everything the client sent (complete once the client closed).
  std::string received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
  }
  // Waits until the client closed its side (or 5 s).
  std::string received_all() {
    for (int i = 0; i < 500 && !client_done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return received();
  }

 private:
  bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  // Reads what is there; false at the client's end of stream.
  bool read_some(int c) {
    char b[4096];
    ssize_t n = ::read(c, b, sizeof b);
    if (n <= 0) return false;
    std::lock_guard<std::mutex> g(lock_);
    received_.append(b, size_t(n));
    return true;
  }
  void run() {
    int c = -1;
    for (int i = 0; i < 1000 && !stop_ && c < 0; ++i)
      if (wait_readable(listen_, 10)) c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    size_t from = 0;
    std::vector<size_t> cuts = script_.splits;
    cuts.push_back(script_.greeting.size());
    for (size_t cut : cuts) {
      if (cut > from) ::send(c, script_.greeting.data() + from, cut - from, MSG_NOSIGNAL);
      from = cut;
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    bool open = true;
    if (!script_.reply.empty()) {
      while (open && !stop_ && received().find('\n') == std::string::npos)
        if (wait_readable(c, 10)) open = read_some(c);
      if (open) ::send(c, script_.reply.data(), script_.reply.size(), MSG_NOSIGNAL);
    }
    if (script_.close_after) {
      // A graceful end: our FIN first, then whatever the client still says, so no reset can
      // overtake the greeting.
      ::shutdown(c, SHUT_WR);
    }
    for (int i = 0; open && !stop_ && i < 1500; ++i)
      if (wait_readable(c, 10)) open = read_some(c);
    client_done_ = !open;
    ::close(c);
  }

  peer_script script_;
  uint16_t port_ = 0;
  int listen_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> client_done_{false};
  std::mutex lock_;
  std::string received_;
};

// A UDP peer on 127.0.0.1 that counts the datagrams it gets and answers each through `answer`
// (an empty answer: silence).
class udp_peer {
 public:
  using responder = std::function<std::string(const std::string& request)>;
  explicit udp_peer(responder answer) : answer_(std::move(answer)) {
    fd_ = listen_loopback(port_, SOCK_DGRAM);
    thread_ = std::thread([this] { run(); });
  }
  ~udp_peer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int count() const { return count_; }
  std::string last() {
    std::lock_guard<std::mutex> g(lock_);
    return last_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char b[65536];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      std::string req(b, size_t(n));
      {
        std::lock_guard<std::mutex> g(lock_);
        last_ = req;
      }
      ++count_;
      std::string a = answer_(req);
      if (!a.empty()) ::sendto(fd_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  responder answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::mutex lock_;
  std::string last_;
};

}  // namespace kx_probe_test
