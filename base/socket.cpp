#include "base/socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

#include "base/logger.h"
#include "base/strutil.h"

#include "platform/errors.h"
#include "platform/name_resolution.h"

namespace {

constexpr uint32_t kMaxLine = 64 * 1024;
constexpr uint32_t kMaxReplyLines = 1024 * 1024;
constexpr uint32_t kTcpDefaultRead = 0xFFFFF;
constexpr int kSendWaitCapMs = 4000;

uint32_t now_s() { return uint32_t(::time(nullptr)); }

platform::socket_t new_socket(int type) {
  return ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------- wsObj

wsObj::wsObj(platform::socket_t s) : sock_(s) {
  if (sock_ == platform::invalid_socket) return;
  platform::socket_set_nonblocking(sock_);
  socklen_t len = sizeof(peer_);
  sockaddr_in a{};
  if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET) peer_ = a;
}

wsObj::~wsObj() {
  if (sock_ != platform::invalid_socket) {
    ::shutdown(sock_, SHUT_RDWR);
    platform::socket_close(sock_);
  }
}

bool wsObj::close_socket(const char* who) {
  if (sock_ == platform::invalid_socket) return true;
  bool ok = true;
  try {
    if (::shutdown(sock_, SHUT_RDWR) != 0) {
      uint32_t err = platform::socket_error();
      // A socket the peer has reset is not connected any more; that is no failure worth a line.
      if (err != platform::WSAENOTCONN) service_logger()->trace("{}::Reset::shutdown error={} (socket {})", who, err, sock_);
      ok = false;
    }
  } catch (const std::exception& e) {
    service_logger()->trace("{}::Reset triggered an exception, \"{}\"", who, e.what());
  }
  // Closed even when shutdown failed: a socket that cannot be shut down carries nothing more.
  platform::socket_close(sock_);
  sock_ = platform::invalid_socket;
  return ok;
}

int wsObj::wait_for_line(bool crlf) {
  const char* end = crlf ? "\r\n" : "\n";
  const uint32_t n = crlf ? 2 : 1;
  uint32_t from = 0;
  for (;;) {
    int64_t at = recv_queue.find_from(from, end, n);
    if (at >= 0) return at > int64_t(kMaxLine) ? -1 : int(at);
    uint32_t c = recv_queue.count();
    if (c > kMaxLine) return -1;
    from = c >= n ? c - (n - 1) : 0;  // the line end may straddle what is there and what comes
    int r = Receive(1048576);
    if (r < 0) return r;
  }
}

uint32_t ws_recv_into(platform::socket_t s, MemQ& q, uint32_t wanted, bool& closed) {
  // The tail's free space first, a scratch buffer behind it: one call takes what the socket holds.
  char spill[32768];
  uint32_t got = 0;
  while (got < wanted) {
    auto w = q.write_window();
    uint32_t a = std::min(uint32_t(w.size()), wanted - got);
    uint32_t b = std::min(uint32_t(sizeof(spill)), wanted - got - a);
    iovec iov[2] = {{w.data(), a}, {spill, b}};
    ssize_t r = ::readv(s, iov, b ? 2 : 1);
    if (r > 0) {
      uint32_t n = uint32_t(r);
      q.commit(std::min(n, a));
      if (n > a) q.append(spill, n - a);
      got += n;
      if (n < a + b) break;  // drained for now
      continue;
    }
    if (r == 0) {
      closed = true;
    } else if (errno == EINTR) {
      continue;
    } else if (platform::socket_error() != platform::WSAEWOULDBLOCK) {
      closed = true;
    }
    break;
  }
  return got;
}

namespace {

// Up to 64 pieces of q's front, at most `limit` bytes in all; answers the piece count.
int gather(const MemQ& q, uint32_t limit, iovec (&iov)[64]) {
  int n = 0;
  uint32_t total = 0;
  q.for_each_piece([&](std::span<const char> p) {
    if (n == 64 || total >= limit) return;
    uint32_t take = std::min(uint32_t(p.size()), limit - total);
    iov[n++] = {const_cast<char*>(p.data()), take};
    total += take;
  });
  return n;
}

ssize_t send_front(platform::socket_t s, const MemQ& q, uint32_t limit, const sockaddr_in* to) {
  iovec iov[64];
  msghdr m{};
  m.msg_iov = iov;
  m.msg_iovlen = size_t(gather(q, limit, iov));
  if (to) {
    m.msg_name = const_cast<sockaddr_in*>(to);
    m.msg_namelen = sizeof(*to);
  }
  return ::sendmsg(s, &m, MSG_NOSIGNAL);
}

}  // namespace

// ---------------------------------------------------------------------------------------------- wsTcp

wsTcp::wsTcp(platform::socket_t s, uint32_t idle_limit, uint32_t deadline)
    : wsObj(s), idle_limit_(idle_limit), last_activity_(now_s()), deadline_(deadline) {}

int64_t wsTcp::wait_left(uint32_t now) const {
  int64_t idle_end = int64_t(last_activity_) + idle_limit_;
  if (now > idle_end || now > deadline_) return -1;
  int64_t left = std::min<int64_t>(idle_end - now, int64_t(deadline_) - now);
  return left * 1000;
}

int wsTcp::send_from(MemQ& q, int count) {
  if (sock_ == platform::invalid_socket) return -1;
  uint32_t want = count < 0 ? q.count() : std::min<uint32_t>(uint32_t(count), q.count());
  uint32_t sent = 0;
  // The send limit runs from the last byte written, or from now when nothing was waiting.
  if (!write_blocked_) last_write_ = now_s();
  while (sent < want && q.count() > 0) {
    uint32_t now = now_s();
    int64_t left = wait_left(now);
    if (send_limit_) left = std::min<int64_t>(left, (int64_t(last_write_) + send_limit_ - int64_t(now)) * 1000);
    if (left < 0) return -2;
    ssize_t r = send_front(sock_, q, want - sent, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (platform::socket_error() == platform::WSAEWOULDBLOCK) {
        write_blocked_ = true;
        if (send_buffered_) return int(sent);
        if (no_wait_) return sent > 0 ? int(sent) : -2;
        if (platform::socket_wait(sock_, POLLOUT, int(std::min<int64_t>(left, kSendWaitCapMs))) < 0) return -2;
        continue;
      }
      return sent > 0 ? int(sent) : -1;
    }
    q.discard(uint32_t(r));
    sent += uint32_t(r);
    last_activity_ = last_write_ = now;
  }
  write_blocked_ = false;
  return int(sent);
}

wsTcp::~wsTcp() { drop_file(); }

void wsTcp::drop_file() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  file_left_ = 0;
}

