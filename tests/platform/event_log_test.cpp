// The event-log datagram: RFC 3164 priority, time stamp and tag.
#include "platform/event_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/errors.h"

TEST(EventLog, DatagramForm) {
  const char* saved = std::getenv("TZ");
  const std::string old = saved ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 2024-03-05 07:08:09 UTC: the day of month is padded with a blank.
  const uint32_t t = 1709622489;
  const struct {
    uint16_t type;
    const char* pri;
  } cases[] = {{1, "<27>"}, {2, "<28>"}, {4, "<30>"}, {8, "<29>"}, {16, "<27>"}, {0, "<30>"}, {99, "<30>"}};
  for (const auto& c : cases)
    EXPECT_EQ(platform::event_log_datagram(c.type, 0xC0000001, "text", t, 42),
              std::string(c.pri) + "Mar  5 07:08:09 KestrixSrv[42]: event 0xC0000001: text");
  EXPECT_EQ(platform::event_log_datagram(1, 0xA, "", t, 0), "<27>Mar  5 07:08:09 KestrixSrv: event 0x0000000A: ");
  EXPECT_EQ(platform::event_log_datagram(1, 1, std::string(70000, 'x'), t, 0).size(), 50u + 60000u);  // a long text is cut
  // Another program's event source names its datagrams.
  platform::event_log_set_source("KestrixRpt");
  EXPECT_EQ(platform::event_log_datagram(1, 0xC0000003, "", t, 7), "<27>Mar  5 07:08:09 KestrixRpt[7]: event 0xC0000003: ");
  platform::event_log_set_source("");
  EXPECT_EQ(platform::event_log_source(), "KestrixSrv");
  if (saved) ::setenv("TZ", old.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// A log socket nobody reads: once its queue is full a report fails as timed out instead of holding
// its sender, and reports go through again once the log reads.
TEST(EventLog, ALogThatStopsReadingDoesNotHoldTheSender) {
  char dir[] = "/tmp/kxevlog.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/log";
  const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(log, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  const int filler = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int queued = 0;
  while (::sendto(filler, "x", 1, 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 1) ++queued;
  ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
  ASSERT_GT(queued, 0);
  platform::event_log_set_socket_path(path);
  EXPECT_EQ(platform::event_log_report(1, 0xC0000001, "disk full"), platform::win32_from_errno(ETIMEDOUT));
  char buf[64];
  while (::recv(log, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  EXPECT_EQ(platform::event_log_report(1, 0xC0000001, "disk full"), 0u);
  const ssize_t n = ::recv(log, buf, sizeof buf, MSG_DONTWAIT);
  EXPECT_GT(n, 0);
  platform::event_log_set_socket_path("");
  ::close(filler);
  ::close(log);
  ::unlink(path.c_str());
  ::rmdir(dir);
}
