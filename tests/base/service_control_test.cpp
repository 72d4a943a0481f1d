/*
 * Drives the waiting and starting of services, the choice of a manager for a target name and the
 * stopwatch, with no real service and no real delay. ServiceControl asks a scripted_manager for
 * states and sleeps on a fake_clock, whose sleep only moves its own time on, so a test can count
 * the sleeps and add them up. The clock has to be attached before the first wait. scm_open_target
 * gets its manager from a factory set for the whole process, so the test that sets one clears it
 * again.
 */
#include "base/service_control.h"
#include "base/scm_target.h"

#include "base/w32_exception.h"
#include "platform/errors.h"
#include "platform/login_session.h"
#include "platform/logon.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using platform::service_status;

namespace {

// A service manager whose one service "agent" walks through scripted states, one per query.
class scripted_manager final : public platform::service_manager {
 public:
  // Each query takes one state off the front. When none is left the last one is repeated, which is
  // how a stalled service is played.
  std::deque<service_status> script;
  service_status last;
  int queries = 0, starts = 0;
  uint32_t start_result = 0;

  // Creating and removing are refused, so code that reached them by mistake would see an error and
  // not a silent success.
  uint32_t create(const platform::service_config&) override { return platform::ERROR_ACCESS_DENIED; }
  uint32_t remove(std::string_view) override { return platform::ERROR_ACCESS_DENIED; }
  uint32_t query_config(std::string_view name, platform::service_config& out) override {
    if (name != "agent") return platform::ERROR_SERVICE_DOES_NOT_EXIST;
    out.name = "agent";
    return 0;
  }
  uint32_t store_config(const platform::service_config&) override { return 0; }
  uint32_t query(std::string_view name, service_status& out) override {
    if (name != "agent") return platform::ERROR_SERVICE_DOES_NOT_EXIST;
    ++queries;
    if (!script.empty()) {
      last = script.front();
      script.pop_front();
    }
    out = last;
    return 0;
  }
  uint32_t start(std::string_view) override {
    ++starts;
    return start_result;
  }
  uint32_t control(std::string_view, uint32_t, service_status&) override { return 0; }
};

service_status status(uint32_t state, uint32_t checkpoint = 0, uint32_t wait_hint = 0) {
  service_status s;
  s.state = state;
  s.checkpoint = checkpoint;
  s.wait_hint = wait_hint;
  return s;
}

// Time moves only when the code under test sleeps or a test changes it, so the time passed in a
// wait is the sum of its sleeps.
struct fake_clock {
  uint64_t now = 100000;
  std::vector<uint32_t> sleeps;
  void attach(kx::ServiceControl& sc) {
    // Both functions keep a pointer to this clock, so it must stay alive and in place for as long
    // as sc waits.
    sc.SetClock([this] { return now; }, [this](uint32_t ms) {
      sleeps.push_back(ms);
      now += ms;
    });
  }
};

}  // namespace

