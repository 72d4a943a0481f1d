// The credential test's worker: what it puts into its tactic pool from the job's texts, and its
// results against the test LAN's h1 (snmpd with community "public"; no WMI on this machine).
#include <gtest/gtest.h>

#include <string>

#include "discovery/pages/creds_test_worker.h"
#include "harness/lan_fixture.h"
#include "monitors/probe_support.h"
#include "quick_udp_resends.h"

namespace {

using kx_test::quick_udp_resends;

// Fills tactic pools from credential test jobs and checks what arrived, then runs the whole worker
// against a LAN host. fill() copies what a pool holds into this plain struct, so the expectations
// can run after the pool is released. The LAN test reads the worker's result tree instead: "snmp"
// is "1" when a listed community answers, and neither "cred" nor "errorcode" may be there.
struct filled {
  unsigned communities = 0, credentials = 0, snmpv3 = 0;
  std::string first_credential, target;
  uint16_t version = 0;
  uint32_t deadline = 0;
  bool wmi = false, rpc = false;
};

filled fill(const creds_test_job& job) {
  tactic_pool* pool = tactic_pool::make();
  pool->add_ref();
  creds_test_fill(*pool, job);
  filled f;
  f.communities = pool->count_communities(0);
  f.credentials = pool->count_credentials(0);
  f.snmpv3 = pool->count_usable_snmpv3_credentials();
  // The record belongs to the pool, so its text is copied before release() below.
  if (const tactic_access_record* c = pool->find_credential(0, 0)) f.first_credential = c->text;
  // Without an address first_target() may be null, from which no std::string may be built; the
  // empty text stands for it.
  f.target = pool->first_target() ? pool->first_target() : "";
  f.version = pool->snmp_version;
  f.deadline = pool->deadline_ms;
  f.wmi = pool->option_on("dowmi");
  f.rpc = pool->option_on("dorpc");
  pool->release();
  return f;
}

TEST(CredsTestWorker, FillsItsPoolFromTheJob) {
  creds_test_job job;
  job.address = "10.80.0.11";
  job.credentials = "0,word,5";
  // Four tokens between the commas, one of them empty, so three communities are expected.
  job.communities = "wrong,,public," + std::string(300, 'c');
  job.snmp_version = 2;
  job.snmpv3_credential = "9";
  const filled f = fill(job);
  EXPECT_EQ(f.credentials, 1u) << "only the id 5";
  EXPECT_EQ(f.first_credential, "5");
  EXPECT_EQ(f.communities, 3u) << "empty tokens skipped, the long one cut";
  EXPECT_EQ(f.snmpv3, 0u) << "version 2 ignores the SNMPv3 credential";
  EXPECT_EQ(f.version, 2);
  EXPECT_EQ(f.target, "10.80.0.11");
  EXPECT_EQ(f.deadline, 10000u);
  EXPECT_TRUE(f.wmi);
  EXPECT_TRUE(f.rpc);

  job.snmp_version = 3;
  EXPECT_EQ(fill(job).snmpv3, 1u);
  // 7 is no version the pool takes: it stays at 1, and the SNMPv3 credential is ignored as with
  // version 2.
  job.snmp_version = 7;
  const filled other = fill(job);
  EXPECT_EQ(other.version, 1) << "the pool's default";
  EXPECT_EQ(other.snmpv3, 0u);
  EXPECT_EQ(fill(creds_test_job{}).target, "");
}

TEST(CredsTestWorker, AgainstTheLan) {
  kx_test::lan_fixture& lan = kx_test::shared_lan();
  if (!lan.available()) GTEST_SKIP() << lan.why();
  const quick_udp_resends quick;
  struct Case {
    const char* communities;
    const char* credentials;
    const char* snmp;
  } const cases[] = {
      {"wrong,public", nullptr, "1"},
      {"wrong", nullptr, ""},
      {"public", "5", "1"},  // no credential 5 in any store, and no WMI here: no "cred"
  };
  for (const Case& c : cases) {
    creds_test_job job;
    job.address = lan.h1;
    job.communities = c.communities;
    // A null leaves the job's credentials at their default.
    if (c.credentials) job.credentials = c.credentials;
    job.snmp_version = 1;
    xml_ptr results;
    ASSERT_TRUE(lan.run_in_lan([&] { results = creds_test_worker(job); }));
    ASSERT_TRUE(results);
    // The default "" lets a missing "snmp" and an empty one both pass for the wrong community.
    EXPECT_STREQ(xml_get_text(results.get(), "snmp", ""), c.snmp) << c.communities;
    EXPECT_EQ(xml_find_child(results.get(), "cred"), nullptr) << c.communities;
    EXPECT_EQ(xml_find_child(results.get(), "errorcode"), nullptr) << c.communities;
  }
}

}  // namespace