void wsTcp::queue_file(int fd, uint64_t offset, uint64_t length) {
  drop_file();
  if (length == 0 || sock_ == platform::invalid_socket) {
    if (fd >= 0) ::close(fd);
    return;
  }
  file_ = fd;
  file_offset_ = offset;
  file_left_ = length;
}

bool wsTcp::fill_from_file(uint32_t& budget) {
  while (file_left_ > 0 && budget > 0 && queued_output() < file_window) {
    const std::span<char> win = send_queue.write_window();
    const size_t want = size_t(std::min<uint64_t>({win.size(), file_left_, budget, file_window - queued_output()}));
    const ssize_t r = ::pread(file_, win.data(), want, off_t(file_offset_));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      service_logger()->error("a file reply ends short of its announced length, {} bytes missing ({}): its "
                              "connection is closed",
                              file_left_, r < 0 ? std::strerror(errno) : "the file is shorter now");
      return false;
    }
    send_queue.commit(uint32_t(r));
    file_offset_ += uint64_t(r);
    file_left_ -= uint64_t(r);
    budget -= uint32_t(r);
  }
  if (file_left_ == 0) drop_file();
  return true;
}

int wsTcp::write_queued() {
  const bool buffered = send_buffered_;
  send_buffered_ = true;
  const int r = Send(-1);
  send_buffered_ = buffered;
  return r;
}

int64_t wsTcp::flush_output() {
  uint32_t budget = file_flush_budget;
  for (;;) {
    if (pending_output() == 0) return 0;
    if (file_left_ > 0 && queued_output() < file_low_water && !fill_from_file(budget)) {
      Reset(0);
      return -1;
    }
    const uint32_t before = queued_output();
    if (write_queued() < 0) return -1;
    const uint32_t after = queued_output();
    // On while the socket takes what was read and the file has more (each round moves bytes out).
    if (file_left_ == 0 || budget == 0 || after >= before || after >= file_low_water)
      return int64_t(pending_output());
  }
}

