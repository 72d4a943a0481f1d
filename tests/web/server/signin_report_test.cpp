// Failed sign-ins in the log: the first of an address at once, then one summary per address and
// interval on the login clock, nothing while "webdenied" is off, bounded by the number of addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "base/logger.h"
#include "config/runtime_event_switches.h"
#include "web/server/digest_nonce.h"
#include "web/server/signin_report.h"
#include "harness/log_tap.h"

namespace {

std::atomic<int64_t> clock_now{2'000'000};
int64_t test_clock() { return clock_now.load(); }

struct log_capture : kx_test::log_tap {
  log_capture() : kx_test::log_tap(service_logger()) {}
};

class SigninReport : public ::testing::Test {
 protected:
  void SetUp() override {
    digest_nonce_set_clock(test_clock);
    const std::vector<uint8_t> on(runtime_event_switch_count, 1);
    runtime_event_switches_publish(on.data(), on.size());
    signin_report_set_interval(60);
  }
  void TearDown() override {
    signin_report_set_interval(60);
    runtime_event_switches_reset();
    digest_nonce_set_clock(nullptr);
  }
};

using lines = std::vector<std::string>;

}  // namespace

TEST_F(SigninReport, TheFirstFailureAtOnceThenOneSummaryPerAddressAndInterval) {
  log_capture log;
  signin_report_failure("Pat", "10.0.0.1");
  EXPECT_EQ(log.take(), lines{"access attempt failed | ip(10.0.0.1) account(Pat)"});
  for (int i = 0; i < 500; ++i) signin_report_failure(i % 2 ? "Pat" : "admin", "10.0.0.1");
  signin_report_failure("", "10.0.0.2");
  EXPECT_EQ(log.take(), lines{"access attempt failed | ip(10.0.0.2) account()"});
  clock_now += 59;
  signin_report_tick();
  EXPECT_EQ(log.take(), lines{}) << "the interval has not run out";
  clock_now += 1;
  signin_report_tick();
  EXPECT_EQ(log.take(), lines{"access attempts failed | ip(10.0.0.1) count(500) accounts(admin, Pat) seconds(60)"});
  // The next interval's failures: summed again, also when the next failure itself comes late.
  signin_report_failure("root", "10.0.0.1");
  clock_now += 61;
  signin_report_failure("root", "10.0.0.1");
  EXPECT_EQ(log.take(), lines{"access attempts failed | ip(10.0.0.1) count(1) accounts(root) seconds(61)"});
  // An interval without a failure ends the spell: the next failure is told at once again.
  clock_now += 120;
  signin_report_tick();
  EXPECT_EQ(log.take(), lines{"access attempts failed | ip(10.0.0.1) count(1) accounts(root) seconds(120)"});
  clock_now += 60;
  signin_report_tick();
  EXPECT_EQ(log.take(), lines{});
  signin_report_failure("Pat", "10.0.0.1");
  EXPECT_EQ(log.take(), lines{"access attempt failed | ip(10.0.0.1) account(Pat)"});
}

TEST_F(SigninReport, ManyAccountsAndAddressesStayBounded) {
  log_capture log;
  for (int i = 0; i < 20; ++i) signin_report_failure("user" + std::to_string(i), "10.0.0.1");
  for (int i = 0; i < 5000; ++i) signin_report_failure("x", "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  log.take();
  for (int i = 0; i < 10; ++i) signin_report_failure("x", "10.9.0." + std::to_string(i % 3));
  clock_now += 60;
  signin_report_tick();
  const lines got = log.take();
  // The first 8 names of the interval's later failures, then "...".
  EXPECT_NE(std::find(got.begin(), got.end(),
                      "access attempts failed | ip(10.0.0.1) count(19) accounts(user1, user2, user3, user4, user5, "
                      "user6, user7, user8, ...) seconds(60)"),
            got.end());
  // 4096 addresses told apart; the others' failures summed in one line.
  EXPECT_NE(std::find(got.begin(), got.end(), "access attempts failed | addresses(908) count(915) seconds(60)"), got.end())
      << got.size();
}

TEST_F(SigninReport, NothingWhileTheSettingIsOff) {
  log_capture log;
  std::vector<uint8_t> on(runtime_event_switch_count, 1);
  on[runtime_event_webdenied] = 0;
  runtime_event_switches_publish(on.data(), on.size());
  signin_report_failure("Pat", "10.0.0.1");
  signin_report_failure("Pat", "10.0.0.1");
  clock_now += 60;
  signin_report_tick();
  EXPECT_EQ(log.take(), lines{});
}
