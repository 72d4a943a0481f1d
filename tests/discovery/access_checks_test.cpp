// The access checks without a network: the Windows option rules against a fake WBEM back end, the
// verified-community shortcut, the port rules, and the kinds that give up without SNMP or WMI.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "clients/wbem_fake.h"
#include "config/type_ids.h"
#include "discovery/tactics/access_checks.h"
#include "discovery/tactics/instance_tactics.h"
#include "discovery/tactics/tactic_pool.h"

namespace {

std::string opt(const tactic_pool& pool, const char* key) {
  const std::string* v = pool.option(key);
  return v ? *v : "(none)";
}

unsigned entries(tactic_pool& pool) {
  kx::critical_section_lock hold(pool.lock);
  return xml_count_elements(pool.results.get(), "entry");
}

}  // namespace

TEST(AccessChecks, WindowsOptionRules) {
  struct row {
    const char* dowmi;  // null: not given
    const char* dorpc;
    bool reachable;
    const char* want_wmi;
    const char* want_rpc;
    int connects;
  } rows[] = {
      {nullptr, nullptr, true, "true", "true", 1},
      {nullptr, nullptr, false, "false", "true", 1},
      {nullptr, "false", true, "true", "true", 1},
      {"true", "false", true, "true", "true", 1},
      {"true", "false", false, "false", "false", 1},
      {"yes", nullptr, false, "yes", "true", 0},  // neither "true" nor "false": no test
      {"false", "false", true, "false", "false", 0},
      {"FALSE", "False", true, "FALSE", "False", 0},
      {"false", nullptr, true, "false", "true", 0},
      {"false", "true", true, "false", "true", 0},
  };
  for (const row& r : rows) {
    kx_test::wbem_fake_state state;
    state.connect_answer = r.reachable ? 0 : int32_t(0x80070005);
    kx_test::wbem_fake_install fake(state);
    tactic_pool_ref pool(tactic_pool::make());
    pool->add_target("192.0.2.9");
    if (r.dowmi) pool->set_option("dowmi", r.dowmi);
    if (r.dorpc) pool->set_option("dorpc", r.dorpc);
    const std::string label = std::string(r.dowmi ? r.dowmi : "-") + "/" + (r.dorpc ? r.dorpc : "-") +
                              (r.reachable ? " reachable" : " unreachable");
    ASSERT_TRUE(tactics_check_windows_access(pool.get(), nullptr)) << label;
    EXPECT_EQ(opt(*pool, "dowmi"), r.want_wmi) << label;
    EXPECT_EQ(opt(*pool, "dorpc"), r.want_rpc) << label;
    EXPECT_EQ(state.connects, r.connects) << label;
    if (r.connects) {
      EXPECT_EQ(state.path, "\\\\192.0.2.9\\ROOT\\CIMV2") << label;
      EXPECT_FALSE(state.had_credentials) << label;  // the service's own account
    }
    EXPECT_EQ(opt(*pool, "dosnmp"), "(none)") << label;  // no community: no SNMP check
    EXPECT_EQ(entries(*pool), 0u) << label;
  }
  EXPECT_FALSE(tactics_check_windows_access(nullptr, nullptr));
}

TEST(AccessChecks, WithoutWmiDowmiEndsFalse) {
  tactic_pool_ref pool(tactic_pool::make());
  pool->add_target("192.0.2.9");
  ASSERT_TRUE(tactics_check_windows_access(pool.get(), nullptr));
  EXPECT_EQ(opt(*pool, "dowmi"), "false");
  EXPECT_EQ(opt(*pool, "dorpc"), "true");
  EXPECT_FALSE(wmi_access_check("192.0.2.9", 30, 0));
}

