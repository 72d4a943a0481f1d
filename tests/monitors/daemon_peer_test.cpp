// Probes against real Debian daemons, each in a network namespace of its own (so the well-known
// ports are free and nothing collides). Skips where namespaces or the daemon are not available.
#include <gtest/gtest.h>

#include "harness/daemon_fixture.h"
#include "monitors/probe_support.h"
#include "monitors/probe_table.h"
#include "platform/icmp.h"
#include "probe_test_util.h"

using namespace kx_probe_test;

namespace {

class DaemonPeer : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    std::string why;
    if (!enter_own_network(why)) GTEST_SKIP() << why;
  }
};

TEST_F(DaemonPeer, NtpAgainstChronyd) {
  if (!kx_test::have_program("chronyd")) GTEST_SKIP() << "chronyd is not installed (scripts/setup.sh)";
  std::string conf = write_file("chrony.conf", "port 123\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\n"
                                               "cmdport 0\npidfile " + dir() + "/chronyd.pid\ndriftfile " + dir() +
                                               "/drift\n");
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}, {"nv/port", "123"}});
  static const uint32_t quick[] = {200, 200, 0};
  mon_set_udp_resend_schedule(quick);
  monitor_result_buffer r;
  bool ready = start({"chronyd", "-d", "-x", "-u", "root", "-f", conf}, [&] {
    probe_for_type(15)(cfg, 2, r);
    return r.passed();
  });
  mon_set_udp_resend_schedule(nullptr);
  ASSERT_TRUE(ready) << log();
  r = stale_buffer();
  probe_for_type(15)(cfg, 10, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
  EXPECT_LT(r.entries[1].value, 1000.0);
}

TEST_F(DaemonPeer, PingOfLoopbackInBothSocketKinds) {
  xml_ptr cfg = settings({{"nv/addr", "127.0.0.1"}});
  monitor_result_buffer r;
  probe_for_type(16)(cfg, 300, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
  // The namespace's own ping_group_range admits every group, so the datagram socket can be tried.
  { std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647\n"; }
  platform::icmp_set_mode(platform::icmp_mode::datagram_only);
  r = stale_buffer();
  probe_for_type(16)(cfg, 300, r);
  platform::icmp_set_mode(platform::icmp_mode::automatic);
  EXPECT_EQ(entries(r), "{0,1} {2,t}");
}

}  // namespace
