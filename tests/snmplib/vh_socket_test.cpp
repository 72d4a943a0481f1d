// The control's UDP socket: opening once, empty sends, datagrams posted in order to the window's
// thread, ICMP reports that do not stop the receive thread, and a destructor that returns promptly.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>
#include <thread>

#include "platform/message_queue.h"
#include "snmp_test_util.h"
#include "snmplib/vh_socket.h"

using namespace snmplib;

namespace {

TEST(VHSocket, PostsDatagramsInOrderAndSurvivesIcmpReports) {
  std::vector<std::string> got;
  void* owner_seen = nullptr;
  auto window = platform::message_window::create([&](uint32_t msg, uintptr_t, void* payload) {
    ASSERT_EQ(msg, WM_SNMP_DATAGRAM);
    std::unique_ptr<vh_datagram> d(static_cast<vh_datagram*>(payload));
    --posted_datagram_count();
    owner_seen = d->owner;
    got.emplace_back(reinterpret_cast<char*>(d->data.get()), size_t(d->length));
  });
  int owner = 0;
  CVHSocket socket;
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_EQ(socket.GetLocalPort(), 0);
  int32_t error = -1;
  ASSERT_TRUE(socket.Open(&owner, window->handle(), &error));
  EXPECT_FALSE(socket.Open(&owner, window->handle(), &error));  // already open: nothing changes
  EXPECT_EQ(error, -1);
  uint16_t port = socket.GetLocalPort();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(socket.SendTo(htonl(INADDR_LOOPBACK), port, nullptr, 0, &error));

  // A send to a closed port draws an ICMP report; the thread goes on receiving. The report is
  // queued on the socket before the datagrams below, so their arrival shows the thread took it.
  uint16_t closed = kx_test::free_port();
  const uint8_t x[] = {'x'};
  EXPECT_TRUE(socket.SendTo(htonl(INADDR_LOOPBACK), closed, x, 1, &error));

  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  std::string big(3000, 'b');
  for (const std::string& text : {std::string("first"), big, std::string("third")})
    sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  sendto(s, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);  // dropped
  close(s);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    platform::wait_for_messages_or({}, 100);
    platform::dispatch_pending_messages();
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "first");
  EXPECT_EQ(got[1], big);  // never truncated
  EXPECT_EQ(got[2], "third");
  EXPECT_EQ(owner_seen, &owner);
  EXPECT_TRUE(socket.IsOpen());
}

TEST(VHSocket, DestroyedWhileIdleReturnsPromptly) {
  auto window = platform::message_window::create([](uint32_t, uintptr_t, void*) {});
  auto start = std::chrono::steady_clock::now();
  {
    CVHSocket socket;
    int32_t error = 0;
    ASSERT_TRUE(socket.Open(nullptr, window->handle(), &error));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The reading thread waits without a time-out: one that missed the stop would never end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}


// A flood of large datagrams from several addresses while the window's thread handles none: what
// waits for the thread stays within the socket's allowance, the rest is dropped and counted, and
// once the thread has caught up the socket delivers again.
TEST(VHSocket, AFloodWhileTheThreadIsBusyStaysWithinTheAllowance) {
  size_t handled = 0;
  std::string last;
  auto window = platform::message_window::create([&](uint32_t, uintptr_t, void* payload) {
    std::unique_ptr<vh_datagram> d(static_cast<vh_datagram*>(payload));
    --posted_datagram_count();
    ++handled;
    last.assign(reinterpret_cast<char*>(d->data.get()), size_t(d->length));
  });
  CVHSocket socket;
  int32_t error = 0;
  ASSERT_TRUE(socket.Open(nullptr, window->handle(), &error));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(socket.GetLocalPort());
  std::vector<int> senders;
  for (uint32_t host = 1; host <= 8; ++host) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + host - 1);  // 127.0.0.1 to 127.0.0.8
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    senders.push_back(s);
  }
  // The receive thread has taken a datagram once it is posted or dropped.
  auto taken = [](int64_t before) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (posted_datagram_count().load() + dropped_datagram_count().load() == before &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    return posted_datagram_count().load() + dropped_datagram_count().load() != before;
  };
  const std::string big(60000, 'f');
  const int32_t posted_before = posted_datagram_count().load();
  const int64_t dropped_before = dropped_datagram_count().load();
  constexpr int flood = 600;  // twice the allowance and more
  for (int i = 0; i < flood; ++i) {
    const int64_t before = posted_datagram_count().load() + dropped_datagram_count().load();
    ASSERT_EQ(::sendto(senders[size_t(i) % senders.size()], big.data(), big.size(), 0,
                       reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(big.size()));
    ASSERT_TRUE(taken(before)) << i;
  }
  // A datagram is counted just before its message is queued.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (platform::queued_message_count() != size_t(posted_datagram_count().load() - posted_before) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  const size_t queued = platform::queued_message_count();
  const int64_t dropped = dropped_datagram_count().load() - dropped_before;
  std::printf("  %d datagrams of %zu bytes: %zu queued, %lld dropped\n", flood, big.size(), queued,
              static_cast<long long>(dropped));
  EXPECT_LE(int64_t(queued) * int64_t(big.size()), datagram_allowance);
  EXPECT_EQ(int64_t(queued) + dropped, flood);
  EXPECT_EQ(posted_datagram_count().load() - posted_before, int32_t(queued));

  platform::dispatch_pending_messages();
  EXPECT_EQ(handled, queued);
  const int64_t before = posted_datagram_count().load() + dropped_datagram_count().load();
  ASSERT_EQ(::sendto(senders[0], "after", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
  ASSERT_TRUE(taken(before));
  while (last != "after" && std::chrono::steady_clock::now() < until + std::chrono::seconds(30)) {
    platform::wait_for_messages_or({}, 100);
    platform::dispatch_pending_messages();
  }
  EXPECT_TRUE(last == "after") << last.size() << " bytes";
  for (int s : senders) ::close(s);
}

}  // namespace