int wsTcp::receive_into(MemQ& q, int maximum, bool& closed) {
  if (sock_ == platform::invalid_socket) return -1;
  uint32_t want = maximum < 0 ? kTcpDefaultRead : uint32_t(maximum);
  if (want == 0) return 0;  // nothing wanted: no wait either
  for (;;) {
    int64_t left = wait_left(now_s());
    if (left < 0) return -2;
    // Read first: when data is waiting already, the wait would only cost a call.
    closed = false;
    uint32_t got = ws_recv_into(sock_, q, want, closed);
    if (got > 0) last_activity_ = now_s();
    if (got > 0 || closed || no_wait_) return int(got);
    if (platform::socket_wait(sock_, POLLIN, int(std::min<int64_t>(left, INT32_MAX))) <= 0) return -2;
  }
}

int wsTcp::Send(int count) { return send_from(send_queue, count); }

int wsTcp::Receive(int maximum) {
  bool closed = false;
  int got = receive_into(recv_queue, maximum, closed);
  if (got < 0 || !closed) return got;
  Reset(0);
  return got > 0 ? got : -1;
}

bool wsTcp::IsConnected() {
  if (sock_ == platform::invalid_socket) return false;
  if (::send(sock_, "", 0, MSG_NOSIGNAL) == 0) return true;
  return platform::socket_error() == platform::WSAEWOULDBLOCK;
}

void wsTcp::end_sending() {
  if (sock_ != platform::invalid_socket) ::shutdown(sock_, SHUT_WR);
}

