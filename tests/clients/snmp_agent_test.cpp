// SNMP queries and walks against Debian's snmpd on loopback, compared with what net-snmp's own
// snmpget and snmpwalk print for the same objects.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "clients/snmp_query.h"
#include "clients/snmp_syscontact.h"
#include "harness/daemon_fixture.h"

namespace {

using lines = std::vector<std::pair<std::string, std::string>>;  // OID (no leading dot), value text

constexpr const char* k_sys_descr = "1.3.6.1.2.1.1.1.0";
constexpr const char* k_sys_object_id = "1.3.6.1.2.1.1.2.0";
constexpr const char* k_sys_up_time = "1.3.6.1.2.1.1.3.0";
constexpr const char* k_if_speed_1 = "1.3.6.1.2.1.2.2.1.5.1";       // Gauge32
constexpr const char* k_if_in_octets_1 = "1.3.6.1.2.1.2.2.1.10.1";  // Counter32
constexpr const char* k_ip_ad_ent_addr = "1.3.6.1.2.1.4.20.1.1.127.0.0.1";

const uint32_t k_fast[] = {300, 300, 0};

// The value as `snmpget -On -Oe -Ot` prints it, without a MIB.
std::string net_snmp_text(const snmp_value_slot& s) {
  const typed_value& v = s.value;
  char b[64];
  switch (s.tag) {
    case 2: return "INTEGER: " + std::to_string(typed_value_int(&v));
    case 4: {
      if (v.length == 0) return "\"\"";
      bool printable = true;
      for (uint32_t i = 0; i < v.length; ++i)
        printable = printable && (isprint(uint8_t(v.v.str[i])) || isspace(uint8_t(v.v.str[i])));
      if (printable) return "STRING: \"" + std::string(v.v.str, v.length) + "\"";
      std::string out = "Hex-STRING:";
      for (uint32_t i = 0; i < v.length; ++i) {
        std::snprintf(b, sizeof b, " %02X", uint8_t(v.v.str[i]));
        out += b;
      }
      return out;
    }
    case 6: return "OID: ." + std::string(v.v.str, v.length);
    case 0x40:
      std::snprintf(b, sizeof b, "IpAddress: %u.%u.%u.%u", v.v.u32 >> 24, (v.v.u32 >> 16) & 255, (v.v.u32 >> 8) & 255,
                    v.v.u32 & 255);
      return b;
    case 0x41: return "Counter32: " + std::to_string(v.v.u32);
    case 0x42: return "Gauge32: " + std::to_string(v.v.u32);
    case 0x43: return std::to_string(v.v.u32);
    case 0x46: return "Counter64: " + std::to_string(uint64_t(v.v.i64));
    default: return "?";
  }
}

lines parse(const std::string& out) {
  lines result;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find(" = ");
    if (line.empty() || line[0] != '.' || eq == std::string::npos) {
      if (!result.empty() && !line.empty()) result.back().second += " " + line;
      continue;
    }
    result.emplace_back(line.substr(1, eq - 1), line.substr(eq + 3));
  }
  for (auto& [oid, text] : result)
    while (!text.empty() && text.back() == ' ') text.pop_back();
  return result;
}

// Counters and clocks move between the reference runs: a value between the two is right.
bool between(const std::string& ours, const std::string& before, const std::string& after) {
  if (ours == before || ours == after) return true;
  auto split = [](const std::string& t, std::string& head, unsigned long long& n) {
    size_t sp = t.rfind(' ');
    head = sp == std::string::npos ? "" : t.substr(0, sp);
    std::string num = sp == std::string::npos ? t : t.substr(sp + 1);
    if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos) return false;
    n = std::stoull(num);
    return true;
  };
  std::string h0, h1, h2;
  unsigned long long n0, n1, n2;
  return split(ours, h0, n0) && split(before, h1, n1) && split(after, h2, n2) && h0 == h1 && h1 == h2 && n1 <= n0 &&
         n0 <= n2;
}

lines entries(const snmp_request* r) {
  lines out;
  for (int32_t i = 0; i < snmp_request_count(r); ++i) {
    const auto* s = static_cast<const snmp_value_slot*>(named_table_record(&r->oids, i));
    out.emplace_back(s->oid ? s->oid : "(unanswered)", net_snmp_text(*s));
  }
  return out;
}

