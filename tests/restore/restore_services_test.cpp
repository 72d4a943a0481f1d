// The restore tool's service waits against a scripted service manager and a fake clock: the 20 s
// limit with progress, a slice without progress, a pending start that falls back to stopped (a
// failed start, also through stopping), and
// the answers for a service that does not exist or already runs.
#include "platform/errors.h"
#include "restore/restore_services.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace kxrestore;

class scripted_manager final : public platform::service_manager {
 public:
  std::function<platform::service_status(uint64_t now)> status;
  uint32_t start_result = 0, control_result = 0;
  const uint64_t* clock = nullptr;
  uint32_t create(const platform::service_config&) override { return 0; }
  uint32_t remove(std::string_view) override { return 0; }
  uint32_t query_config(std::string_view, platform::service_config&) override { return 0; }
  uint32_t query(std::string_view name, platform::service_status& out) override {
    if (name == "missing") return platform::ERROR_SERVICE_DOES_NOT_EXIST;
    out = status(*clock);
    return 0;
  }
  uint32_t start(std::string_view name) override {
    return name == "missing" ? platform::ERROR_SERVICE_DOES_NOT_EXIST : start_result;
  }
  uint32_t control(std::string_view name, uint32_t, platform::service_status&) override {
    return name == "missing" ? platform::ERROR_SERVICE_DOES_NOT_EXIST : control_result;
  }

 protected:
  uint32_t store_config(const platform::service_config&) override { return 0; }
};

platform::service_status st(uint32_t state, uint32_t checkpoint, uint32_t hint) {
  platform::service_status s;
  s.state = state;
  s.checkpoint = checkpoint;
  s.wait_hint = hint;
  return s;
}

struct fixture {
  uint64_t now = 0;
  scripted_manager m;
  service_clock clock{[this] { return now; }, [this](uint32_t ms) { now += ms; }};
  fixture() { m.clock = &now; }
};

TEST(RestoreServices, StartWaitsWithinTwentySeconds) {
  {
    fixture f;  // progress every second for 30 s: the overall limit ends it
    f.m.status = [](uint64_t now) {
      return now < 30000 ? st(platform::SERVICE_START_PENDING, static_cast<uint32_t>(now / 1000), 1000)
                         : st(platform::SERVICE_RUNNING, 0, 0);
    };
    EXPECT_EQ(service_start_wait(f.m, "KestrixSrv", f.clock), kWaitTimedOut);
    EXPECT_GE(f.now, 20000u);
    EXPECT_LT(f.now, 23000u);
  }
  {
    fixture f;  // no progress within the wait hint
    f.m.status = [](uint64_t) { return st(platform::SERVICE_START_PENDING, 7, 3000); };
    EXPECT_EQ(service_start_wait(f.m, "KestrixSrv", f.clock), kWaitTimedOut);
    EXPECT_EQ(f.now, 3000u);
  }
  {
    // The start fails and the service falls back to stopped: its exit code, or 1067 without one.
    for (const uint32_t code : {0u, 1066u}) {
      fixture f;
      f.m.status = [code](uint64_t now) {
        platform::service_status s =
            now < 2000 ? st(platform::SERVICE_START_PENDING, 0, 5000) : st(platform::SERVICE_STOPPED, 0, 0);
        if (now >= 2000) s.win32_exit_code = code;
        return s;
      };
      EXPECT_EQ(service_start_wait(f.m, "KestrixSrv", f.clock), code ? code : kProcessAborted);
    }
  }
  {
    // The start fails and the service shows stopping until its manager has seen it end: no start.
    fixture f;
    f.m.status = [](uint64_t now) {
      platform::service_status s = now < 2000   ? st(platform::SERVICE_START_PENDING, 0, 5000)
                                   : now < 3000 ? st(platform::SERVICE_STOP_PENDING, 0, 30000)
                                                : st(platform::SERVICE_STOPPED, 0, 0);
      if (now >= 2000 && now < 3000) s.win32_exit_code = 1067;
      return s;
    };
    EXPECT_EQ(service_start_wait(f.m, "KestrixSrv", f.clock), kProcessAborted);
  }
  {
    fixture f;  // pending, then running
    f.m.status = [](uint64_t now) {
      return now < 2000 ? st(platform::SERVICE_START_PENDING, 0, 5000) : st(platform::SERVICE_RUNNING, 0, 0);
    };
    EXPECT_EQ(service_start_wait(f.m, "KestrixSrv", f.clock), 0u);
  }
  {
    fixture f;
    f.m.start_result = platform::ERROR_SERVICE_ALREADY_RUNNING;
    f.m.status = [](uint64_t) { return st(platform::SERVICE_RUNNING, 0, 0); };
    EXPECT_EQ(service_start_wait(f.m, "KestrixSrv", f.clock), 0u);
  }
}

TEST(RestoreServices, StopAndMissingServices) {
  fixture f;
  f.m.status = [](uint64_t now) {
    return now < 1500 ? st(platform::SERVICE_STOP_PENDING, 0, 1000) : st(platform::SERVICE_STOPPED, 0, 0);
  };
  EXPECT_EQ(service_stop_wait(f.m, "KestrixRpt", f.clock), kWaitTimedOut);  // no progress within 1 s
  fixture g;
  g.m.status = [](uint64_t now) {
    return now < 1500 ? st(platform::SERVICE_STOP_PENDING, static_cast<uint32_t>(now / 500), 1000)
                      : st(platform::SERVICE_STOPPED, 0, 0);
  };
  EXPECT_EQ(service_stop_wait(g.m, "KestrixRpt", g.clock), 0u);
  g.m.control_result = platform::ERROR_SERVICE_NOT_ACTIVE;
  EXPECT_EQ(service_stop_wait(g.m, "KestrixRpt", g.clock), 0u);
  EXPECT_EQ(service_query_state(g.m, "missing"), platform::ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(service_stop_wait(g.m, "missing", g.clock), platform::ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(service_query_state(g.m, "KestrixRpt"), platform::SERVICE_STOPPED);
}

}  // namespace
