// Starting, stopping and restarting the monitoring service through a scripted service manager with
// a fake clock: the start's stale-poll limit, the stop's 50 s limit, the boxes, and the
// running-settings copy after each outcome.
#include "configtool/monitoring_service.h"
#include "platform/errors.h"
#include "platform/instance_lock.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace {

using namespace kxconfig;

// Answers queries from a script of states (the last one repeats) and records the calls.
struct fake_manager_state {
  std::deque<platform::service_status> states;
  uint32_t start_result = 0;
  uint32_t control_result = 0;
  bool registered = true;  // false: a console installation, the manager knows no service
  std::vector<std::string> calls;
};

class fake_manager final : public platform::service_manager {
 public:
  explicit fake_manager(fake_manager_state& s) : s_(s) {}
  uint32_t create(const platform::service_config&) override { return 0; }
  uint32_t remove(std::string_view) override { return 0; }
  uint32_t query_config(std::string_view, platform::service_config& out) override {
    if (!s_.registered) return platform::ERROR_SERVICE_DOES_NOT_EXIST;
    out.name = "KestrixSrv";
    out.account = "LocalSystem";
    return 0;
  }
  uint32_t query(std::string_view, platform::service_status& out) override {
    s_.calls.push_back("query");
    out = s_.states.front();
    if (s_.states.size() > 1) s_.states.pop_front();
    return 0;
  }
  uint32_t start(std::string_view) override {
    s_.calls.push_back("start");
    return s_.start_result;
  }
  uint32_t control(std::string_view, uint32_t, platform::service_status&) override {
    s_.calls.push_back("stop");
    return s_.control_result;
  }

 protected:
  uint32_t store_config(const platform::service_config&) override { return 0; }

 private:
  fake_manager_state& s_;
};

platform::service_status status(uint32_t state, uint32_t checkpoint = 0, uint32_t wait_hint = 0) {
  platform::service_status st;
  st.state = state;
  st.checkpoint = checkpoint;
  st.wait_hint = wait_hint;
  return st;
}

struct service_fixture {
  kx_test::scripted_app s;
  fake_manager_state m;
  uint64_t now = 0;
  std::vector<uint32_t> sleeps;
  service_fixture() {
    s.app.open_manager = [this] { return std::make_unique<fake_manager>(m); };
    s.app.tick_ms = [this] { return now; };
    s.app.sleep_ms = [this](uint32_t ms) {
      sleeps.push_back(ms);
      now += ms;
    };
    s.app.m_pConfigXml.reset(xml_parse("<config><a>1</a></config>"));
  }
  size_t count(const std::string& call) const { return static_cast<size_t>(std::count(m.calls.begin(), m.calls.end(), call)); }
};

TEST(MonitoringService, StartWaitsUntilRunningAndGivesUpAfterTenStalePolls) {
  using platform::SERVICE_RUNNING;
  using platform::SERVICE_START_PENDING;
  {
    service_fixture f;
    f.m.states = {status(SERVICE_START_PENDING, 0, 2000), status(SERVICE_START_PENDING, 1, 2000),
                  status(SERVICE_RUNNING)};
    EXPECT_EQ(start_monitoring_service(f.s.app), 0u);
    EXPECT_EQ(f.sleeps, (std::vector<uint32_t>{1500, 1500}));
  }
  {
    // No progress and no wait hint: every poll is stale; the tenth ends the wait.
    service_fixture f;
    f.m.states = {status(SERVICE_START_PENDING)};
    EXPECT_EQ(start_monitoring_service(f.s.app), platform::ERROR_TIMEOUT);
    EXPECT_EQ(f.sleeps.size(), 10u);
  }
  {
    // Progress does not reset the count of stale polls.
    service_fixture f;
    for (uint32_t i = 0; i < 6; ++i) f.m.states.push_back(status(SERVICE_START_PENDING, 0));
    for (uint32_t i = 1; i < 10; ++i) f.m.states.push_back(status(SERVICE_START_PENDING, i < 2 ? i : 1));
    EXPECT_EQ(start_monitoring_service(f.s.app), platform::ERROR_TIMEOUT);
    EXPECT_EQ(f.sleeps.size(), 11u);
  }
  {
    // Stopped once it was seen starting (its program did not run): failed at that poll, with its
    // exit code or, without one, "not started"; stopped before it was seen starting is still waited on.
    const struct {
      uint32_t exit_code, expected;
    } ended[] = {{127, 127}, {0, platform::ERROR_SERVICE_NOT_ACTIVE}};
    for (const auto& e : ended) {
      service_fixture f;
      platform::service_status stopped = status(platform::SERVICE_STOPPED);
      stopped.win32_exit_code = e.exit_code;
      f.m.states = {status(SERVICE_START_PENDING, 0, 30000), status(SERVICE_START_PENDING, 1, 30000), stopped};
      EXPECT_EQ(start_monitoring_service(f.s.app), e.expected) << e.exit_code;
      EXPECT_EQ(f.sleeps, (std::vector<uint32_t>{1500, 1500})) << e.exit_code;
    }
    service_fixture f;
    f.m.states = {status(platform::SERVICE_STOPPED), status(SERVICE_START_PENDING, 1, 2000), status(SERVICE_RUNNING)};
    EXPECT_EQ(start_monitoring_service(f.s.app), 0u);
  }
  {
    service_fixture f;
    f.m.start_result = platform::ERROR_SERVICE_ALREADY_RUNNING;
    f.m.states = {status(SERVICE_RUNNING)};
    EXPECT_EQ(start_monitoring_service(f.s.app), platform::ERROR_SERVICE_ALREADY_RUNNING);
  }
}