TEST(AccessChecks, CredentialsThatCannotBeOpenedAreEachTriedAndFail) {
  kx_test::wbem_fake_state state;
  kx_test::wbem_fake_install fake(state);
  tactic_pool_ref pool(tactic_pool::make());
  pool->add_target("192.0.2.9");
  pool->add_credential("41", 0);
  pool->add_credential("42", 1);
  ASSERT_TRUE(tactics_check_windows_access(pool.get(), nullptr));
  // No credential store here: every open fails before a connection is tried, and the service's
  // own account is not tried instead.
  EXPECT_EQ(state.connects, 0);
  EXPECT_EQ(opt(*pool, "dowmi"), "false");
  EXPECT_EQ(pool->find_credential(0, TACTIC_QUERY_ALL)->state, 0);
}

TEST(AccessChecks, WmiTimeoutFollowsTheDeadline) {
  const std::pair<uint32_t, uint32_t> rows[] = {{300000, 30}, {10000, 11}, {3000, 4}, {0, 1}, {29999, 30}, {1000000, 30}};
  for (auto [deadline, seconds] : rows) EXPECT_EQ(tactics_wmi_timeout(deadline), seconds) << deadline;
}

TEST(AccessChecks, VerifiedCommunityIsReportedWithoutARequest) {
  tactic_pool_ref pool(tactic_pool::make());
  pool->add_target("192.0.2.9");  // nothing answers there: a request would fail
  pool->add_community("wrong", 0);
  pool->add_community("Trusted", 1);
  pool->set_option("dowmi", "false");
  pool->set_option("dorpc", "false");
  ASSERT_TRUE(tactics_check_windows_access(pool.get(), nullptr));
  EXPECT_EQ(opt(*pool, "dosnmp"), "true");
  kx::critical_section_lock hold(pool->lock);
  const xml_obj* entry = xml_find_child(pool->results.get(), "entry");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(xml_get_text(entry, "type", ""), "UDP");
  EXPECT_STREQ(xml_get_text(entry, "community", ""), "Trusted");
  EXPECT_STREQ(xml_get_text(entry, "u161/port", ""), "161");
  EXPECT_EQ(pool->find_community(0, TACTIC_QUERY_ALL)->state, 0);
}

TEST(AccessChecks, NoEntryWithoutUsableWaysIn) {
  struct row {
    uint16_t version;
    const char* v3_state0;  // an SNMPv3 credential in state 0, or null
    const char* filter;
  } rows[] = {{2, nullptr, nullptr}, {3, "70", nullptr}, {3, nullptr, nullptr}};
  for (const row& r : rows) {
    tactic_pool_ref pool(tactic_pool::make());
    pool->add_target("192.0.2.9");
    pool->snmp_version = r.version;
    if (r.v3_state0) pool->add_snmpv3_credential(r.v3_state0, 0);
    pool->set_option("dowmi", "false");
    pool->set_option("dorpc", "false");
    ASSERT_TRUE(tactics_check_windows_access(pool.get(), nullptr));
    EXPECT_EQ(opt(*pool, "dosnmp"), "(none)") << r.version;
    EXPECT_EQ(entries(*pool), 0u) << r.version;
  }
  // A filter without type 29 drops the entry; the community is still verified.
  tactic_pool_ref pool(tactic_pool::make());
  pool->add_target("192.0.2.9");
  pool->add_community("public", 1);
  pool->type_filter = ",16,";
  pool->set_option("dowmi", "false");
  pool->set_option("dorpc", "false");
  ASSERT_TRUE(tactics_check_windows_access(pool.get(), nullptr));
  EXPECT_EQ(opt(*pool, "dosnmp"), "true");
  EXPECT_EQ(entries(*pool), 0u);
}

TEST(PortRules, WellKnownPorts) {
  const std::pair<uint32_t, int32_t> rows[] = {
      {19, 12}, {21, 4},  {23, 31},  {107, 31}, {25, 28},  {43, 32},   {53, 1},   {70, 5},  {79, 3},
      {80, 7},  {8080, 7}, {88, 10}, {110, 17}, {119, 13}, {123, 15},  {143, 8},  {161, 29}, {389, 0},
      {443, 27}, {444, 30}, {1352, 14}, {1812, 25}, {4321, 26}, {6667, 9}, {22, -1}, {0, -1}, {9100, -1},
  };
  for (auto [port, type] : rows) EXPECT_EQ(monitor_type_for_port(port), type) << port;
}