TEST(ServiceControl, RunningServiceAnswersAtOnce) {
  scripted_manager m;
  m.script = {status(platform::SERVICE_RUNNING)};
  kx::ServiceControl sc(m);
  fake_clock clock;
  clock.attach(sc);
  kx::ServiceHandle h;
  sc.OpenServiceHandle(h, "agent", 0);
  EXPECT_EQ(sc.WaitWhilePending(h, 60000), uint32_t(platform::SERVICE_RUNNING));
  EXPECT_EQ(m.queries, 1);
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(ServiceControl, RisingCheckpointsAreWaitedForBeyondTheLimit) {
  scripted_manager m;
  // Every query shows a higher checkpoint and is followed by a sleep of 1000 ms. The eight sleeps
  // pass the 3000 ms limit, so the limit has to count from the last rise and not from the start of
  // the wait.
  for (uint32_t cp = 1; cp <= 8; ++cp) m.script.push_back(status(platform::SERVICE_START_PENDING, cp, 2000));
  m.script.push_back(status(platform::SERVICE_RUNNING));
  kx::ServiceControl sc(m);
  fake_clock clock;
  clock.attach(sc);
  kx::ServiceHandle h{"agent"};
  EXPECT_EQ(sc.WaitWhilePending(h, 3000), uint32_t(platform::SERVICE_RUNNING));
  EXPECT_EQ(clock.sleeps.size(), 8u);  // 8 s of progress against a 3 s limit
}

TEST(ServiceControl, StalledServiceEndsAfterTheLimitAndItsWaitHint) {
  scripted_manager m;
  m.script = {status(platform::SERVICE_STOP_PENDING, 1, 2500)};  // then stays put
  kx::ServiceControl sc(m);
  fake_clock clock;
  clock.attach(sc);
  kx::ServiceHandle h{"agent"};
  // Running out of time is not an exception: the pending state comes back, and the caller has to
  // compare it with the one it wanted. With an unchanged checkpoint and a hint of 2500 ms, the
  // 5000 ms limit decides.
  EXPECT_EQ(sc.WaitWhilePending(h, 5000), uint32_t(platform::SERVICE_STOP_PENDING));
  // Sleeps of 1000 ms (hint / 10 is below the floor) until 5 s have passed.
  ASSERT_FALSE(clock.sleeps.empty());
  for (uint32_t s : clock.sleeps) EXPECT_EQ(s, 1000u);
  EXPECT_EQ(clock.sleeps.size(), 5u);
}

TEST(ServiceControl, SleepIsATenthOfTheWaitHintWithinBounds) {
  // The tenth is held between 1000 and 10000 ms: 9999 gives 999 and is raised to 1000, 20000 gives
  // 2000, and 200000 gives 20000 and is cut to 10000.
  for (auto [hint, want] : {std::pair<uint32_t, uint32_t>{0, 1000}, {9999, 1000}, {20000, 2000}, {200000, 10000}}) {
    scripted_manager m;
    // One pending state and then the running one make for exactly one sleep to look at.
    m.script = {status(platform::SERVICE_START_PENDING, 1, hint), status(platform::SERVICE_RUNNING)};
    kx::ServiceControl sc(m);
    fake_clock clock;
    clock.attach(sc);
    EXPECT_EQ(sc.WaitWhilePending(kx::ServiceHandle{"agent"}, 60000), uint32_t(platform::SERVICE_RUNNING));
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.sleeps[0], want) << hint;
  }
}

TEST(ServiceControl, FailuresAreW32Exceptions) {
  scripted_manager m;
  kx::ServiceControl sc(m);
  kx::ServiceHandle h;
  try {
    sc.OpenServiceHandle(h, "nothere", 0);
    FAIL();
  } catch (kx::w32_exception& e) {
    EXPECT_EQ(e.code(), uint32_t(platform::ERROR_SERVICE_DOES_NOT_EXIST));
    // Found at position 0 means that the text starts this way; the system's own message follows
    // and is left open here.
    EXPECT_EQ(std::string(e.what()).rfind("OpenService call failed for 'nothere'. ", 0), 0u) << e.what();
  }
  // A failed open leaves the handle without a name, so it cannot be mistaken for an open one.
  EXPECT_TRUE(h.name.empty());
  platform::service_status st;
  EXPECT_THROW(sc.GetServiceState(kx::ServiceHandle{"nothere"}, st), kx::w32_exception);

  m.script = {status(platform::SERVICE_RUNNING)};
  // A service that already runs is reported like any other failure to start, so a caller that does
  // not mind has to catch this code.
  m.start_result = platform::ERROR_SERVICE_ALREADY_RUNNING;
  try {
    sc.ControlService(kx::ServiceHandle{"agent"});
    FAIL();
  } catch (kx::w32_exception& e) {
    EXPECT_EQ(e.code(), uint32_t(platform::ERROR_SERVICE_ALREADY_RUNNING));
    EXPECT_EQ(std::string(e.what()).rfind("kx::ServiceControl::ControlService StartService failed. ", 0), 0u);
  }
  m.start_result = 0;
  sc.ControlService(kx::ServiceHandle{"agent"});
  // Counts the refused start and the one that worked.
  EXPECT_EQ(m.starts, 2);
}