bool wsTcp::Reset(int code) {
  switch (code) {
    case 0:
      drop_file();
      close_socket("wsTcp");
      return true;
    case 1: last_activity_ = now_s(); return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------- wsUdp

wsUdp::wsUdp(platform::socket_t s, uint32_t deadline, const uint32_t* intervals)
    : wsObj(s), deadline_(deadline), retransmit_(4080) {
  for (int i = 0; intervals && i < 10 && intervals[i] != 0; ++i) intervals_[i] = intervals[i];
  Reset(1);
}

wsUdp::~wsUdp() { retransmit_.discard(retransmit_.count()); }

int wsUdp::Send(int count) {
  retransmit_.discard(retransmit_.count());
  uint32_t n = count < 0 || uint32_t(count) >= send_queue.count() ? send_queue.count() : uint32_t(count);
  retransmit_.transfer(send_queue, n);
  if (sock_ == platform::invalid_socket) return -1;
  ssize_t r = send_front(sock_, retransmit_, retransmit_.count(), &peer_);
  if (r < 0) platform::socket_error();
  return int(r);
}

int wsUdp::Receive(int) {
  if (sock_ == platform::invalid_socket) return -1;
  for (;;) {
    if (intervals_[retry_] == 0) return -2;
    uint32_t now = now_s();
    if (now >= deadline_) return -2;
    int64_t wait = std::min<int64_t>(intervals_[retry_], (int64_t(deadline_) - now) * 1000);
    short ev = 0;
    int w = platform::socket_wait(sock_, POLLIN, int(wait), &ev);
    if (w < 0) return -2;
    if (w == 0) {
      if (retransmit_.count() > 0) {
        if (send_front(sock_, retransmit_, retransmit_.count(), &peer_) < 0) {
          platform::socket_error();
          retry_ = 10;
          return -1;
        }
      }
      Reset(2);
      continue;
    }
    if (!buffer_) buffer_ = std::make_unique<char[]>(max_datagram);
    sockaddr_in from{};
    socklen_t flen = sizeof(from);
    ssize_t r = ::recvfrom(sock_, buffer_.get(), max_datagram, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      platform::socket_error();
      return -1;
    }
    uint32_t head[2] = {uint32_t(sizeof(sockaddr_in)), uint32_t(r)};
    recv_queue.append(head, sizeof(head));
    recv_queue.append(&from, sizeof(from));
    recv_queue.append(buffer_.get(), uint32_t(r));
    Reset(1);
    return int(r);
  }
}

bool wsUdp::IsConnected() { return sock_ != platform::invalid_socket && intervals_[retry_] != 0; }

bool wsUdp::Reset(int code) {
  switch (code) {
    case 0:
      platform::socket_close(sock_);
      sock_ = platform::invalid_socket;
      return true;
    case 1: retry_ = intervals_[0] != 0 ? 0 : 10; return true;
    case 2: retry_ = retry_ < 9 && intervals_[retry_] != 0 && intervals_[retry_ + 1] != 0 ? retry_ + 1 : 10; return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------- factories

std::unique_ptr<wsTcp> wsTcpClientFactory::Create(uint32_t idle_limit, uint32_t deadline, bool* resolved) const {
  if (resolved) *resolved = true;
  MemQ addrs(200);
  uint16_t p = port;
  int n = resolve_host(host.c_str(), addrs, p);
  if (n <= 0) {
    if (resolved) *resolved = false;
    return nullptr;
  }
  for (int i = 0; i < n; ++i) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(p);
    addrs.read(&a.sin_addr, 4);
    platform::socket_t s = new_socket(SOCK_STREAM);
    if (s == platform::invalid_socket) {
      service_logger()->debug("wsTcp *wsTcpClientFactory::Create failed to create a socket (error={})", platform::socket_error());
      return nullptr;
    }
    // Non-blocking connect so that the deadline also bounds the connection attempt.
    platform::socket_set_nonblocking(s);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    if (!ok && errno == EINPROGRESS) {
      uint32_t now = now_s();
      int64_t left = deadline == ws_no_deadline ? -1 : (deadline > now ? (int64_t(deadline) - now) * 1000 : 0);
      short ev = 0;
      if (platform::socket_wait(s, POLLOUT, int(std::min<int64_t>(left, INT32_MAX)), &ev) == 1) {
        int err = 0;
        socklen_t el = sizeof(err);
        ok = ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
        if (!ok) errno = err;
      } else {
        errno = ETIMEDOUT;
      }
    }
    if (ok) return std::make_unique<wsTcp>(s, idle_limit, deadline);
    platform::socket_error();
    platform::socket_close(s);
  }
  return nullptr;
}

bool wsTcpServerFactory::open(uint32_t address_be, uint16_t port) {
  close();
  platform::socket_t s = new_socket(SOCK_STREAM);
  if (s == platform::invalid_socket) return false;
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = address_be;
  // Listening at once: a client that connects before the first Accept is queued, not refused.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || !platform::socket_set_nonblocking(s) ||
      ::listen(s, 5) != 0) {
    platform::socket_error();
    platform::socket_close(s);
    return false;
  }
  listen_ = s;
  return true;
}

uint16_t wsTcpServerFactory::local_port() const {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (listen_ == platform::invalid_socket || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 0;
  return ntohs(a.sin_port);
}

void wsTcpServerFactory::close() {
  platform::socket_close(listen_);
  listen_ = platform::invalid_socket;
}

platform::socket_t wsTcpServerFactory::AcceptSocket(int wait_ms) {
  if (listen_ == platform::invalid_socket) return platform::invalid_socket;
  if (::listen(listen_, 5) != 0) return platform::invalid_socket;
  if (platform::socket_wait(listen_, POLLIN, wait_ms) != 1) return platform::invalid_socket;
  platform::socket_t s = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (s == platform::invalid_socket) platform::socket_error();
  return s;
}

std::unique_ptr<wsTcp> wsTcpServerFactory::Accept(uint32_t deadline, int wait_ms) {
  platform::socket_t s = AcceptSocket(wait_ms);
  if (s == platform::invalid_socket) return nullptr;
  return std::make_unique<wsTcp>(s, 300, deadline);
}

wsUdpServerFactory::wsUdpServerFactory(uint16_t p, const char* h, const uint32_t* list)
    : host(h ? h : ""), port(p) {
  for (int i = 0; list && i < 10 && list[i] != 0; ++i) intervals[i] = list[i];
}

std::unique_ptr<wsUdp> wsUdpServerFactory::Create(uint32_t deadline, bool* resolved) const {
  if (resolved) *resolved = true;
  MemQ addrs(200);
  uint16_t p = port;
  if (resolve_host(host.c_str(), addrs, p) <= 0) {
    if (resolved) *resolved = false;
    return nullptr;
  }
  platform::socket_t s = new_socket(SOCK_DGRAM);
  if (s == platform::invalid_socket) {
    service_logger()->debug("wsUdp *wsUdpServerFactory::Create failed to create a socket (error={})", platform::socket_error());
    return nullptr;
  }
  auto u = std::make_unique<wsUdp>(s, deadline, intervals);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(p);
  addrs.read(&a.sin_addr, 4);
  u->set_peer(a);
  return u;
}

// ---------------------------------------------------------------------------------------------- names

namespace {

bool looks_dotted(std::string_view h) {
  if (h.empty() || std::count(h.begin(), h.end(), '.') != 3) return false;
  return std::all_of(h.begin(), h.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Strict dotted form: four decimal numbers 0-255, nothing else.
bool parse_dotted(const std::string& h, in_addr& out) { return ::inet_pton(AF_INET, h.c_str(), &out) == 1; }

}  // namespace

int resolve_host(const char* host, MemQ& addrs, uint16_t& port) {
  if (!host) return 0;
  std::string_view text(host);
  size_t cut = text.find_first_of(":/");
  std::string name(text.substr(0, cut));
  if (cut != std::string_view::npos && text[cut] == ':') {
    std::string_view rest = text.substr(cut + 1);
    rest = rest.substr(0, rest.find('/'));
    uint32_t v = 0;
    if (rest.empty() || rest.size() > 5) return 0;
    for (char c : rest) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + uint32_t(c - '0');
    }
    if (v > 65535) return 0;
    port = uint16_t(v);
  }
  if (looks_dotted(name)) {
    in_addr a{};
    if (!parse_dotted(name, a)) {
      platform::set_last_error(platform::WSAHOST_NOT_FOUND);
      return 0;
    }
    addrs.append(&a, 4);
    return 1;
  }
  in_addr legacy{};
  if (name.empty() || ::inet_aton(name.c_str(), &legacy) != 0) {
    // Numeric forms other than the strict dotted one ("1.2.3", "0x7f.1") are no names either.
    platform::set_last_error(platform::WSAHOST_NOT_FOUND);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    // Windows asks NetBIOS next for a single-label name DNS does not know: the servers a Windows
    // network lists are often known by that name alone.
    std::vector<uint32_t> netbios;
    if (platform::netbios_name_ok(name) && platform::netbios_name_query(name, netbios) == 0) {
      for (uint32_t a : netbios) addrs.append(&a, 4);
      return int(netbios.size());
    }
    platform::set_last_error(platform::win32_from_eai(rc));
    return 0;
  }
  int n = 0;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    addrs.append(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
    ++n;
  }
  ::freeaddrinfo(res);
  return n;
}

bool is_local_address(const char* dotted) {
  if (!dotted) return false;
  std::string text(dotted);
  in_addr a{};
  if (!is_ipv4_address(dotted) || !parse_dotted(text, a)) return false;
  if (text == "127.0.0.1") return true;
  // The addresses of the local host name, as the resolver lists them ...
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) == 0) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &res) == 0) {
      bool hit = false;
      for (addrinfo* ai = res; ai && !hit; ai = ai->ai_next)
        hit = reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr == a.s_addr;
      ::freeaddrinfo(res);
      if (hit) return true;
    }
  }
  // ... and those of the interfaces, which that lookup lists on Windows but not on Linux.
  ifaddrs* ifs = nullptr;
  if (::getifaddrs(&ifs) != 0) return false;
  bool hit = false;
  for (ifaddrs* i = ifs; i && !hit; i = i->ifa_next)
    hit = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
          reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == a.s_addr;
  ::freeifaddrs(ifs);
  return hit;
}

// ---------------------------------------------------------------------------------------------- replies

int ws_read_reply_code(wsObj& s, int& code, MemQ* transcript) {
  code = 1000;
  if (transcript) transcript->discard(transcript->count());
  uint32_t total = 0;
  std::string line;
  for (;;) {
    int len = s.wait_for_line(true);
    if (len < 0) return len;
    line.resize(uint32_t(len));
    s.recv_queue.read(line.data(), uint32_t(len));
    s.recv_queue.discard(2);
    if (transcript) {
      transcript->append(line.data(), uint32_t(len));
      transcript->append("\r\n", 2);
    }
    auto digit = [&](int i) { return line[i] >= '0' && line[i] <= '9'; };
    // "250" alone on a line is a valid final line too (RFC 5321 makes the text after the code optional).
    if (len >= 3 && digit(0) && digit(1) && digit(2) && (len == 3 || line[3] == ' ')) {
      code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
      return len;
    }
    total += uint32_t(len) + 2;
    if (total > kMaxReplyLines) return -1;
  }
}
