// Whole tactic job pools against the test LAN's hosts, and the add-monitor instance scans of h1:
// what answers on a device becomes the entries of its result tree, checked against snmpwalk's view
// of the same agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "config/collection.h"
#include "config/record_factory.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "discovery/tactics/access_checks.h"
#include "discovery/tactics/addwiz_scans.h"
#include "discovery/tactics/instance_tactics.h"
#include "discovery/tactics/tactic_pool.h"
#include "discovery/tactics/work_plan.h"
#include "harness/lan_fixture.h"
#include "harness/program_installation.h"
#include "monitors/ping.h"
#include "monitors/probe_support.h"
#include "monitors/probe_table.h"
#include "monitors/snmp_agent_fixture.h"
#include "harness/test_paths.h"
#include "quick_udp_resends.h"

// The drive space tactic's SMB share listing goes through libsmbclient, which loses a copy of its
// log file name per client context inside libtalloc.
extern "C" const char* __lsan_default_suppressions() { return "leak:debug_set_logfile\nleak:libtalloc.so\n"; }

namespace {

using kx_test::lan_fixture;

constexpr int64_t kV3Credential = 7001;

struct pool_setup {
  std::vector<std::pair<const char*, int32_t>> communities;
  std::vector<std::pair<const char*, int32_t>> snmpv3;
  uint16_t version = 1;
  const char* filter = nullptr;
};

struct pool_outcome {
  bool ran = false;
  xml_ptr results;
  std::map<std::string, std::string> options;
  std::map<std::string, int32_t> community_states;
  std::vector<std::string> found;
};

// Plans and runs a pool for target inside the LAN; waits for every item to let go of it.
pool_outcome run_pool(const char* target, const pool_setup& setup) {
  pool_outcome out;
  kx_test::shared_lan().run_in_lan([&] {
    tactic_pool* pool = tactic_pool::make();
    pool->add_ref();
    pool->snmp_version = setup.version;
    pool->add_target(target);
    for (auto [c, s] : setup.communities) pool->add_community(c, s);
    for (auto [c, s] : setup.snmpv3) pool->add_snmpv3_credential(c, s);
    if (setup.filter) pool->type_filter = setup.filter;
    std::mutex m;
    pool->found = [&](const char* name, const xml_obj*) {
      std::lock_guard<std::mutex> hold(m);
      out.found.emplace_back(name);
    };
    pool->prestep = [](tactic_pool& p, xml_obj* tree) { return tactics_check_windows_access(&p, tree); };
    pool->planner = tactic_plan_items;
    if (!pool->plan()) return pool->release();
    pool->add_ref();
    out.ran = pool->run(nullptr);
    kx_test::wait_for([&] { return pool->pending() == 0 && pool->references() == 1; }, 300000);
    {
      kx::critical_section_lock hold(pool->lock);
      out.results.reset(xml_clone(pool->results.get()));
    }
    for (const char* k : {"dowmi", "dorpc", "dosnmp"})
      if (const std::string* v = pool->option(k)) out.options[k] = *v;
    for (unsigned i = 0; tactic_access_record* r = pool->find_community(i, TACTIC_QUERY_ALL); ++i)
      out.community_states[r->text] = r->state;
    pool->release();
  });
  return out;
}

// The first entry whose "type" is type (and whose child named child exists, when given).
const xml_obj* entry_of(const xml_obj* results, const char* type, const char* child = nullptr) {
  for (unsigned i = 0; const xml_obj* e = xml_find_child(results, "entry", i); ++i)
    if (std::string(xml_get_text(e, "type", "")) == type && (!child || xml_find_child(e, child))) return e;
  return nullptr;
}

const xml_obj* candidate_with(const xml_obj* node, const char* tactic) {
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next)
    if (it->is_element() && std::string(xml_get_text(it->child, "tactic", "")) == tactic) return it->child;
  return nullptr;
}

std::set<std::string> instance_values(const xml_obj* candidate, const char* value) {
  std::set<std::string> out;
  const xml_obj* instances = xml_find_child(candidate, "instances");
  for (const xml_item* it = instances ? instances->first : nullptr; it; it = it->next)
    if (it->is_element()) out.insert(xml_get_text(it->child, value, ""));
  return out;
}

bool any_tactic(const xml_obj* node, const char* tactic) {
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next) {
    if (it->is_element() && std::string(xml_get_text(it->child, "tactic", "")) == tactic) return true;
    if (it->is_element() && any_tactic(it->child, tactic)) return true;
  }
  return false;
}