TEST(PortRules, ProbeResultAndFoundText) {
  tactic_pool_ref pool(tactic_pool::make());
  std::vector<std::string> told;
  pool->found = [&](const char* name, const xml_obj*) { told.emplace_back(name); };
  monitor_result_buffer failed, passed;
  failed.set_outcome(false, 10060);
  passed.set_outcome(true, 0);
  xml_ptr snmp(xml_parse("<t><nv><port>161</port></nv></t>"));
  xml_ptr odd(xml_parse("<t><nv><port>9100</port></nv></t>"));
  xml_ptr bare(xml_new());

  EXPECT_EQ(port_probe_result(*pool, failed, snmp.get()), nullptr);
  EXPECT_TRUE(told.empty());
  xml_ptr r = port_probe_result(*pool, passed, snmp.get());
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(xml_get_text(r.get(), "port", "?"), "161");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::string("Discovered available Monitor :") + config_type_name(29));
  EXPECT_EQ(told[0], "Discovered available Monitor :snmp");

  r = port_probe_result(*pool, passed, odd.get());
  ASSERT_NE(r, nullptr);
  r = port_probe_result(*pool, passed, bare.get());
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(xml_get_text(r.get(), "port", "?"), "");
  EXPECT_EQ(told.size(), 1u);  // no display name, no call
}

TEST(InstanceTactics, KindsThatGiveUpWithoutAWayIn) {
  tactic_pool_ref pool(tactic_pool::make());
  pool->add_target("192.0.2.9");
  std::vector<std::string> told;
  pool->found = [&](const char* name, const xml_obj*) { told.emplace_back(name); };
  pool->set_option("dowmi", "false");
  xml_ptr counters(xml_parse("<t><typeid>209</typeid></t>"));
  EXPECT_FALSE(tactic_scan_windows_counters(*pool, counters.get()));
  EXPECT_FALSE(tactic_scan_sqlserver(*pool, counters.get()));
  EXPECT_EQ(entries(*pool), 0u);
  pool->set_option("dowmi", "true");
  xml_ptr other(xml_parse("<t><typeid>36</typeid></t>"));
  EXPECT_FALSE(tactic_scan_windows_counters(*pool, other.get()));
  EXPECT_FALSE(tactic_scan_cpu(*pool, nullptr));
  EXPECT_EQ(entries(*pool), 0u);

  // Temperature, humidity and fan without a usable community: one empty entry each.
  xml_ptr t(xml_parse("<t><typeid>39</typeid><nv><addr>192.0.2.9</addr></nv></t>"));
  EXPECT_TRUE(tactic_scan_temperature(*pool, t.get()));
  EXPECT_TRUE(tactic_scan_humidity(*pool, t.get()));
  EXPECT_TRUE(tactic_scan_fan(*pool, t.get()));
  kx::critical_section_lock hold(pool->lock);
  ASSERT_EQ(xml_count_elements(pool->results.get(), "entry"), 3u);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(xml_find_child(pool->results.get(), "entry", i)->count, 0u);
  EXPECT_TRUE(told.empty());
}

namespace {

// Accepts only the logon user "bob"; remembers every user it was asked with ("" for none).
class picky_locator : public platform::wbem_locator {
 public:
  explicit picky_locator(std::vector<std::string>& users) : users_(users) {}
  int32_t connect_server(std::string_view, const std::u16string* user, const std::u16string*, int32_t,
                         std::unique_ptr<platform::wbem_services>& out) override {
    const std::string u = user ? std::string(user->begin(), user->end()) : "";
    users_.push_back(u);
    if (u != "bob" && u != "") return int32_t(0x80070005);
    out = std::make_unique<kx_test::wbem_fake_services>(state_);
    return 0;
  }

