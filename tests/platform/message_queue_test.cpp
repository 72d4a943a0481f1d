// Per-thread message queues: posting from other threads, dispatch order, waits that also take
// waitables, and the payloads of messages that are never handled.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/message_queue.h"

using namespace platform;

namespace {

std::atomic<int> g_freed{0};
void free_int(void* p) {
  delete static_cast<int*>(p);
  ++g_freed;
}

TEST(MessageQueue, PostsFromOtherThreadsRunOnTheWindowThreadInOrder) {
  std::vector<std::pair<uint32_t, int>> seen;
  std::thread::id handler_thread;
  auto window = message_window::create([&](uint32_t msg, uintptr_t, void* payload) {
    handler_thread = std::this_thread::get_id();
    std::unique_ptr<int> value(static_cast<int*>(payload));
    seen.emplace_back(msg, *value);
  });
  ASSERT_TRUE(window);
  std::thread poster([h = window->handle()] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(post_message(h, 1148 + uint32_t(i), 0, new int(i), free_int));
  });
  poster.join();
  EXPECT_EQ(queued_message_count(), 3u);
  EXPECT_TRUE(seen.empty());  // nothing runs until this thread dispatches
  EXPECT_EQ(dispatch_pending_messages(), 3);
  EXPECT_EQ(handler_thread, std::this_thread::get_id());
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, int>>{{1148, 0}, {1149, 1}, {1150, 2}}));
  EXPECT_FALSE(dispatch_one_message());
}

TEST(MessageQueue, WaitTakesMessagesAndWaitables) {
  auto window = message_window::create([](uint32_t, uintptr_t, void*) {});
  auto ev = event::create(true, false);
  waitable* objects[] = {ev.get()};
  EXPECT_EQ(wait_for_messages_or(objects, 30), WAIT_TIMEOUT);

  std::thread later([h = window->handle()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    post_message(h, 7, 0, nullptr, nullptr);
  });
  EXPECT_EQ(wait_for_messages_or(objects, 5000), WAIT_OBJECT_0 + 1);
  later.join();
  // A queued message keeps the wait ready until it is dispatched.
  EXPECT_EQ(wait_for_messages_or(objects, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(dispatch_pending_messages(), 1);
  EXPECT_EQ(wait_for_messages_or(objects, 0), WAIT_TIMEOUT);
  ev->set();
  EXPECT_EQ(wait_for_messages_or(objects, 0), WAIT_OBJECT_0);
  EXPECT_EQ(wait_for_messages_or({}, 0), WAIT_TIMEOUT);
}

TEST(MessageQueue, UnhandledPayloadsAreFreedNotDelivered) {
  int delivered = 0;
  g_freed = 0;
  auto window = message_window::create([&](uint32_t, uintptr_t, void* p) {
    ++delivered;
    free_int(p);
  });
  auto other = message_window::create([&](uint32_t, uintptr_t, void* p) {
    ++delivered;
    free_int(p);
  });
  window_handle h = window->handle();
  ASSERT_TRUE(post_message(h, 1, 0, new int(1), free_int));
  ASSERT_TRUE(post_message(other->handle(), 1, 0, new int(2), free_int));
  ASSERT_TRUE(post_message(h, 1, 0, new int(3), free_int));
  window.reset();
  EXPECT_EQ(g_freed, 2);
  EXPECT_EQ(queued_message_count(), 1u);  // the other window's message stays
  int* orphan = new int(4);
  EXPECT_FALSE(post_message(h, 1, 0, orphan, free_int));
  EXPECT_EQ(last_error(), ERROR_INVALID_WINDOW_HANDLE);
  delete orphan;  // a refused post leaves the payload with the caller
  EXPECT_EQ(dispatch_pending_messages(), 1);
  EXPECT_EQ(delivered, 1);

}

TEST(MessageQueue, HandlerMayDestroyItsOwnWindow) {
  std::unique_ptr<message_window> window;
  int runs = 0;
  window = message_window::create([&](uint32_t, uintptr_t, void*) {
    ++runs;
    window.reset();
  });
  post_message(window->handle(), 1, 0, nullptr, nullptr);
  post_message(window->handle(), 2, 0, nullptr, nullptr);
  EXPECT_EQ(dispatch_pending_messages(), 1);
  EXPECT_EQ(runs, 1);
}

}  // namespace
