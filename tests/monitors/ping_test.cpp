#include "monitors/ping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "config/quirks.h"
#include "monitors/probe_table.h"
#include "platform/icmp.h"
#include "probe_test_util.h"

using namespace kx_probe_test;

namespace {

class PingProbe : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::icmp_set_mode(platform::icmp_mode::automatic);
    mon_ping_set_wait(0);
  }
};

TEST_F(PingProbe, LoopbackPassesWithTheReplyTime) {
  std::string why;
  platform::icmp_handle h;
  if (h.open(why) != 0) GTEST_SKIP() << why;
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}});
  monitor_result_buffer r = stale_buffer();
  EXPECT_EQ(probe_for_type(16)(cfg, 300, r), nullptr);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
  EXPECT_LT(r.entries[1].value, 100.0);
}

TEST_F(PingProbe, DatagramSocketWhenNoRawRight) {
  // Which groups may open datagram ICMP sockets is a setting of each network namespace: the test's
  // own admits its group, whatever the machine's says.
  std::string why;
  if (!enter_own_network(why)) GTEST_SKIP() << why;
  std::ofstream("/proc/sys/net/ipv4/ping_group_range") << ::getegid() << ' ' << ::getegid() << '\n';
  platform::icmp_set_mode(platform::icmp_mode::datagram_only);
  platform::icmp_handle h;
  if (h.open(why) != 0) GTEST_SKIP() << "datagram ICMP sockets not admitted here: " << why;
  EXPECT_FALSE(h.is_raw());
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}});
  monitor_result_buffer r;
  probe_for_type(16)(cfg, 300, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
}

TEST_F(PingProbe, NoRightGives115) {
  platform::icmp_set_mode(platform::icmp_mode::none);
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}});
  monitor_result_buffer r;
  probe_for_type(16)(cfg, 300, r);
  EXPECT_EQ(entries(r), "{0,0} {1,115}");
}

TEST_F(PingProbe, SettingsAndNames) {
  xml_ptr none;
  xml_ptr empty = settings({{"nv/addr", ""}});
  xml_ptr bad = settings({{"nv/addr", "300.2.2.2"}});
  monitor_result_buffer r = stale_buffer();
  probe_for_type(16)(none, 300, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
  probe_for_type(16)(empty, 300, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
  std::string why;
  platform::icmp_handle h;
  if (h.open(why) != 0) GTEST_SKIP() << why;
  probe_for_type(16)(bad, 300, r);
  EXPECT_EQ(entries(r), "{0,0} {1,103}");
}

TEST_F(PingProbe, PayloadSizeAndCodes) {
  EXPECT_EQ(mon_ping_payload_size(false, 0), 1);
  EXPECT_EQ(mon_ping_payload_size(true, 0), 1);
  EXPECT_EQ(mon_ping_payload_size(true, -5), 1);
  EXPECT_EQ(mon_ping_payload_size(true, 56), 56);
  EXPECT_EQ(mon_ping_payload_size(true, 5000), 1024);
  struct { uint32_t status; int32_t code; } table[] = {
      {0, 0}, {11002, 176}, {11003, 177}, {11004, 178}, {11005, 179}, {11010, 104}, {11013, 180}, {11016, 181},
  };
  for (auto& t : table) EXPECT_EQ(mon_ping_code(t.status), t.code) << t.status;
  struct { uint8_t type, code; uint32_t status; } icmp[] = {
      {0, 0, 0}, {3, 0, 11002}, {3, 1, 11003}, {3, 2, 11004}, {3, 3, 11005}, {3, 13, 11003}, {11, 0, 11013},
      {11, 1, 11014}, {12, 0, 11015}, {5, 0, 11050},
  };
  for (auto& t : icmp) EXPECT_EQ(platform::icmp_status_of(t.type, t.code), t.status) << int(t.type) << "/" << int(t.code);
}

}  // namespace