 private:
  std::vector<std::string>& users_;
  kx_test::wbem_fake_state state_;
};

constexpr uint64_t kKey = 0x7117;
int owner_key(uint64_t, uint64_t* key) {
  *key = kKey;
  return 0;
}

}  // namespace

TEST(AccessChecks, FirstCredentialThatReachesWmiIsVerified) {
  auto store = std::make_unique<credstore>();
  auto add = [&](uint64_t id, uint64_t kinds, const char* user) {
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(store.get(), &e, id, 77, kinds), 0);
    credstore_set_secret(e, 0, user, uint32_t(std::strlen(user)), kKey, nullptr);
    credstore_set_secret(e, 1, "pw", 2, kKey, nullptr);
  };
  add(41, 2, "alice");
  add(42, 2, "bob");
  add(43, 2, "carol");
  add(44, 4, "dave");  // logged on and impersonated: no identity of its own on the connection
  add(45, 8, "eve");   // released for running programs only
  std::unique_ptr<credstore> previous = credstore_set_current(std::move(store));
  cred_access_set_owner_resolver(owner_key);
  std::vector<std::string> users;
  platform::set_wbem_locator_factory([&users](std::unique_ptr<platform::wbem_locator>& out) {
    out = std::make_unique<picky_locator>(users);
    return 0;
  });

  tactic_pool_ref pool(tactic_pool::make());
  pool->add_target("192.0.2.9");
  pool->set_option("dorpc", "false");
  for (const char* id : {"41", "42", "43"}) pool->add_credential(id, 0);
  ASSERT_TRUE(tactics_check_windows_access(pool.get(), nullptr));
  EXPECT_EQ(users, (std::vector<std::string>{"alice", "bob"}));  // stops at the first that passes
  EXPECT_EQ(opt(*pool, "dowmi"), "true");
  EXPECT_EQ(opt(*pool, "dorpc"), "true");
  EXPECT_EQ(pool->find_credential(0, TACTIC_QUERY_ALL)->state, 0);
  EXPECT_EQ(pool->find_credential(1, TACTIC_QUERY_ALL)->state, 1);
  EXPECT_EQ(pool->find_credential(2, TACTIC_QUERY_ALL)->state, 0);

  users.clear();
  EXPECT_TRUE(wmi_access_check("h", 5, 44));
  EXPECT_EQ(users, (std::vector<std::string>{""}));
  users.clear();
  EXPECT_FALSE(wmi_access_check("h", 5, 45));
  EXPECT_TRUE(users.empty());
  // A budget spent before the connection: no connection at all.
  EXPECT_FALSE(wmi_access_check("h", 0, 42));
  EXPECT_FALSE(wmi_access_check("h", 0, 0));
  EXPECT_TRUE(users.empty());

  platform::set_wbem_locator_factory(nullptr);
  cred_access_set_owner_resolver(nullptr);
  credstore_set_current(std::move(previous));
}

namespace {

struct wmi_call {
  std::string host;
  uint32_t timeout;
  int64_t id;
};
std::vector<wmi_call> g_calls;
int64_t g_passing_id = -1;

bool recording_check(const char* host, uint32_t timeout_s, int64_t id) {
  g_calls.push_back({host, timeout_s, id});
  return id == g_passing_id;
}

}  // namespace