std::string trim_quotes(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  if (!s.empty() && s.front() == '.') s.erase(0, 1);
  return s;
}

// snmpwalk of one column of h1 as {index after the column: value}.
std::map<std::string, std::string> walk_h1(const std::string& column) {
  const std::string out = kx_test::run_capture({"ip", "netns", "exec", kx_test::shared_lan().lan_netns(), "snmpwalk",
                                                "-m", "", "-v1", "-c", "public", "-On", "-Oq", lan_fixture::h1, column});
  std::map<std::string, std::string> rows;
  size_t pos = 0;
  const std::string prefix = "." + column + ".";
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    rows[line.substr(prefix.size(), blank - prefix.size())] = trim_quotes(line.substr(blank + 1));
  }
  return rows;
}

// hrStorageDescr of the storage rows whose hrStorageType is one of types.
std::set<std::string> storage_of_types(const std::set<std::string>& types) {
  const auto type = walk_h1("1.3.6.1.2.1.25.2.3.1.2");
  const auto descr = walk_h1("1.3.6.1.2.1.25.2.3.1.3");
  std::set<std::string> out;
  for (const auto& [index, t] : type)
    if (types.count(t) && descr.count(index)) out.insert(descr.at(index));
  return out;
}

class LanScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_probe_table();
    quick_.emplace();
  }
  static void TearDownTestSuite() { quick_.reset(); }
  static inline std::optional<kx_test::quick_udp_resends> quick_;
  void SetUp() override {
    if (!kx_test::shared_lan().available()) GTEST_SKIP() << kx_test::shared_lan().why();
  }
};

}  // namespace

TEST_F(LanScan, H1AnswersPingWebSnmpAndListsItsResources) {
  pool_outcome o = run_pool(lan_fixture::h1, {{{"wrong", 0}, {"public", 0}}, {}, 1, nullptr});
  ASSERT_TRUE(o.ran);
  const xml_obj* r = o.results.get();
  SCOPED_TRACE(xml_to_string(r, "results", false, 0));

  EXPECT_NE(entry_of(r, "PING"), nullptr);
  const xml_obj* web = entry_of(r, "TCP", "u80");
  ASSERT_NE(web, nullptr);
  EXPECT_STREQ(xml_get_text(web, "u80/port", ""), "80");
  const xml_obj* snmp = entry_of(r, "UDP", "u161");
  ASSERT_NE(snmp, nullptr);
  EXPECT_STREQ(xml_get_text(snmp, "community", ""), "public");
  EXPECT_STREQ(xml_get_text(snmp, "u161/port", ""), "161");
  EXPECT_EQ(o.community_states["public"], 1);
  EXPECT_EQ(o.community_states["wrong"], 0);
  EXPECT_EQ(o.options["dosnmp"], "true");
  EXPECT_EQ(o.options["dowmi"], "false");
  EXPECT_FALSE(any_tactic(r, "wmi"));
  // Nothing else listens on h1's well-known TCP ports.
  for (unsigned i = 0; const xml_obj* e = xml_find_child(r, "entry", i); ++i) {
    if (std::string(xml_get_text(e, "type", "")) == "TCP") {
      EXPECT_EQ(e, web);
    }
  }

  const xml_obj* memory = entry_of(r, "memory");
  ASSERT_NE(memory, nullptr);
  const xml_obj* mem_hr = candidate_with(xml_find_child(memory, "memoryscan"), "snmp_hostresources");
  ASSERT_NE(mem_hr, nullptr);
  EXPECT_STREQ(xml_get_text(mem_hr, "community", ""), "public");
  EXPECT_EQ(instance_values(mem_hr, "desc"), storage_of_types({"1.3.6.1.2.1.25.2.1.2"}));

  const xml_obj* drives = entry_of(r, "drivespace");
  ASSERT_NE(drives, nullptr);
  const xml_obj* drive_hr = candidate_with(xml_find_child(drives, "drivespacescan"), "snmp_hostresources");
  ASSERT_NE(drive_hr, nullptr);
  EXPECT_STREQ(xml_get_text(drive_hr, "community", ""), "public");
  EXPECT_EQ(instance_values(drive_hr, "desc"),
            storage_of_types({"1.3.6.1.2.1.25.2.1.4", "1.3.6.1.2.1.25.2.1.10"}));

  const xml_obj* bandwidth = entry_of(r, "bandwidth");
  ASSERT_NE(bandwidth, nullptr);
  const xml_obj* bw_hr = candidate_with(xml_find_child(bandwidth, "bandwidthscan"), "snmp_hostresources");
  ASSERT_NE(bw_hr, nullptr);
  EXPECT_STREQ(xml_get_text(bw_hr, "community", ""), "public");
  std::set<std::string> indexes;
  for (const auto& [index, d] : walk_h1("1.3.6.1.2.1.2.2.1.2")) indexes.insert(index);
  EXPECT_EQ(instance_values(bw_hr, "ifid"), indexes);
  // Not this machine: no local candidate.
  EXPECT_FALSE(any_tactic(r, "local"));

  // Ranked scan nodes.
  for (const char* kind : {"memoryscan", "drivespacescan", "bandwidthscan"}) {
    const xml_obj* node = nullptr;
    for (unsigned i = 0; const xml_obj* e = xml_find_child(r, "entry", i) ; ++i)
      if ((node = xml_find_child(e, kind))) break;
    ASSERT_NE(node, nullptr) << kind;
    EXPECT_GE(xml_get_int(node, "successful_tactics", 0, 99, 0), 1) << kind;
  }

  const std::string prefix = "Discovered available Monitor :";
  std::set<std::string> told(o.found.begin(), o.found.end());
  EXPECT_TRUE(told.count(prefix + config_type_name(29)));
  EXPECT_TRUE(told.count(prefix + config_type_name(7)));
  for (const char* kind : {"memoryscan", "drivespacescan", "bandwidthscan"}) EXPECT_TRUE(told.count(kind)) << kind;
  for (const std::string& t : told)
    EXPECT_TRUE(t == prefix + config_type_name(29) || t == prefix + config_type_name(7) || t.rfind(prefix, 0) != 0)
        << t;
}

