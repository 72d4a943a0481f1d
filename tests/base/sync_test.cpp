#include "base/sync.h"

#include "base/request_gate.h"

#include "harness/thread_calls.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <unistd.h>

using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;

namespace {

// try_lock from another thread: whether the section is free for others.
template <class Section>
bool free_for_others(Section& cs) {
  return std::async(std::launch::async, [&] {
           if (!cs.try_lock()) return false;
           cs.unlock();
           return true;
         }).get();
}

// A waitable whose close fails, to see CloseHandleImpl's line.
struct FailingClose : platform::waitable {
  int wait_fd() const override { return -1; }
  uint32_t close() override { return 1234; }
};

}  // namespace

TEST(CloseHandleImpl, WritesNothingForNoHandleAndOneLineForAFailedClose) {
  testing::internal::CaptureStdout();
  CloseHandleImpl(nullptr);
  CloseHandleImpl(platform::invalid_handle());
  CloseHandleImpl(platform::event::create(true, false).release());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  testing::internal::CaptureStdout();
  CloseHandleImpl(new FailingClose);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CloseHandleImpl - failed to close handle, error [1234], (0x4d2\n");
}

TEST(CriticalSection, IsRecursiveAndTheScopeLockLeavesOnce) {
  kx::critical_section cs;
  cs.lock();
  {
    kx::critical_section_lock scope(cs);  // re-entry by the owner does not block
    scope.unlock();
  }  // the destructor must not leave a second time
  EXPECT_FALSE(free_for_others(cs));
  cs.unlock();
  EXPECT_TRUE(free_for_others(cs));

  CSO old;
  {
    std::lock_guard<CSO> a(old);
    std::lock_guard<CSO> b(old);
    EXPECT_FALSE(free_for_others(old));
  }
  EXPECT_TRUE(free_for_others(old));
}

TEST(Events, CopiesShareOneEventThatLivesUntilTheLastCopyGoes) {
  kx::manualresetevent original;
  original.Construct();
  ASSERT_NE(original.handle(), nullptr);
  EXPECT_EQ(original.wait(0), WAIT_TIMEOUT);
  {
    kx::manualresetevent copy = original;
    EXPECT_EQ(copy.handle(), original.handle());
    EXPECT_TRUE(copy.signal());
  }
  EXPECT_EQ(original.wait(0), WAIT_OBJECT_0);
  original.reset();
  EXPECT_EQ(original.wait(0), WAIT_TIMEOUT);

  kx::autoresetevent a;
  a.Construct(L"");
  kx::autoresetevent b = a;
  b.signal();
  EXPECT_EQ(a.wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(b.wait(0), WAIT_TIMEOUT);

  // Construct again: a new event; the copy keeps the old one.
  platform::event* old = a.handle();
  a.Construct();
  EXPECT_NE(a.handle(), old);
  EXPECT_EQ(b.handle(), old);
  b.signal();
  EXPECT_EQ(a.wait(0), WAIT_TIMEOUT);
  EXPECT_EQ(b.wait(0), WAIT_OBJECT_0);
}

TEST(Events, FailuresWriteTheirLineAndReportOnlyByResult) {
  struct Case { std::function<void()> call; const char* line; };
  kx::manualresetevent m;
  kx::autoresetevent a;
  const Case cases[] = {
      {[&] { EXPECT_FALSE(a.signal()); }, "autoresetevent::signal() - SetEvent() failed, error [6], (0x6)\n"},
      {[&] { EXPECT_FALSE(m.signal()); }, "manualresetevent::signal() - SetEvent() failed, error [6], (0x6) - \n"},
      {[&] { m.reset(); }, "manualresetevent::reset() - ResetEvent() failed, error [6], (0x6) - \n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    c.call();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
}

TEST(Events, ConstructFailureThrowsAndKeepsTheOldEvent) {
  kx::manualresetevent m;
  m.Construct();
  platform::event* old = m.handle();
  const std::wstring bad(L"bad\0name", 8);  // a name holding NUL cannot be mapped
  testing::internal::CaptureStderr();
  try {
    m.Construct(bad);
    FAIL() << "no exception";
  } catch (const kx::event_exception& e) {
    EXPECT_STREQ(e.what(), "::CreateEvent call failed");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "manualresetevent::Construct() - CreateEvent() failed, name[" + std::string("bad\0name", 8) +
                "], error [123], (0x7b)\n");
  EXPECT_EQ(m.handle(), old);

  kx::autoresetevent a;
  testing::internal::CaptureStderr();
  EXPECT_THROW(a.Construct(bad), kx::event_exception);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("autoresetevent::Construct() - CreateEvent() failed"),
            std::string::npos);
  EXPECT_EQ(a.handle(), nullptr);
}

// Holders pass together; one may become sole only while it is alone, and newcomers wait for it.
TEST(RequestGate, SoleOnlyWhenAloneAndNewcomersWaitForIt) {
  request_gate g;
  EXPECT_FALSE(g.try_make_sole());  // not a holder
  g.enter();
  g.enter();  // a second request of the session
  EXPECT_FALSE(g.try_make_sole());
  g.leave();
  ASSERT_TRUE(g.try_make_sole());
  EXPECT_FALSE(g.try_make_sole());  // already sole

  std::atomic<bool> entered{false};
  std::atomic<pid_t> newcomer_tid{0};
  std::thread newcomer([&] {
    newcomer_tid = ::gettid();
    request_gate_pass pass(g);
    entered = true;
  });
  // Until it is seen entering, or blocked at the gate.
  EXPECT_TRUE(kx_test::within_a_minute(
      [&] { return entered || (newcomer_tid && kx_test::thread_waits_on_futex(newcomer_tid)); }));
  EXPECT_FALSE(entered.load());
  g.end_sole();
  newcomer.join();
  EXPECT_TRUE(entered.load());
  EXPECT_TRUE(g.try_make_sole());  // the newcomer has left again
  g.end_sole();
  g.leave();
  g.leave();  // unbalanced: ignored
  g.enter();
  {
    const request_gate_sole sole(&g);
    EXPECT_TRUE(sole);
    EXPECT_FALSE(g.try_make_sole());
    EXPECT_FALSE(request_gate_sole(nullptr));
  }
  EXPECT_TRUE(g.try_make_sole());  // the scope ended it
  g.end_sole();
  g.leave();
}