TEST(ScmOpenTarget, OnlyThisMachinesNamesReachAManager) {
  std::string upper = platform::computer_name();
  // toupper is defined only for values of unsigned char and EOF, hence the cast. The upper-case
  // name shows that case does not matter.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  int made = 0;
  // The function refers to the local counter, so it must be cleared before the test returns.
  scm_set_manager_factory([&made]() -> std::unique_ptr<platform::service_manager> {
    ++made;
    return std::make_unique<scripted_manager>();
  });
  for (const std::string& local : std::vector<std::string>{"", ".", "LOCALHOST", "127.0.0.1", "\\\\localhost", upper}) {
    EXPECT_TRUE(scm_target_is_local(local)) << local;
    EXPECT_NE(scm_open_target(local.c_str()), nullptr) << local;
  }
  EXPECT_NE(scm_open_target(nullptr), nullptr);
  // Six names and the null pointer make seven managers; asking scm_target_is_local makes none.
  EXPECT_EQ(made, 7);
  for (const char* other : {"server9", "\\\\10.0.0.1", "127.0.0.2", "localhost.example"}) {
    // Cleared for each row, so that the 1722 below cannot be left over from the row before.
    platform::set_last_error(0);
    EXPECT_FALSE(scm_target_is_local(other)) << other;
    EXPECT_EQ(scm_open_target(other), nullptr) << other;
    EXPECT_EQ(platform::last_error(), 1722u) << other;
  }
  EXPECT_EQ(made, 7);
  scm_set_manager_factory(nullptr);
}

TEST(SimpleStopwatch, StartAndStopOnlyActWhenTheyChangeSomething) {
  uint64_t now = 5000;
  // The stopwatch runs from its construction and reads the time through the function, so changing
  // now is enough to let time pass.
  kx::SimpleStopwatch w([&] { return now; });
  EXPECT_TRUE(w.IsRunning());
  now = 7500;
  EXPECT_EQ(w.ElapsedMilliseconds(), 2500u);
  EXPECT_DOUBLE_EQ(w.ElapsedSeconds(), 2.5);
  w.Start();  // running: nothing changes
  EXPECT_EQ(w.ElapsedMilliseconds(), 2500u);
  // Fixes the elapsed time at 7500 - 5000 = 2500 ms; the step to 9000 that follows adds nothing.
  w.Stop();
  now = 9000;
  EXPECT_FALSE(w.IsRunning());
  EXPECT_EQ(w.ElapsedMilliseconds(), 2500u);
  w.Stop();  // stopped: nothing changes
  EXPECT_EQ(w.ElapsedMilliseconds(), 2500u);
  std::unique_ptr<kx::IStopwatch> c = w.Clone();
  EXPECT_FALSE(c->IsRunning());
  EXPECT_EQ(c->ElapsedMilliseconds(), 2500u);
  // Started at 9000 and read at 9100 it shows 100, not 2600, so the earlier run is dropped and not
  // resumed.
  w.Start();  // begins again from zero
  now = 9100;
  EXPECT_EQ(w.ElapsedMilliseconds(), 100u);
  EXPECT_EQ(w.SecondsToMilliseconds(1.5), 1500u);
}

// A target given by its address is opened by the name the resolver gives for it when the process
// runs as a service does, outside any login session; names, and addresses without a name, stay.
TEST(ScmOpenTarget, AnAddressIsOpenedByItsReverseName) {
  // The expected name depends on how this process was started, so the test asks first and holds in
  // a terminal and under a service manager alike.
  const bool service_like = platform::process_lacks_login_session();
  struct row {
    const char* target;
    std::string as_service;  // opened as, outside a login session
  };
  const std::vector<row> rows = {
      {"127.0.0.1", "\\\\localhost"},      // every Debian hosts file names it
      {"\\\\127.0.0.1", "\\\\localhost"},
      {"server9", "\\\\server9"},
      {"\\\\server9", "\\\\server9"},
      {"127.0.0.1.5", "\\\\127.0.0.1.5"},  // no address: no look-up
  };
  for (const row& r : rows) {
    // Without a look-up the result is the target behind exactly one pair of backslashes. Taking a
    // given pair off and putting one back makes both spellings expect the same.
    std::string plain = r.target;
    if (plain.rfind("\\\\", 0) == 0) plain.erase(0, 2);
    EXPECT_EQ(scm_target_name(r.target), service_like ? r.as_service : "\\\\" + plain) << r.target;
  }
}