TEST_F(LanScan, H2AnswersSmtpButNotPing) {
  // h2 ignores every echo: a longer wait for each (4 s by default) finds no more.
  mon_ping_set_wait(200);
  pool_outcome o = run_pool(lan_fixture::h2, {{{"public", 0}}, {}, 1, nullptr});
  mon_ping_set_wait(0);
  ASSERT_TRUE(o.ran);
  const xml_obj* r = o.results.get();
  SCOPED_TRACE(xml_to_string(r, "results", false, 0));
  const xml_obj* smtp = entry_of(r, "TCP", "u25");
  ASSERT_NE(smtp, nullptr);
  EXPECT_STREQ(xml_get_text(smtp, "u25/port", ""), "25");
  EXPECT_EQ(entry_of(r, "PING"), nullptr);
  EXPECT_EQ(entry_of(r, "UDP", "u161"), nullptr);
  EXPECT_EQ(o.community_states["public"], 0);
  EXPECT_EQ(o.options.count("dosnmp"), 0u);
}

TEST_F(LanScan, OwnAddressGetsTheLocalCandidates) {
  // 10.80.1.1 is the bridge's address in the LAN namespace, where the pool runs.
  pool_outcome o = run_pool("10.80.1.1", {{}, {}, 1, ",35,36,37,42,200,"});
  ASSERT_TRUE(o.ran);
  const xml_obj* r = o.results.get();
  SCOPED_TRACE(xml_to_string(r, "results", false, 0));
  const struct {
    const char* type;
    const char* scan;
    const char* name;
  } rows[] = {{"memory", "memoryscan", "u3"}, {"cpu", "cpuscan", "u4"}, {"bandwidth", "bandwidthscan", "u2"},
              {"printer", "printerscan", "u2"}, {"drivespace", "drivespacescan", "u5"}};
  for (const auto& row : rows) {
    const xml_obj* e = entry_of(r, row.type);
    ASSERT_NE(e, nullptr) << row.type;
    const xml_obj* local = xml_find_child(xml_find_child(e, row.scan), row.name);
    ASSERT_NE(local, nullptr) << row.type;
    EXPECT_STREQ(xml_get_text(local, "tactic", ""), "local") << row.type;
    EXPECT_NE(xml_value_text(local, "weight"), nullptr) << row.type;
  }
  // This machine's memory, interfaces and CPUs are listed.
  for (const char* row : {"memory", "bandwidth", "cpu"}) {
    const xml_obj* e = entry_of(r, row);
    ASSERT_NE(e, nullptr) << row;
    bool found = false;
    for (const xml_item* it = e->first; it; it = it->next)
      if (it->is_element()) found = xml_get_int(it->child, "successful_tactics", 0, 99, 0) >= 1;
    EXPECT_TRUE(found) << row;
  }
}