class snmpd_test : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("snmpd") || !kx_test::have_program("snmpget"))
      GTEST_SKIP() << "snmpd or snmp not installed (scripts/setup.sh)";
    std::string conf = "rocommunity public 127.0.0.1\nsysdescr kx test agent\nsyscontact ops\nsyslocation lab\n"
                       "[snmp] persistentDir " + dir() + "/persist\n";
    std::string path = write_file("snmpd.conf", conf);
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = kx_test::free_port();
      std::string h = host();
      auto ready = [h] {
        int st = -1;
        kx_test::run_capture({"snmpget", "-m", "", "-v2c", "-c", "public", "-t", "0.3", "-r", "0", h, k_sys_descr}, &st);
        return st == 0;
      };
      if (start({"snmpd", "-f", "-Lo", "-C", "-c", path, "-m", "", "-M", dir() + "/nomibs", "udp:" + h}, ready)) return;
    }
    FAIL() << "snmpd did not start: " << log();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  lines tool(const char* program, const char* version, const std::vector<std::string>& oids) {
    std::vector<std::string> argv = {program, "-m", "", version, "-c", "public", "-On", "-Oe", "-Ot", host()};
    argv.insert(argv.end(), oids.begin(), oids.end());
    return parse(kx_test::run_capture(argv));
  }

  // Walks each subtree with our walk and compares with snmpwalk runs before and after it.
  void expect_walk_matches(uint32_t version, const std::vector<std::string>& subtrees) {
    const char* v = version == 0 ? "-v1" : "-v2c";
    std::vector<lines> before, after;
    for (const auto& s : subtrees) before.push_back(tool("snmpwalk", v, {s}));
    auto r = snmp_request_new();
    r->version = version;
    for (const auto& s : subtrees) ASSERT_GE(snmp_request_add_oid(r.get(), s.c_str()), 0);
    ASSERT_EQ(snmp_walk_udp(host().c_str(), r.get(), k_fast), 0);
    for (const auto& s : subtrees) after.push_back(tool("snmpwalk", v, {s}));
    // Subtrees are walked side by side: one entry of each unfinished subtree per pass.
    lines want_before, want_after;
    for (size_t row = 0;; ++row) {
      bool any = false;
      for (size_t t = 0; t < subtrees.size(); ++t) {
        if (row < before[t].size()) {
          want_before.push_back(before[t][row]);
          want_after.push_back(row < after[t].size() ? after[t][row] : before[t][row]);
          any = true;
        }
      }
      if (!any) break;
    }
    lines got = entries(r.get());
    ASSERT_EQ(got.size(), want_before.size());
    ASSERT_FALSE(got.empty());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, want_before[i].first) << i;
      EXPECT_TRUE(between(got[i].second, want_before[i].second, want_after[i].second))
          << got[i].first << ": " << got[i].second << " vs " << want_before[i].second;
    }
  }

  uint16_t port_ = 0;
};

TEST_F(snmpd_test, query_fills_slots_with_the_types_and_values_snmpget_prints) {
  const std::vector<std::string> oids = {k_sys_descr, k_sys_up_time, k_sys_object_id, k_if_in_octets_1, k_if_speed_1,
                                         k_ip_ad_ent_addr};
  struct {
    const char* oid;
    uint8_t tag;
    uint32_t type;
  } want[] = {{k_sys_descr, 4, tv_string},      {k_sys_up_time, 0x43, tv_uint32}, {k_sys_object_id, 6, tv_string},
              {k_if_in_octets_1, 0x41, tv_uint32}, {k_if_speed_1, 0x42, tv_uint32},  {k_ip_ad_ent_addr, 0x40, tv_uint32}};
  for (uint32_t version : {0u, 1u}) {
    const char* v = version == 0 ? "-v1" : "-v2c";
    lines before = tool("snmpget", v, oids);
    auto r = snmp_request_new();
    r->version = version;
    for (const auto& o : oids) ASSERT_GE(snmp_request_add_oid(r.get(), o.c_str()), 0);
    ASSERT_EQ(snmp_query_udp(host().c_str(), r.get(), k_fast), 0) << v;
    EXPECT_EQ(r->request_id, 7001);
    lines after = tool("snmpget", v, oids);
    ASSERT_EQ(before.size(), oids.size());
    ASSERT_EQ(after.size(), oids.size());
    lines got = entries(r.get());
    ASSERT_EQ(got.size(), oids.size());
    for (size_t i = 0; i < oids.size(); ++i) {
      const snmp_value_slot* s = snmp_request_slot(r.get(), int32_t(i));
      EXPECT_STREQ(snmp_request_oid(r.get(), int32_t(i)), want[i].oid);
      EXPECT_STREQ(s->oid, want[i].oid);
      EXPECT_EQ(s->tag, want[i].tag) << want[i].oid;
      EXPECT_EQ(s->value.type, want[i].type) << want[i].oid;
      EXPECT_TRUE(between(got[i].second, before[i].second, after[i].second))
          << v << " " << oids[i] << ": " << got[i].second << " vs " << before[i].second;
    }
    EXPECT_STREQ(snmp_request_slot(r.get(), 0)->value.v.str, "kx test agent");
    EXPECT_EQ(snmp_request_slot(r.get(), 5)->value.v.u32, 0x7F000001u);
  }
}