TEST(AccessChecks, EachWmiTestGetsItsShareOfTheDeadline) {
  tactics_set_wmi_check(recording_check);
  const struct {
    uint32_t deadline;
    uint32_t seconds;
  } rows[] = {{300000, 30}, {10000, 11}, {3000, 4}};
  for (const auto& r : rows) {
    g_calls.clear();
    g_passing_id = 0;  // the service's own account passes
    tactic_pool_ref pool(tactic_pool::make());
    pool->add_target("h5.example");
    pool->deadline_ms = r.deadline;
    ASSERT_TRUE(tactics_check_windows_access(pool.get(), nullptr));
    ASSERT_EQ(g_calls.size(), 1u) << r.deadline;
    EXPECT_EQ(g_calls[0].timeout, r.seconds) << r.deadline;
    EXPECT_EQ(g_calls[0].host, "h5.example");
    EXPECT_EQ(g_calls[0].id, 0);
    EXPECT_EQ(opt(*pool, "dowmi"), "true");
  }
  // Credentials in any state are tried in list order until one passes; all of them when none does.
  g_calls.clear();
  g_passing_id = 12;
  tactic_pool_ref pool(tactic_pool::make());
  pool->add_target("h5.example");
  pool->add_credential("11", 0);
  pool->add_credential("12", 0);
  pool->add_credential("13", 1);
  ASSERT_TRUE(tactics_check_windows_access(pool.get(), nullptr));
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].id, 11);
  EXPECT_EQ(g_calls[1].id, 12);
  EXPECT_EQ(pool->find_credential(1, TACTIC_QUERY_ALL)->state, 1);
  g_calls.clear();
  g_passing_id = 99;
  tactic_pool_ref none(tactic_pool::make());
  none->add_target("h5.example");
  none->add_credential("11", 0);
  none->add_credential("12", 0);
  ASSERT_TRUE(tactics_check_windows_access(none.get(), nullptr));
  EXPECT_EQ(g_calls.size(), 2u);  // no try with the service's account after them
  EXPECT_EQ(opt(*none, "dowmi"), "false");
  tactics_set_wmi_check(nullptr);
}

TEST(InstanceTactics, ServicesOfThisMachineThroughItsServiceManager) {
  tactic_pool_ref pool(tactic_pool::make());
  pool->add_target("127.0.0.1");
  pool->set_option("dorpc", "true");
  pool->set_option("dowmi", "false");
  std::vector<std::string> told;
  pool->found = [&](const char* name, const xml_obj*) { told.emplace_back(name); };
  xml_ptr tree(xml_parse("<t><typeid>206</typeid><nv><port>161</port><addr>127.0.0.1</addr>"
                         "<target>127.0.0.1</target><snmpver>1</snmpver><protocol>snmp</protocol></nv></t>"));
  ASSERT_TRUE(tactic_scan_services(*pool, tree.get()));
  kx::critical_section_lock hold(pool->lock);
  const xml_obj* entry = xml_find_child(pool->results.get(), "entry");
  ASSERT_NE(entry, nullptr);
  SCOPED_TRACE(xml_to_string(entry, "entry", false, 0));
  EXPECT_STREQ(xml_get_text(entry, "type", ""), "services");
  const xml_obj* set = xml_find_child(xml_find_child(entry, "services"), "set");
  ASSERT_NE(set, nullptr);
  const xml_obj* rpc = xml_find_child(set, "u0");
  ASSERT_NE(rpc, nullptr);
  EXPECT_STREQ(xml_get_text(rpc, "tactic", ""), "rpc");
  // The listing answered (a machine without a service manager lists no service: then the kept
  // candidate is ranked as untried).
  EXPECT_NE(xml_find_child(rpc, "instances"), nullptr);
  const bool listed = tactic_candidate_found(rpc);
  EXPECT_EQ(xml_value_text(rpc, "cred"), nullptr);  // no usable credential
  EXPECT_EQ(xml_find_child(set, "u1"), nullptr);    // "dowmi" off
  EXPECT_EQ(xml_find_child(set, "u2"), nullptr);    // "dosnmp" not on
  EXPECT_STREQ(xml_get_text(set, "successful_tactics", ""), listed ? "1" : "0");
  EXPECT_STREQ(xml_get_text(rpc, "errorcode", ""), listed ? "" : "999");
  EXPECT_EQ(told, listed ? std::vector<std::string>{"services"} : std::vector<std::string>{});
}