TEST_F(LanScan, SnmpV3UserAnswersWithoutCommunity) {
  // h1's SHA/AES user as a stored SNMPv3 credential.
  auto store = std::make_unique<credstore>();
  const kx_snmp_test::User user{"shaaes", "sha1", "shaaes-auth-phrase", "aes128", "shaaes-priv-phrase"};
  kx_snmp_test::add_v3_credential(store.get(), kV3Credential, user, user.auth_password);
  kx_snmp_test::add_v3_credential(store.get(), kV3Credential + 1, user, "not-the-auth-phrase");
  std::unique_ptr<credstore> previous = credstore_set_current(std::move(store));
  cred_access_set_owner_resolver(kx_snmp_test::store_key_resolver);
  config_ref owner(config_create_object(KX6_ADMIN_TYPEID, kx_snmp_test::kOwner));
  cfg_users().insert(owner.get());

  const std::string id = std::to_string(kV3Credential), bad = std::to_string(kV3Credential + 1);
  // Two usable credentials, one of them with a wrong pass phrase: both are checked, one answers.
  pool_outcome o = run_pool(lan_fixture::h1, {{}, {{bad.c_str(), 1}, {id.c_str(), 1}}, 3, ",29,"});
  pool_outcome wrong = run_pool(lan_fixture::h1, {{}, {{id.c_str(), 0}}, 3, ",29,"});

  cfg_credentials().remove(kV3Credential);
  cfg_credentials().remove(kV3Credential + 1);
  cfg_users().clear();
  cred_access_set_owner_resolver(nullptr);
  credstore_set_current(std::move(previous));

  ASSERT_TRUE(o.ran);
  const xml_obj* snmp = entry_of(o.results.get(), "UDP", "u161");
  ASSERT_NE(snmp, nullptr) << xml_to_string(o.results.get(), "results", false, 0);
  EXPECT_EQ(xml_value_text(snmp, "community"), nullptr);
  EXPECT_EQ(o.options["dosnmp"], "true");
  // A credential that is not usable (state 0) is not tried.
  EXPECT_EQ(entry_of(wrong.results.get(), "UDP", "u161"), nullptr);
}

TEST_F(LanScan, ThreeCommunitiesOnlyTheSecondAnswers) {
  pool_outcome o = run_pool(lan_fixture::h1, {{{"first", 0}, {"public", 0}, {"third", 0}}, {}, 1, ",29,"});
  ASSERT_TRUE(o.ran);
  const xml_obj* snmp = entry_of(o.results.get(), "UDP", "u161");
  ASSERT_NE(snmp, nullptr) << xml_to_string(o.results.get(), "results", false, 0);
  EXPECT_STREQ(xml_get_text(snmp, "community", ""), "public");
  EXPECT_EQ(o.community_states, (std::map<std::string, int32_t>{{"first", 0}, {"public", 1}, {"third", 0}}));
}

TEST_F(LanScan, VersionTwoChecksFindAVersionTwoOnlyCommunity) {
  pool_outcome o = run_pool(lan_fixture::h1, {{{"v2only", 0}}, {}, 2, ",29,"});
  ASSERT_TRUE(o.ran);
  const xml_obj* snmp = entry_of(o.results.get(), "UDP", "u161");
  ASSERT_NE(snmp, nullptr) << xml_to_string(o.results.get(), "results", false, 0);
  EXPECT_STREQ(xml_get_text(snmp, "community", ""), "v2only");
  EXPECT_EQ(o.community_states["v2only"], 1);
}

