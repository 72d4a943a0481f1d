// The parts of the service body that run on their own: the listener loop, the start-up checks,
// the registry integer reader and the processor load.
#include "base/dc_restricted.h"
#include "platform/errors.h"
#include "platform/layer_root.h"
#include "platform/registry.h"
#include "platform/waitable.h"
#include "service/com_security.h"
#include "service/service_entry.h"
#include "service/service_startup.h"
#include "harness/thread_calls.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

using kxtest::temp_folder;
using kxtest::wait_for;

class ServiceBody : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_layer_root(root.path); }
  temp_folder root;
};

TEST_F(ServiceBody, PolicyUpdateEndsThePassAndStartsANewOne) {
  auto shutdown = create_named_event(true, false, shutdown_req_event_name);
  auto policy = create_named_event(true, false, policy_update_event_name);
  ASSERT_TRUE(shutdown && policy);
  std::atomic<uint32_t> started{0};
  std::atomic<uint32_t> passes{0};
  std::thread loop([&] {
    passes = run_listener_loop(*shutdown, policy.get(), [&](platform::event* p, platform::event& s) {
      EXPECT_FALSE(p->is_set());  // reset before every pass
      ++started;
      service_listener_pass(p, s);  // with its worker pool, as the service runs it
    });
  });
  ASSERT_TRUE(wait_for([&] { return started == 1; }));
  // Another program (the configuration tool) sets the event by its name.
  auto tool = platform::event::open_named(policy_update_event_name);
  ASSERT_TRUE(tool);
  ASSERT_TRUE(tool->set());
  ASSERT_TRUE(wait_for([&] { return started == 2; }));
  ASSERT_TRUE(tool->set());
  ASSERT_TRUE(wait_for([&] { return started == 3; }));
  EXPECT_EQ(passes, 0u);  // still serving
  // The stop: shutdown request and policy event together, as service_stop sets them.
  shutdown->set();
  tool->set();
  loop.join();
  EXPECT_EQ(passes, 3u);
  EXPECT_EQ(started, 3u);
}

TEST_F(ServiceBody, ShutdownAlone_EndsThePassAndTheLoop) {
  auto shutdown = platform::event::create(true, false);
  auto policy = platform::event::create(true, true);  // left set from before: reset ahead of the pass
  // Set once the pass waits (a request set before the loop would skip it, below).
  const pid_t looping = ::gettid();
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    EXPECT_TRUE(kx_test::within_a_minute([&] { return returned || kx_test::thread_waits_in_poll(looping); }));
    shutdown->set();
  });
  EXPECT_EQ(run_listener_loop(*shutdown, policy.get(), listener_pass_wait), 1u);
  returned = true;
  stopper.join();
  // A request already set skips the loop.
  EXPECT_EQ(run_listener_loop(*shutdown, nullptr, listener_pass_wait), 0u);
}

TEST_F(ServiceBody, DomainControllerCheck) {
  dc_restricted = false;
  EXPECT_FALSE(domain_controller_check());  // no product type stored
  platform::reg_key k;
  ASSERT_EQ(platform::reg_key::open("HKLM\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions", true, k), 0u);
  ASSERT_EQ(k.set("ProductType", platform::reg_value::text("ServerNT")), 0u);
  EXPECT_FALSE(domain_controller_check());
  EXPECT_FALSE(dc_restricted);
  ASSERT_EQ(k.set("ProductType", platform::reg_value::text("lanmannt")), 0u);
  EXPECT_TRUE(domain_controller_check());
  EXPECT_TRUE(dc_restricted);
  dc_restricted = false;
}

TEST_F(ServiceBody, EventSourceRegisteredOnlyBelowAnExistingApplicationKey) {
  const std::string app = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application";
  platform::reg_key k;
  eventlog_register_source("/opt/kx");
  EXPECT_NE(platform::reg_key::open(app, false, k), 0u);
  ASSERT_EQ(platform::reg_key::open(app, true, k), 0u);
  eventlog_register_source("/opt/kx");
  ASSERT_EQ(platform::reg_key::open(app + "\\KestrixSrv", false, k), 0u);
  platform::reg_value v;
  ASSERT_EQ(k.query("EventMessageFile", v), 0u);
  EXPECT_EQ(v.data, "/opt/kx/kxservice_msgs.dll");
}

TEST_F(ServiceBody, RegistryReadInt) {
  platform::reg_key k;
  ASSERT_EQ(platform::reg_key::open(kestrix_settings_key, true, k), 0u);
  k.set("hex", platform::reg_value::text("0x4"));
  k.set("HEX", platform::reg_value::text("0X1f"));
  k.set("dec", platform::reg_value::text("6"));
  k.set("dword", platform::reg_value::dword(0x80000001u));
  k.set("binary", platform::reg_value{platform::REG_BINARY, std::string("\x04\0\0\0", 4)});
  k.set("long", platform::reg_value::text(std::string(128, '7')));
  k.set("qword", platform::reg_value{platform::REG_QWORD, std::string(8, '\0')});
  EXPECT_EQ(registry_read_int(k, "hex", 2), 0x1fu);  // names compare without case: the later set wins
  EXPECT_EQ(registry_read_int(k, "dec", 2), 6u);
  EXPECT_EQ(registry_read_int(k, "dword", 2), 0x80000001u);
  EXPECT_EQ(registry_read_int(k, "binary", 2), 2u);
  EXPECT_EQ(registry_read_int(k, "long", 2), 2u);
  EXPECT_EQ(registry_read_int(k, "qword", 2), 2u);
  EXPECT_EQ(registry_read_int(k, "missing", 64), 64u);
  k.set("ComAuthLevel", platform::reg_value::text("0x4"));
  EXPECT_EQ(registry_read_int(k, "comauthlevel", 2), 4u);
}

TEST(ComSecurity, AnswersSuccess) {
  bool flag = false;
  EXPECT_TRUE(com_init_secure(flag));
  EXPECT_TRUE(flag);
  com_uninit(flag);
}