TEST_F(snmpd_test, walks_give_what_snmpwalk_gives) {
  expect_walk_matches(1, {"1.3.6.1.2.1.1"});
  expect_walk_matches(1, {"1.3.6.1.2.1.2.2"});
  expect_walk_matches(1, {"1.3.6.1.2.1.2.2.1.2", "1.3.6.1.2.1.2.2.1.3"});
  expect_walk_matches(0, {"1.3.6.1.2.1.1"});
  expect_walk_matches(0, {"1.3.6.1.2.1.2.2.1.2", "1.3.6.1.2.1.2.2.1.5"});
}

TEST_F(snmpd_test, a_subtree_the_agent_lacks_leaves_no_entry) {
  for (uint32_t version : {0u, 1u}) {
    auto r = snmp_request_new();
    r->version = version;
    ASSERT_GE(snmp_request_add_oid(r.get(), "1.3.6.1.2.1.1.99"), 0);   // next object lies outside
    ASSERT_GE(snmp_request_add_oid(r.get(), "1.3.6.1.9999.1"), 0);     // past the agent's last object
    EXPECT_EQ(snmp_walk_udp(host().c_str(), r.get(), k_fast), 0) << version;
    EXPECT_EQ(snmp_request_count(r.get()), 0) << version;
  }
}

TEST_F(snmpd_test, missing_objects_by_version) {
  // SNMPv1: noSuchName for the whole request.
  auto v1 = snmp_request_new();
  ASSERT_GE(snmp_request_add_oid(v1.get(), k_sys_descr), 0);
  ASSERT_GE(snmp_request_add_oid(v1.get(), "1.3.6.1.2.1.1.9.9.9"), 0);
  EXPECT_EQ(snmp_query_udp(host().c_str(), v1.get(), k_fast), 5);
  EXPECT_EQ(snmp_request_slot(v1.get(), 0)->oid, nullptr);

  // SNMPv2c: noSuchObject and noSuchInstance give answered "not set" slots; the rest is filled.
  auto v2 = snmp_request_new();
  v2->version = 1;
  ASSERT_GE(snmp_request_add_oid(v2.get(), "1.3.6.1.2.1.1.9.9.9"), 0);
  ASSERT_GE(snmp_request_add_oid(v2.get(), "1.3.6.1.2.1.1.1.5"), 0);
  ASSERT_GE(snmp_request_add_oid(v2.get(), k_sys_descr), 0);
  ASSERT_EQ(snmp_query_udp(host().c_str(), v2.get(), k_fast), 0);
  EXPECT_EQ(snmp_request_slot(v2.get(), 0)->tag, 0x80);
  EXPECT_EQ(snmp_request_slot(v2.get(), 0)->value.type, uint32_t(tv_notset));
  EXPECT_STREQ(snmp_request_slot(v2.get(), 0)->oid, "1.3.6.1.2.1.1.9.9.9");
  EXPECT_EQ(snmp_request_slot(v2.get(), 1)->tag, 0x81);
  EXPECT_EQ(snmp_request_slot(v2.get(), 1)->value.type, uint32_t(tv_notset));
  EXPECT_EQ(snmp_request_slot(v2.get(), 2)->value.type, uint32_t(tv_string));
}

TEST_F(snmpd_test, a_wrong_community_gets_no_answer) {
  auto r = snmp_request_new();
  r->version = 1;
  r->community = "wrong";
  ASSERT_GE(snmp_request_add_oid(r.get(), k_sys_descr), 0);
  const uint32_t schedule[] = {100, 100, 100, 0};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(snmp_query_udp(host().c_str(), r.get(), schedule), 4);
  // Short of the default schedule's 24.5 s: the given one is followed.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(snmp_request_slot(r.get(), 0)->oid, nullptr);
}

}  // namespace

TEST_F(snmpd_test, SysContactOrNullForAWrongCommunity) {
  sz_ptr contact = snmp_get_syscontact(host().c_str(), "public", k_fast);
  ASSERT_TRUE(contact);
  EXPECT_STREQ(contact.get(), "ops");
  EXPECT_STREQ(snmp_get_syscontact(host().c_str(), nullptr, k_fast).get(), "ops");  // the default community
  EXPECT_FALSE(snmp_get_syscontact(host().c_str(), "wrong", k_fast));
  EXPECT_FALSE(snmp_get_syscontact(nullptr, "public", k_fast));
}
