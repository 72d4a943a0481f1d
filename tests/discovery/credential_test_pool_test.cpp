// The JSON actions' credentials test on its tactic pool: what the pool gets from the lists, and the
// verified counts against the test LAN's h1 (snmpd with community "public"; no WMI on this machine).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/tactics/access_checks.h"
#include "discovery/tactics/credential_test_pool.h"
#include "harness/lan_fixture.h"
#include "monitors/probe_support.h"
#include "quick_udp_resends.h"
#include "web/pages/discovery/discovery_results.h"

namespace {

using list = std::vector<std::string>;

using kx_test::quick_udp_resends;

TEST(CredentialTestPool, FillsThePoolFromTheLists) {
  struct {
    list credentials, snmpv3;
    unsigned credential_count, snmpv3_count;
    uint16_t version;
  } cases[] = {
      {{"0", "12a", "5", "", "7"}, {}, 2, 0, 1},
      {{"5"}, {"9", "x9"}, 1, 1, 3},
      {{}, {""}, 0, 0, 3},
  };
  for (const auto& c : cases) {
    tactic_pool* pool = tactic_pool::make();
    pool->add_ref();
    credential_test_setup_pool(*pool, "10.80.0.11", {"public", "wrong"}, c.credentials, c.snmpv3);
    EXPECT_EQ(pool->deadline_ms, 3000u);
    EXPECT_EQ(tactics_wmi_timeout(pool->deadline_ms), 4u);
    EXPECT_STREQ(pool->first_target(), "10.80.0.11");
    EXPECT_TRUE(pool->option_on("dowmi"));
    EXPECT_TRUE(pool->option_on("dorpc"));
    EXPECT_EQ(pool->snmp_version, c.version);
    EXPECT_EQ(pool->count_communities(TACTIC_QUERY_ALL), 2u);
    EXPECT_EQ(pool->count_credentials(TACTIC_QUERY_ALL), c.credential_count);
    unsigned v3 = 0;
    while (pool->find_snmpv3_credential(v3, TACTIC_QUERY_ALL)) ++v3;
    EXPECT_EQ(v3, c.snmpv3_count);
    pool->release();
  }
  credential_test_install();
  EXPECT_EQ(discovery_result_hooks_table().credential_test, &credential_test_run);
  discovery_result_hooks_table().credential_test = nullptr;
}

TEST(CredentialTestPool, AgainstTheLan) {
  kx_test::lan_fixture& lan = kx_test::shared_lan();
  if (!lan.available()) GTEST_SKIP() << lan.why();
  const quick_udp_resends quick;
  struct {
    list communities, credentials, snmpv3;
    unsigned communities_ok;
  } cases[] = {
      {{"public"}, {"0"}, {}, 1},
      {{"wrong"}, {"0"}, {}, 0},
      {{"wrong", "public"}, {"5"}, {}, 1},
      // With an SNMPv3 id the community is still tried, so one of the two entries is verified.
      {{"public"}, {"0"}, {"9"}, 1},
  };
  for (const auto& c : cases) {
    unsigned communities_ok = 99, credentials_ok = 99;
    bool ran = false;
    ASSERT_TRUE(lan.run_in_lan([&] {
      ran = credential_test_run(lan.h1, c.communities, c.credentials, c.snmpv3, communities_ok, credentials_ok);
    }));
    ASSERT_TRUE(ran);
    EXPECT_EQ(communities_ok, c.communities_ok) << c.communities[0];
    EXPECT_EQ(credentials_ok, 0u) << "no WMI here";
  }
}

}  // namespace
