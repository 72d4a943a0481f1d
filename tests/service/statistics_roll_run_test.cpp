// The daily statistics roll of a real kxservice restarted every few minutes across a UTC midnight
// (the service's task clock moved by KX_TEST_CLOCK_OFFSET), against the reporting-service double.
// The test plays the reporting service's part of a commit: it writes the day it was asked for as
// the installation's `tlogcommit`, as the reporting service does after a successful commit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "base/tlogcommit_value.h"
#include "harness/rptsrv_double.h"
#include "platform/layer_root.h"
#include "platform/registry.h"
#include "web_run_support.h"

namespace {

constexpr const char* kCommitKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrix\\Kestrix8";

struct clock_run {
  const char* what;
  int64_t start_before_midnight;  // simulated start time, seconds before the midnight (negative: after)
  bool asks_before_midnight;      // the day of its start is not yet committed
  bool asks_after_midnight;       // it runs past the midnight
};

}  // namespace

TEST(StatisticsRollRun, RestartsAcrossAMidnightCommitEveryDay) {
  kxtest::web_service_run svc;
  kx_test::rptsrv_double peer;
  ASSERT_TRUE(peer.start_for_keys(svc.inst.dir + "/keys"));
  kxtest::write_file(svc.inst.dir + "/config.xml",
                     "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange><server><bind>127.0.0.1"
                     "</bind><port>" + std::to_string(svc.port) + "</port><secure>false</secure></server><reportingsrv>"
                     "<port>" + std::to_string(peer.port()) + "</port></reportingsrv></config>");
  const std::string saved_root = platform::layer_root();
  platform::set_layer_root(svc.inst.root);

  // A midnight days away from the real one, so nothing passes by the real clock.
  const int64_t midnight = (std::time(nullptr) / 86400 + 10) * 86400;
  const clock_run runs[] = {{"first start, the day before", 300, true, false},
                            {"restarted three minutes later", 120, false, false},
                            {"restarted just before midnight", 6, false, true},
                            {"restarted after midnight", -170, false, false}};
  std::map<int64_t, int> asked;  // simulated day -> db.roll.1 requests
  // A short retry, so the watch below outlasts two retries: a committed day asked for again shows
  // within it.
  constexpr int retry_seconds = 1;
  ::setenv("KX_ROLL_RETRY_SECONDS", std::to_string(retry_seconds).c_str(), 1);
  const auto rolls = [&] { return peer.request_bodies("db.roll.1").size(); };
  for (const clock_run& r : runs) {
    SCOPED_TRACE(r.what);
    // The run across the midnight shows the change of day only when its link came up before the
    // midnight; when the start took longer than the time left, the service starts again with twice
    // as much (what that start asked for is left unacknowledged).
    int64_t before_midnight = r.start_before_midnight, offset = 0;
    size_t from = 0, expected = 0;
    std::chrono::steady_clock::time_point started, linked;
    for (;;) {
      offset = midnight - before_midnight - std::time(nullptr);
      ::setenv("KX_TEST_CLOCK_OFFSET", std::to_string(offset).c_str(), 1);
      from = peer.event_count();
      expected = rolls();  // every request of this run must be one the test acknowledges
      started = std::chrono::steady_clock::now();
      ASSERT_TRUE(svc.start()) << kxtest::read_all(svc.out);
      ::unsetenv("KX_TEST_CLOCK_OFFSET");
      ASSERT_TRUE(peer.wait_event("request", "setdefcon.1", 120000, from)) << kxtest::read_all(svc.out);
      linked = std::chrono::steady_clock::now();
      if (!r.asks_after_midnight || std::time(nullptr) + offset < midnight) break;
      std::printf("%s: linked %.1f s after a start %lld s before the midnight; starting again\n", r.what,
                  std::chrono::duration<double>(linked - started).count(), static_cast<long long>(before_midnight));
      svc.stop();
      before_midnight *= 2;
      ASSERT_LE(before_midnight, 600) << "the link never came up within ten minutes of a start";
    }
    if (r.asks_before_midnight) {
      // Asked within a minute of the link coming up, although the first run came before it.
      ASSERT_TRUE(peer.wait_event("request", "db.roll.1", 60000, from)) << kxtest::read_all(svc.out);
      EXPECT_LT(std::chrono::steady_clock::now() - linked, std::chrono::seconds(60));
      std::printf("%s: asked %.1f s after the start, %.1f s after the link came up\n", r.what,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - linked).count());
      const int64_t day = (std::time(nullptr) + offset) / 86400;
      ++asked[day];
      ++expected;
      ASSERT_EQ(tlogcommit_set(kCommitKey, svc.inst.dir, static_cast<uint32_t>(day)), 0u);
    }
    if (r.asks_after_midnight) {
      // The first run after the midnight asks for the new day, without a restart.
      ASSERT_TRUE(kxtest::wait_for([&] { return rolls() > expected; }, 60000)) << kxtest::read_all(svc.out);
      const int64_t day = (std::time(nullptr) + offset) / 86400;
      EXPECT_EQ(day, midnight / 86400);
      ++asked[day];
      ++expected;
      ASSERT_EQ(tlogcommit_set(kCommitKey, svc.inst.dir, static_cast<uint32_t>(day)), 0u);
    }
    // A committed day is not asked for again: two retry windows pass without a request.
    EXPECT_FALSE(kxtest::wait_for([&] { return rolls() > expected; }, 2 * retry_seconds * 1000));
    EXPECT_EQ(rolls(), expected);
    EXPECT_TRUE(svc.inst.log_has("(KX_ROLL_RETRY_SECONDS)")) << svc.inst.log();
    svc.stop();
  }
  ::unsetenv("KX_ROLL_RETRY_SECONDS");
  platform::set_layer_root(saved_root);
  EXPECT_EQ(asked, (std::map<int64_t, int>{{midnight / 86400 - 1, 1}, {midnight / 86400, 1}}));
}