TEST_F(LanScan, AddMonitorScansOfH1) {
  xml_ptr result(xml_new());
  auto monitor = [](const char* communities) {
    std::string t = std::string("<m><nv><addr>") + lan_fixture::h1 + "</addr><communities>" + communities +
                    "</communities></nv></m>";
    return xml_ptr(xml_parse(t.c_str()));
  };
  xml_ptr cpu = monitor("<community>wrong</community><community>public</community>");
  xml_ptr temperature = monitor("<community>public</community>");
  xml_ptr humidity = monitor("");
  xml_ptr drives = monitor("");
  xml_set_value_at_path(drives.get(), "nv/cred/monitoring", "0");
  xml_add_value_at_path(drives.get(), "nv/cred/monitoring2", "17");
  xml_set_value_at_path(drives.get(), "nv/target", lan_fixture::h1);
  xml_ptr memory(xml_parse("<m><nv><addr>127.0.0.1</addr></nv></m>"));
  kx_test::shared_lan().run_in_lan([&] {
    EXPECT_TRUE(addwiz_scan_cpu(result.get(), cpu.get(), false, true, false));
    EXPECT_TRUE(addwiz_scan_temperature(result.get(), temperature.get(), false));
    EXPECT_TRUE(addwiz_scan_humidity(result.get(), humidity.get(), false));
    EXPECT_TRUE(addwiz_scan_drivespace(result.get(), drives.get(), false, false, false, true));
    EXPECT_TRUE(addwiz_scan_memory(result.get(), memory.get(), true, false, false));
  });
  EXPECT_FALSE(addwiz_scan_fan(nullptr, cpu.get(), false));
  EXPECT_FALSE(addwiz_scan_fan(result.get(), nullptr, false));
  SCOPED_TRACE(xml_to_string(result.get(), "R", false, 0));

  // CPU: the candidates found carry the second community; no local or Windows candidate.
  const xml_obj* cpuscan = xml_find_child(result.get(), "cpuscan");
  ASSERT_NE(cpuscan, nullptr);
  const int found = xml_get_int(cpuscan, "successful_tactics", 0, 99, -1);
  EXPECT_GE(found, 1);
  EXPECT_EQ(xml_find_child(cpuscan, "u4"), nullptr);
  EXPECT_EQ(xml_find_child(cpuscan, "u5"), nullptr);
  int previous = -1, with_instances = 0;
  for (const xml_item* it = cpuscan->first; it; it = it->next) {
    if (!it->is_element()) continue;
    EXPECT_STREQ(xml_get_text(it->child, "community", ""), "public") << it->name;
    EXPECT_TRUE(tactic_candidate_found(it->child)) << it->name;  // failed SNMP candidates are dropped
    const int w = xml_get_int(it->child, "weight", -1, 9999, -1);
    EXPECT_GE(w, previous);
    previous = w;
    ++with_instances;
  }
  EXPECT_EQ(with_instances, found);

  // Temperature: h1 has no sensors, so the node holds the eleven failed candidates of the community.
  const xml_obj* temp = xml_find_child(result.get(), "temperaturescan");
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(xml_count_elements(temp), 11u);
  EXPECT_STREQ(xml_get_text(temp, "successful_tactics", ""), "0");
  for (const xml_item* it = temp->first; it; it = it->next) {
    if (!it->is_element()) continue;
    EXPECT_STREQ(xml_get_text(it->child, "community", ""), "public") << it->name;
    EXPECT_NE(xml_value_text(it->child, "errorcode"), nullptr) << it->name;
  }

  // Humidity without communities: an empty node.
  const xml_obj* hum = xml_find_child(result.get(), "humidityscan");
  ASSERT_NE(hum, nullptr);
  EXPECT_EQ(hum->count, 0u);

  // Drive space: two Windows tries; the id beginning with "0" is not written, the second is.
  EXPECT_STREQ(xml_get_text(drives.get(), "nv/cred/monitoring", ""), "17");
  EXPECT_EQ(xml_lookup(drives.get(), "nv/cred/monitoring2"), nullptr);
  EXPECT_STREQ(xml_get_text(drives.get(), "nv/protocol", ""), "direct");
  const xml_obj* ds = xml_find_child(result.get(), "drivespacescan");
  ASSERT_NE(ds, nullptr);
  EXPECT_STREQ(xml_get_text(ds, "successful_tactics", ""), "0");
  EXPECT_EQ(xml_count_elements(ds), 0u);  // the failed wmi candidate is dropped

  // Memory on this machine, no community, Windows off: the local candidate alone.
  const xml_obj* mem = xml_find_child(result.get(), "memoryscan");
  ASSERT_NE(mem, nullptr);
  ASSERT_EQ(xml_count_elements(mem), 1u);
  EXPECT_STREQ(xml_get_text(xml_find_child(mem, "u3"), "tactic", ""), "local");
}

// Records the result trees of h1 and h2 as entry files hold them (the entries at the top), for
// the recommendation tables of monrec_lan_test.cpp. Run by hand when the LAN's daemons change:
//   test_discovery --gtest_also_run_disabled_tests --gtest_filter='*RecordScanTrees'
TEST_F(LanScan, DISABLED_RecordScanTrees) {
  for (const auto& [host, file] : {std::pair{lan_fixture::h1, "lan_h1_scan.xml"}, std::pair{lan_fixture::h2, "lan_h2_scan.xml"}}) {
    pool_outcome o = run_pool(host, {{{"public", 0}}, {}, 1, nullptr});
    ASSERT_TRUE(o.ran) << host;
    kx_test::write_bytes(std::string(kx_test::test_data()) + "/" + file, xml_to_string(o.results.get(), "scan", false, 1) + "\n");
  }
}
