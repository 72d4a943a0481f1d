/*
 * Moves UDP datagrams between one socket and the message window of its owner. Open prepares the
 * socket on the caller's thread and hands it to Run, which wraps each datagram in a vh_datagram
 * and posts it. The byte count in waiting_ is shared with those records: it rises before a post
 * and falls in the record's destructor, so a record may outlive its socket. Run clears the state
 * flags as it ends, which is how a receive error shows in IsOpen, and Open may then be called
 * again.
 */
#include "snmplib/vh_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>

#include "platform/errors.h"
#include "platform/waitable.h"

namespace snmplib {

std::atomic<int32_t>& posted_datagram_count() {
  static std::atomic<int32_t> count{0};
  return count;
}

std::atomic<int64_t>& dropped_datagram_count() {
  static std::atomic<int64_t> count{0};
  return count;
}

// The cast matters: only a delete through the real type runs the destructor that gives the charge
// back.
void free_posted_datagram(void* record) {
  --posted_datagram_count();
  delete static_cast<vh_datagram*>(record);
}

double ole_local_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // Shifts UTC seconds to local time, then counts in days; 25569 is the day number of 1970-01-01.
  // At Unix time 43200 in a zone one hour ahead, 46800 / 86400 + 25569 gives about 25569.5417.
  double seconds = double(ts.tv_sec) + double(local.tm_gmtoff) + double(ts.tv_nsec / 1000000) / 1000.0;
  return seconds / 86400.0 + 25569.0;
}

CVHSocket::CVHSocket() : stopEvent_(platform::event::create(true, false)) {}

CVHSocket::~CVHSocket() {
  // The event wakes Run from its endless wait, so it must be set before the join or the join would
  // not return.
  if (stopEvent_) stopEvent_->set();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> hold(lock_);
  if (socketHandle_ != platform::invalid_socket) {
    ::shutdown(socketHandle_, SHUT_RDWR);
    platform::socket_close(socketHandle_);
    socketHandle_ = platform::invalid_socket;
  }
}

bool CVHSocket::Open(void* owner, platform::window_handle window, int32_t* error) {
  if (isOpen_ || !stopEvent_) return false;
  notifyWindow_ = window;
  owner_ = owner;
  auto fail = [&](platform::socket_t s) {
    // The code is read before the close, which could overwrite errno.
    int32_t code = int32_t(platform::socket_error());
    if (error) *error = code;
    platform::socket_close(s);
    isOpen_ = isRunning_ = false;
    return false;
  };
  platform::socket_t s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return fail(platform::invalid_socket);
  int on = 1;
  if (::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return fail(s);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail(s);
  socklen_t len = sizeof a;
  // The bind asked for port 0, so the kernel chose one; this reads it back for localPort_.
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return fail(s);

  // An earlier receive thread ended on a socket error; it has closed its socket.
  if (thread_.joinable()) thread_.join();
  {
    // Stored only after the join: an ending Run closes whatever socketHandle_ holds and would
    // otherwise close the new socket.
    std::lock_guard<std::mutex> hold(lock_);
    socketHandle_ = s;
  }
  localPort_ = ntohs(a.sin_port);
  // Set before the thread starts, because Run clears it when it ends and a later store could hide
  // that.
  threadAlive_ = true;
  try {
    thread_ = std::thread([this, s] { Run(s); });
  } catch (const std::system_error&) {
    threadAlive_ = false;
    std::lock_guard<std::mutex> hold(lock_);
    platform::socket_close(socketHandle_);
    socketHandle_ = platform::invalid_socket;
    return false;
  }
  isOpen_ = isRunning_ = true;
  return true;
}

bool CVHSocket::SendTo(uint32_t address, uint16_t port, const uint8_t* bytes, int32_t length, int32_t* error) {
  if (!isOpen_) return false;
  if (length <= 0) return true;
  std::lock_guard<std::mutex> hold(lock_);
  if (socketHandle_ == platform::invalid_socket) {
    if (error) *error = int32_t(platform::WSAENOTSOCK);
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  int32_t sent = 0;
  while (sent < length) {
    ssize_t n = ::sendto(socketHandle_, bytes + sent, size_t(length - sent), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = int32_t(platform::socket_error());
      return false;
    }
    sent += int32_t(n);
  }
  return true;
}

void CVHSocket::Run(platform::socket_t s) {
  platform::fd_waitable readable(s);
  int32_t capacity = 0;
  std::unique_ptr<uint8_t[]> block;
  for (;;) {
    // The order in the list gives the result its meaning: index 0 is the stop event, index 1 the
    // socket.
    uint32_t w = platform::wait_for_multiple({stopEvent_.get(), &readable}, false, platform::INFINITE);
    if (w == platform::WAIT_OBJECT_0) break;
    if (w != platform::WAIT_OBJECT_0 + 1) {
      lastError_ = int32_t(platform::last_error());
      break;
    }
    ssize_t got;
    {
      std::lock_guard<std::mutex> hold(lock_);
      int pending = 0;
      if (::ioctl(s, FIONREAD, &pending) != 0) pending = 0;
      // A block left from a dropped or empty datagram is used again if it is big enough. With 500
      // bytes pending a new block gets 600, which also serves a later datagram of up to 599.
      if (!block || capacity < pending + 1) {
        capacity = pending + 100;
        block = std::make_unique<uint8_t[]>(size_t(capacity));
      }
      sockaddr_in from{};
      socklen_t len = sizeof from;
      // Must not block, since lock_ is held and a send would wait with it. If the socket turns out
      // to have nothing to read, EAGAIN leads back to the wait.
      got = ::recvfrom(s, block.get(), size_t(capacity), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    }
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      uint32_t code = platform::socket_error();
      // An ICMP report about an earlier send; ECONNREFUSED is Linux's form of WSAECONNRESET here.
      if (code == platform::WSAENETUNREACH || code == platform::WSAENETRESET || code == platform::WSAECONNRESET ||
          code == platform::WSAECONNREFUSED || code == platform::WSAEHOSTUNREACH)
        continue;
      lastError_ = int32_t(code);
      break;
    }
    if (got == 0 || notifyWindow_ == 0) continue;
    // The block, the record and the queue's entry for it.
    const int64_t charge = int64_t(capacity) + int64_t(sizeof(vh_datagram)) + 128;
    if (waiting_->load() + charge > datagram_allowance) {
      ++dropped_datagram_count();
      continue;  // the block is used again for the next datagram
    }
    *waiting_ += charge;
    auto record = std::make_unique<vh_datagram>();
    record->charged_to = waiting_;
    record->charge = charge;
    record->received = ole_local_now();
    record->owner = owner_;
    record->length = int32_t(got);
    record->data = std::move(block);
    // The block now belongs to the record, so the next round has to allocate a new one.
    capacity = 0;
    // Counted before the post, because the window's thread may take or free the record before
    // post_message returns.
    ++posted_datagram_count();
    if (platform::post_message(notifyWindow_, WM_SNMP_DATAGRAM, 0, record.get(), free_posted_datagram))
      record.release();
    else
      --posted_datagram_count();
  }
  threadAlive_ = false;
  // The flags fall before the handle is closed, so new sends are turned away early; a send already
  // under way finishes first because the close needs lock_.
  isOpen_ = false;
  isRunning_ = false;
  std::lock_guard<std::mutex> hold(lock_);
  if (socketHandle_ != platform::invalid_socket) {
    ::shutdown(socketHandle_, SHUT_RDWR);
    platform::socket_close(socketHandle_);
    socketHandle_ = platform::invalid_socket;
  }
}

}  // namespace snmplib