TEST(MonitoringService, StoppedWhenUnreadable) {
  kx_test::scripted_app s;  // no manager
  EXPECT_TRUE(is_monitoring_service_stopped(s.app));
  service_fixture f;
  f.m.states = {status(platform::SERVICE_STOP_PENDING)};
  EXPECT_FALSE(is_monitoring_service_stopped(f.s.app));
}

TEST(MonitoringService, RestartOfAStoppedServiceOnlyStartsIt) {
  service_fixture f;
  f.m.control_result = platform::ERROR_ACCESS_DENIED;  // a stop would fail, but none is sent
  f.m.states = {status(platform::SERVICE_STOPPED), status(platform::SERVICE_RUNNING)};
  EXPECT_TRUE(restart_service(f.s.app, false));
  EXPECT_EQ(f.count("stop"), 0u);
  EXPECT_TRUE(f.s.boxes.asked.empty());
  ASSERT_TRUE(f.s.app.m_pRunningConfigXml);
  EXPECT_STREQ(xml_value_text(f.s.app.m_pRunningConfigXml.get(), "a"), "1");
}

TEST(MonitoringService, StopThatHangsIsReportedAndTheStartStillTried) {
  for (bool quiet : {false, true}) {
    service_fixture f;
    f.s.app.m_pRunningConfigXml.reset(xml_new());
    f.m.states = {status(platform::SERVICE_RUNNING), status(platform::SERVICE_STOP_PENDING, 0, 10000)};
    f.m.start_result = platform::ERROR_SERVICE_ALREADY_RUNNING;
    EXPECT_FALSE(restart_service(f.s.app, quiet));
    EXPECT_GT(f.now, kStopTimeoutMs);
    EXPECT_EQ(f.count("start"), 1u);
    EXPECT_FALSE(f.s.app.m_pRunningConfigXml);  // a failed start leaves no copy
    const std::vector<std::string> boxes =
        quiet ? std::vector<std::string>{}
              : std::vector<std::string>{"Failed to Stop the Kestrix service.", "Failed to Start the Kestrix service."};
    EXPECT_EQ(f.s.boxes.texts(), boxes);
  }
}

TEST(MonitoringService, StartIfStopped) {
  {
    service_fixture f;
    f.s.app.m_pRunningConfigXml.reset(xml_parse("<config><old>1</old></config>"));
    f.m.states = {status(platform::SERVICE_RUNNING)};
    EXPECT_TRUE(start_service_if_stopped(f.s.app));
    EXPECT_EQ(f.count("start"), 0u);
    EXPECT_STREQ(xml_value_text(f.s.app.m_pRunningConfigXml.get(), "old"), "1");
  }
  {
    service_fixture f;
    f.m.states = {status(platform::SERVICE_STOPPED)};
    f.m.start_result = platform::ERROR_SERVICE_DISABLED;
    EXPECT_FALSE(start_service_if_stopped(f.s.app));
    EXPECT_EQ(f.s.boxes.texts(), std::vector<std::string>{"Failed to Start the Kestrix service."});
    EXPECT_FALSE(f.s.app.m_pRunningConfigXml);
  }
}

// A console installation (kxservice run by scripts/run.sh, no registered service): the first run's
// Finish and a page's restart start nothing in the background; the box tells how to restart the
// console run, and the quiet restart says nothing.
TEST(MonitoringService, ConsoleInstallationIsNeverStarted) {
  struct {
    const char* name;
    std::function<bool(config_app&)> run;
    std::vector<std::string> boxes;
  } const cases[] = {
      // Nothing runs here: the box says how to start it, and there is nothing to restart.
      {"start if stopped", [](config_app& a) { return start_service_if_stopped(a); }, {console_service_text(false)}},
      // "Yes" to a restart with nothing running says so rather than nothing.
      {"restart", [](config_app& a) { return restart_service(a, false); }, {console_service_text(false)}},
      {"quiet restart", [](config_app& a) { return restart_service(a, true); }, {}},
  };
  kx_test::in_temp_folder dir;
  EXPECT_EQ(console_service_text(false).find("scripts/run.sh"), std::string::npos);
  EXPECT_NE(console_service_text(true).find("./kxservice debug"), std::string::npos);
  {  // a console kxservice holds the folder: the restart box tells how to restart it
    platform::instance_lock held;
    ASSERT_EQ(held.take(".\\kxservice.lock"), 0u);
    service_fixture f;
    f.m.registered = false;
    EXPECT_FALSE(restart_service(f.s.app, false));
    EXPECT_EQ(f.s.boxes.texts(), std::vector<std::string>{console_service_text(true)});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_fixture f;
    f.m.registered = false;
    f.m.states = {status(platform::SERVICE_STOPPED)};
    EXPECT_FALSE(c.run(f.s.app));
    EXPECT_EQ(f.count("start"), 0u);
    EXPECT_EQ(f.count("stop"), 0u);
    EXPECT_EQ(f.s.boxes.texts(), c.boxes);
  }
}

TEST(MonitoringService, CommandLineDropsOneLeadingSlashOrDash) {
  const char* argv[] = {"kxConfig", "/firstrun", "-upgrade", "//x", "FIRSTRUN", "v8dbutil"};
  EXPECT_EQ(parse_command_line(6, const_cast<char**>(argv)),
            (std::vector<std::string>{"firstrun", "upgrade", "/x", "FIRSTRUN", "v8dbutil"}));
}

}  // namespace
