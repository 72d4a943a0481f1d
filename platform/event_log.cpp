#include "platform/event_log.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/errors.h"

namespace platform {
namespace {

std::mutex& path_lock() {
  static std::mutex m;
  return m;
}
// KX_EVENT_LOG_SOCKET stands in for "/dev/log" in a program started by a test.
std::string& socket_path() {
  static std::string p = [] {
    const char* env = std::getenv("KX_EVENT_LOG_SOCKET");
    return std::string(env && *env ? env : "/dev/log");
  }();
  return p;
}
std::atomic<std::string (*)(uint32_t)>& stamp_hook() {
  static std::atomic<std::string (*)(uint32_t)> hook{nullptr};
  return hook;
}
std::string& source_name() {
  static std::string s;
  return s;
}

int severity_of(uint16_t type) {
  switch (type) {
    case 1: return 3;   // error
    case 16: return 3;  // audit failure
    case 2: return 4;   // warning
    case 8: return 5;   // audit success
    default: return 6;  // information and the rest
  }
}

}  // namespace

std::string event_log_datagram(uint16_t type, uint32_t event_id, std::string_view text, uint32_t now,
                               uint32_t pid) {
  std::string stamp;
  if (std::string (*hook)(uint32_t) = stamp_hook().load()) {
    stamp = hook(now);
  } else {
    const time_t t = static_cast<time_t>(now);
    tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%b %e %H:%M:%S", &local);  // RFC 3164: day padded with a blank
    stamp = text;
  }
  const std::string source = event_log_source();
  char head[160];
  if (pid)
    std::snprintf(head, sizeof head, "<%d>%s %s[%u]: event 0x%08X: ", 3 * 8 + severity_of(type), stamp.c_str(),
                  source.c_str(), pid, event_id);
  else
    std::snprintf(head, sizeof head, "<%d>%s %s: event 0x%08X: ", 3 * 8 + severity_of(type), stamp.c_str(),
                  source.c_str(), event_id);
  std::string out(head);
  // A datagram must fit the socket's buffer: very long texts are cut.
  out.append(text.substr(0, 60000));
  return out;
}

void event_log_set_stamp(std::string (*stamp)(uint32_t now)) { stamp_hook().store(stamp); }

void event_log_set_source(std::string source) {
  std::lock_guard<std::mutex> g(path_lock());
  source_name() = std::move(source);
}

std::string event_log_source() {
  std::lock_guard<std::mutex> g(path_lock());
  return source_name().empty() ? std::string(event_log_tag) : source_name().substr(0, 64);
}

uint32_t event_log_report(uint16_t type, uint32_t event_id, std::string_view text) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  {
    std::lock_guard<std::mutex> g(path_lock());
    if (socket_path().size() >= sizeof addr.sun_path) return 206;  // ERROR_FILENAME_EXCED_RANGE
    std::memcpy(addr.sun_path, socket_path().c_str(), socket_path().size() + 1);
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return set_last_error_from_errno();
  // A log daemon that stops reading fills its queue and would hold the sender (an alert, the
  // service's start) for good; past the limit the report fails as timed out instead.
  const timeval limit{event_log_send_limit_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const std::string datagram =
      event_log_datagram(type, event_id, text, static_cast<uint32_t>(std::time(nullptr)), uint32_t(::getpid()));
  uint32_t rc = 0;
  if (::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
               sizeof addr) < 0) {
    // Nobody listening reads as "not found", like an event log that is not there.
    rc = (errno == ECONNREFUSED || errno == ENOENT) ? 2
         : (errno == EAGAIN || errno == EWOULDBLOCK) ? win32_from_errno(ETIMEDOUT)
                                                      : win32_from_errno(errno);
    set_last_error(rc);
  }
  ::close(fd);
  return rc;
}

void event_log_set_socket_path(std::string path) {
  std::lock_guard<std::mutex> g(path_lock());
  socket_path() = path.empty() ? std::string("/dev/log") : std::move(path);
}

std::string event_log_socket_path() {
  std::lock_guard<std::mutex> g(path_lock());
  return socket_path();
}

}  // namespace platform
