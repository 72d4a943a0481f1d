// The SNMP probes (types 29 and 24) and SNMPv3 queries through the SNMP control library, against
// Debian's snmpd on loopback, compared with what snmpget and snmpwalk print.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/strutil.h"
#include "clients/mibdb.h"
#include "clients/snmp_query.h"
#include "clients/snmp_v3_control.h"
#include "monitors/snmp_probe.h"
#include "snmp_agent_fixture.h"
#include "harness/test_paths.h"

namespace {

using namespace kx_snmp_test;

// A value without a text form becomes an empty string, so comparisons need no null check.
std::string slot_text(const snmp_value_slot* s) {
  sz_ptr t = variant_to_text(&s->value, true, true);
  return t ? t.get() : "";
}

// "OID value" of snmpget/snmpwalk -Oq: the value with string quotes removed.
std::string tool_value(const std::string& line) {
  // Cuts at the first space, which an OID cannot contain, so spaces inside the value survive. A
  // line without a space is taken whole, because npos + 1 wraps to 0.
  std::string v = line.substr(line.find(' ') + 1);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
  std::string out;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    // Drops the backslash and keeps the character after it: "Rack \"7\"" in the tool's output
    // becomes Rack "7". The bound keeps a backslash right before the closing quote from pulling
    // that quote into the result.
    if (v[i] == '\\' && i + 2 < v.size()) ++i;
    out += v[i];
  }
  return out;
}
// -On prints a leading dot, while the library's OIDs have none.
std::string tool_oid(const std::string& line) {
  std::string o = line.substr(0, line.find(' '));
  return o[0] == '.' ? o.substr(1) : o;
}

// Version 2 stands for SNMPv3 in a request. Methods are numbered 0 for MD5 or DES, 1 for SHA-1 or
// AES-128 and 2 for none; any other spelling also ends as 2. The passwords are set even for
// "none".
void set_user(snmp_request* r, const User& u, const char* auth_password = nullptr) {
  r->version = 2;
  r->v3.set_user(u.name);
  r->v3.auth_method = std::strcmp(u.auth, "md5") == 0 ? 0 : std::strcmp(u.auth, "sha1") == 0 ? 1 : 2;
  r->v3.priv_method = std::strcmp(u.priv, "des56") == 0 ? 0 : std::strcmp(u.priv, "aes128") == 0 ? 1 : 2;
  r->v3.set_auth_key(auth_password ? auth_password : u.auth_password);
  r->v3.set_priv_key(u.priv_password);
}

class SnmpV3Control : public snmp_agent {
 protected:
  void SetUp() override {
    snmp_agent::SetUp();
    // Comes after the base SetUp, so the agent and the credential store are in place first.
    snmp_v3_install();
  }
};

// For every security level, the same objects are read twice, once by the library and once by the
// command line tools, and the two results are compared.
TEST_F(SnmpV3Control, query_and_walk_give_what_the_net_snmp_tools_print) {
  const std::vector<std::string> oids = {"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.6.0", kValueOid};
  for (const User& u : kUsers) {
    auto r = snmp_request_new();
    set_user(r.get(), u);
    // Slots follow the order of adding, so slot i answers oids[i] below.
    for (const auto& o : oids) ASSERT_GE(snmp_request_add_oid(r.get(), o.c_str()), 0);
    ASSERT_EQ(snmp_query_udp(host().c_str(), r.get()), 0) << u.name;
    for (size_t i = 0; i < oids.size(); ++i) {
      auto expected = v3_tool("snmpget", u, oids[i]);
      // Fatal, because expected[0] is read further down.
      ASSERT_EQ(expected.size(), 1u) << u.name;
      const snmp_value_slot* s = snmp_request_slot(r.get(), int32_t(i));
      // The slot's oid stays null until an answer fills it, so it is checked before the string
      // comparison.
      ASSERT_TRUE(s->oid) << u.name;
      EXPECT_STREQ(s->oid, oids[i].c_str());
      EXPECT_EQ(slot_text(s), tool_value(expected[0])) << u.name << " " << oids[i];
    }
    // Slot 2 is kValueOid with the value 5, and an INTEGER gets the narrowest type that holds it.
    EXPECT_EQ(snmp_request_slot(r.get(), 2)->value.type, uint32_t(tv_int8));

    auto w = snmp_request_new();
    set_user(w.get(), u);
    // The request starts with the subtree's root alone; after the walk its slots are the objects
    // found.
    snmp_request_add_oid(w.get(), "1.3.6.1.2.1.1");
    ASSERT_EQ(snmp_walk_udp(host().c_str(), w.get()), 0) << u.name;
    auto walked = v3_tool("snmpwalk", u, "1.3.6.1.2.1.1");
    // Equal counts are required before the loop indexes walked with the slot number.
    ASSERT_EQ(size_t(snmp_request_count(w.get())), walked.size()) << u.name;
    for (int32_t i = 0; i < snmp_request_count(w.get()); ++i) {
      EXPECT_EQ(snmp_request_oid(w.get(), i), tool_oid(walked[size_t(i)])) << u.name;
      const snmp_value_slot* s = snmp_request_slot(w.get(), i);
      // Only octet strings are compared by value. The uptime moves on between the two walks, and
      // the tools print time ticks in their own format.
      if (s->tag == 4) {
        EXPECT_EQ(slot_text(s), tool_value(walked[size_t(i)])) << u.name;
      }
    }
  }
}

// A wrong password and an unknown user end with the same code, so a caller cannot tell them apart
// by it.
TEST_F(SnmpV3Control, wrong_password_and_unknown_user_give_14) {
  auto r = snmp_request_new();
  set_user(r.get(), kUsers[3], "not-the-password");
  snmp_request_add_oid(r.get(), "1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(snmp_query_udp(host().c_str(), r.get()), 14);
  // A refused query leaves the slot without an oid, so no stale or partial value can be read.
  EXPECT_FALSE(snmp_request_slot(r.get(), 0)->oid);

  auto n = snmp_request_new();
  // A copy of a valid user with only the name changed, so the name alone causes the refusal.
  User stranger = kUsers[0];
  stranger.name = "stranger";
  set_user(n.get(), stranger);
  snmp_request_add_oid(n.get(), "1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(snmp_query_udp(host().c_str(), n.get()), 14);
}

// RFC 3414 A.2 key localisation by Python's hashlib, independent of the library's own.
std::string localised_key(const char* hash, const char* password) {
  // The password is repeated to 1048576 bytes and hashed, then that digest is hashed again around
  // the engine id. For the 11 bytes of "md5des-auth" this makes 95326 copies, 1048586 bytes, cut
  // to length.
  const std::string code =
      "import hashlib,sys\n"
      "h=sys.argv[1];p=sys.argv[2].encode();e=bytes.fromhex(sys.argv[3])\n"
      "s=(p*(1048576//len(p)+1))[:1048576]\n"
      "k=hashlib.new(h,s).digest()\n"
      "print(hashlib.new(h,k+e+k).hexdigest())\n";
  // Uses the engine id the agent is configured with; a key localised for another id would not
  // match.
  std::string out = kx_test::run_capture({"/usr/bin/python3", "-c", code, hash, password, kEngineId});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The two users cover MD5 with DES and SHA-1 with AES, so keys of 32 and 40 hex digits are both
// tried.
TEST_F(SnmpV3Control, localised_keys_given_as_keys) {
  for (const User* u : {&kUsers[0], &kUsers[3]}) {
    // The authentication hash localises the privacy key as well, as RFC 3414 has it, so one name
    // serves both calls.
    const char* hash = std::strcmp(u->auth, "md5") == 0 ? "md5" : "sha1";
    auto r = snmp_request_new();
    set_user(r.get(), *u);
    // Replaces the passwords set_user() has just stored; the two flags then make the library take
    // the text as finished keys.
    r->v3.set_auth_key(localised_key(hash, u->auth_password).c_str());
    r->v3.set_priv_key(localised_key(hash, u->priv_password).c_str());
    r->v3.auth_pass_is_key = 1;
    r->v3.priv_pass_is_key = 1;
    snmp_request_add_oid(r.get(), "1.3.6.1.2.1.1.6.0");
    ASSERT_EQ(snmp_query_udp(host().c_str(), r.get()), 0) << u->name;
    EXPECT_EQ(slot_text(snmp_request_slot(r.get(), 0)), kLocation);

    // The password where a key belongs is refused by the agent.
    auto bad = snmp_request_new();
    set_user(bad.get(), *u);
    bad->v3.auth_pass_is_key = 1;
    // This key has the right form and length but comes from another password, so only its value is
    // wrong. The privacy secret remains a password, as its flag is not set.
    bad->v3.set_auth_key(localised_key(hash, "another-password").c_str());
    snmp_request_add_oid(bad.get(), "1.3.6.1.2.1.1.6.0");
    EXPECT_EQ(snmp_query_udp(host().c_str(), bad.get()), 14) << u->name;
  }
}

TEST(SnmpValueFromText, types_follow_the_tag) {
  auto r = snmp_request_new();
  const struct {
    uint8_t tag;
    const char* text;
    uint32_t type;
    int64_t number;
  } cases[] = {
      {2, "-5", tv_int8, -5},           {2, "300", tv_int16, 300},          {2, "70000", tv_int32, 70000},
      {2, "5000000000", tv_int64, 5000000000}, {0x41, "4294967295", tv_uint32, 4294967295},
      {0x43, "12", tv_uint32, 12},      {0x46, "18446744073709551615", tv_int64, -1},
      {0x40, "10.0.0.1", tv_uint32, 0x0A000001}, {0x80, "", tv_notset, 0}, {0x82, "", tv_notset, 0},
  };
  for (const auto& c : cases) {
    typed_value v{};
    ASSERT_GE(snmp_value_from_text(r.get(), c.text, c.tag, &v), 0) << c.text;
    EXPECT_EQ(v.type, c.type) << c.text;
    // Unset values have no number to compare.
    if (typed_value_is_integer(c.type)) {
      EXPECT_EQ(typed_value_int(&v), c.number) << c.text;
    }
  }
  typed_value v{};
  // Refused with a negative result: trailing characters, a negative number for an unsigned tag,
  // and 4294967296, one more than 32 bits hold.
  EXPECT_LT(snmp_value_from_text(r.get(), "12x", 2, &v), 0);
  EXPECT_LT(snmp_value_from_text(r.get(), "-1", 0x41, &v), 0);
  EXPECT_LT(snmp_value_from_text(r.get(), "4294967296", 0x42, &v), 0);
  // For strings the result is the length. The text is read back by that length, not up to a
  // terminating zero.
  ASSERT_EQ(snmp_value_from_text(r.get(), "abc", 4, &v), 3);
  EXPECT_EQ(std::string(v.v.str, v.length), "abc");
  // The raw form keeps the tag byte in front of the content, so the two characters give length 3.
  ASSERT_EQ(snmp_value_from_text(r.get(), "xy", 0x44, &v), 3);
  EXPECT_EQ(v.type, snmp_tv_raw);
  EXPECT_EQ(static_cast<const char*>(v.v.ptr)[0], char(0x44));
}

// ---- The probes ----

class SnmpProbe : public snmp_agent {
 protected:
  void SetUp() override {
    snmp_agent::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function only, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    snmp_v3_install();
    // Loaded once per process and released from its owner, so that all tests share it and no test
    // frees it. It is null if the file could not be loaded.
    static mibdb* db = mibdb_load_file(kx_test::binary_path("install/internal/mib_base.bxml")).release();
    // Read before the service is replaced, so that TearDown can put the old one back.
    previous_mib_ = mibdb_service();
    mibdb_set_service(db);
  }
  void TearDown() override {
    mibdb_set_service(previous_mib_);
    snmp_agent::TearDown();
  }

  // Settings of a monitor: "nv" with address, port, community and the given values.
  std::string nv(const std::string& version, int64_t credential, const std::string& more = "",
                 const char* community = "public") {
    // Values go in unescaped. An empty version or a zero credential leaves its element out, which
    // is how the tests reach the default version and the missing credential.
    std::string s = "<m><nv><addr>127.0.0.1</addr><port>" + std::to_string(port_) + "</port><community>" +
                    community + "</community>";
    if (!version.empty()) s += "<snmpver>" + version + "</snmpver>";
    if (credential) s += "<snmpv3cred><monitoring>" + std::to_string(credential) + "</monitoring></snmpv3cred>";
    return s + more + "</nv></m>";
  }

  // The buffer is passed by value: a test can hand in the result of an earlier run as the previous
  // state, and its own copy stays as it was.
  monitor_result_buffer run(xml_ptr (*probe)(xml_ptr&, int32_t, monitor_result_buffer&), const std::string& tree,
                            monitor_result_buffer result = {}) {
    xml_ptr settings(xml_parse(tree.c_str()));
    EXPECT_TRUE(settings) << tree;
    probe(settings, 20, result);
    return result;
  }

  // Entry 1 carries the result code; -1 means the probe wrote none.
  static int32_t code(const monitor_result_buffer& r) {
    const result_entry* e = r.find(1);
    return e ? int32_t(e->value) : -1;
  }
  // The odd default marks a missing entry, so it cannot pass for a reading of 0.
  static double metric(const monitor_result_buffer& r, int32_t id) {
    const result_entry* e = r.find(id);
    return e ? e->value : -12345.0;
  }

  mibdb* previous_mib_ = nullptr;
};

TEST_F(SnmpProbe, agent_answers_in_every_version) {
  // The empty string leaves snmpver out and so checks the default.
  for (std::string version : {"1", "2", ""}) {
    auto r = run(mon_snmp_probe, nv(version, 0));
    EXPECT_TRUE(r.passed()) << version << " code " << code(r);
    EXPECT_EQ(r.count, 2u);
  }
  // User i goes with credential 70 + i, so all three security levels are covered.
  for (int64_t i = 0; i < int64_t(std::size(kUsers)); ++i) {
    auto r = run(mon_snmp_probe, nv("3", kFirstCredential + i));
    EXPECT_TRUE(r.passed()) << kUsers[i].name << " code " << code(r);
  }
}

// A wrong community gives 138 in both versions. Unknown version 4 fails with code 0, so code 0
// alone does not mean success. Version 3 without a credential gives 341, with the wrong password
// 342.
TEST_F(SnmpProbe, failures_of_the_agent_check) {
  const struct {
    std::string tree;
    int32_t code;
  } cases[] = {
      {nv("2", 0, "", "wrong"), 138},
      {nv("1", 0, "", "wrong"), 138},
      {nv("4", 0), 0},
      {nv("3", 0), 341},
      {nv("3", kWrongPasswordCredential), 342},
      {"<m><nv><addr>127.0.0.1</addr><port>1</port></nv></m>", 101},
  };
  for (const auto& c : cases) {
    auto r = run(mon_snmp_probe, c.tree);
    EXPECT_FALSE(r.passed()) << c.tree;
    EXPECT_EQ(code(r), c.code) << c.tree;
  }
}

// One group with one condition. The value is inserted as it stands, so text with markup characters
// has to go through escaped() first.
std::string text_list(const char* mode, const std::string& value) {
  return std::string("<text><g><c><mode>") + mode + "</mode><value>" + value + "</value></c></g></text>";
}
std::string math_list(const char* mode, const std::string& value) {
  return std::string("<math><g><c><mode>") + mode + "</mode><value>" + value + "</value></c></g></math>";
}
// Escaping < and & is enough for element text; quotes may stand as they are.
std::string escaped(const std::string& s) {
  std::string o;
  for (char c : s) o += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
  return o;
}

// The first "seek" case passes only as a literal search: read as a pattern, its parentheses would
// be a group and the text would not match. usedelta is on throughout and must change nothing in
// text mode.
TEST_F(SnmpProbe, text_mode_on_the_location) {
  const std::string loc = kLocation;
  const struct {
    const char* mode;
    std::string value;
    bool pass;
  } cases[] = {
      {"eq", loc, true},          {"eq", "Rack 7", false},         {"ne", "Rack 7", true},
      {"rx", "^Rack \"[0-9]\"", true}, {"rx", "^Shelf", false},   {"nrx", "^Shelf", true},
      {"seek", "(row 2.b) [cold]", true}, {"seek", "(row 2xb)", false},
  };
  for (std::string version : {"1", "2"}) {
    for (const auto& c : cases) {
      const std::string oid = std::string("<oid>1.3.6.1.2.1.1.6.0</oid><compmode>text</compmode><usedelta>true</usedelta>");
      auto r = run(mon_snmpux_probe, nv(version, 0, oid + text_list(c.mode, escaped(c.value))));
      EXPECT_EQ(r.passed(), c.pass) << version << " " << c.mode << " " << c.value << " code " << code(r);
      // 119 means the value was read but the condition did not hold, unlike a failed query.
      if (!c.pass) {
        EXPECT_EQ(code(r), 119);
      }
      EXPECT_FALSE(r.find(12)) << "no number in text mode";
    }
  }
  auto r = run(mon_snmpux_probe, nv("3", kFirstCredential + 3,
                                    "<oid>1.3.6.1.2.1.1.6.0</oid><compmode>text</compmode>" + text_list("eq", escaped(loc))));
  EXPECT_TRUE(r.passed()) << code(r);
}

TEST_F(SnmpProbe, math_mode_with_and_without_delta) {
  // Writes the value file and returns the matching element. Delta steps use a new object number
  // for each new value, because the agent may still answer an old one from its cache.
  auto oid = [this](int n, long v) {
    set_value(n, v);
    return "<oid>" + value_oid(n) + "</oid>";
  };
  auto plain = run(mon_snmpux_probe, nv("2", 0, oid(2, 42) + math_list("eq", "42")));
  EXPECT_TRUE(plain.passed()) << code(plain);
  EXPECT_EQ(metric(plain, 12), 42.0);
  // 42 is not above 50, so the run fails, yet the reading is still reported under 12.
  auto over = run(mon_snmpux_probe, nv("1", 0, oid(2, 42) + math_list("gt", "50")));
  EXPECT_EQ(code(over), 119);
  EXPECT_EQ(metric(over, 12), 42.0);

  const std::string delta = "<usedelta>TRUE</usedelta>";
  // Without an earlier reading there is no difference to judge, so the run passes although neither
  // 10 nor any difference is compared with 999.
  auto first = run(mon_snmpux_probe, nv("2", 0, oid(3, 10) + delta + math_list("eq", "999")));
  ASSERT_TRUE(first.passed()) << "the first run only sets the baseline";
  EXPECT_EQ(first.count, 3u);
  EXPECT_EQ(metric(first, 12), 10.0);

  // The core puts the previous start time under 58 into the buffer of the next run.
  first.append(58, 1700000000.0);
  // The reading 10 comes in through the buffer and the new one is 17. The condition judges the
  // difference 7, reported under 13, while 12 holds the raw 17.
  auto second = run(mon_snmpux_probe, nv("2", 0, oid(4, 17) + delta + math_list("eq", "7")), first);
  EXPECT_TRUE(second.passed()) << code(second);
  EXPECT_EQ(metric(second, 12), 17.0);
  EXPECT_EQ(metric(second, 13), 7.0);
  EXPECT_EQ(metric(second, 58), 1700000000.0);

  second.set(58, 1700000060.0);
  // 3 - 17 = -14, which is below -10: a falling value gives a signed difference and does not wrap.
  auto down = run(mon_snmpux_probe, nv("3", kFirstCredential, oid(5, 3) + delta + math_list("lt", "-10")), second);
  EXPECT_TRUE(down.passed()) << code(down);
  EXPECT_EQ(metric(down, 13), -14.0);
  // Starts from second again, not from down, so the difference is -14 once more.
  auto judged = run(mon_snmpux_probe, nv("2", 0, oid(5, 3) + delta + math_list("gte", "0")), second);
  EXPECT_EQ(code(judged), 119) << "a negative difference fails gte 0";

  // Text where a number is wanted.
  auto text = run(mon_snmpux_probe, nv("2", 0, "<oid>1.3.6.1.2.1.1.6.0</oid>" + math_list("eq", "1")));
  EXPECT_EQ(code(text), 160);
  EXPECT_EQ(metric(text, 12), 0.0);
}

TEST_F(SnmpProbe, names_resolve_through_the_mib_database) {
  if (!mibdb_service()) GTEST_SKIP() << "the build wrote no MIB database";
  // The bare name and the name with its module in front must lead to the same object. The uptime
  // serves because it is above zero once the agent runs.
  for (const char* name : {"sysUpTime.0", "SNMPv2-MIB.sysUpTime.0"}) {
    auto r = run(mon_snmpux_probe, nv("2", 0, std::string("<oid>") + name + "</oid>" + math_list("gt", "0")));
    EXPECT_TRUE(r.passed()) << name << " code " << code(r);
    EXPECT_GT(metric(r, 12), 0.0);
  }
  auto r = run(mon_snmpux_probe, nv("2", 0, "<oid>noSuchThingAnywhere.0</oid>" + math_list("gt", "0")));
  EXPECT_EQ(code(r), 141);
}

TEST_F(SnmpProbe, missing_objects_give_183) {
  // The first OID has no object at all; the second is a real object, sysLocation, with an instance
  // that does not exist. Version 1 reports both as an error status, versions 2 and 3 as exception
  // values, and the probe maps them all to 183.
  for (const char* oid : {"1.3.6.1.2.1.1.77.0", "1.3.6.1.2.1.1.6.5"}) {
    for (std::string version : {"1", "2", "3"}) {
      const int64_t cred = version == "3" ? kFirstCredential + 1 : 0;
      auto r = run(mon_snmpux_probe, nv(version, cred, std::string("<oid>") + oid + "</oid>" + math_list("gt", "0")));
      EXPECT_EQ(code(r), 183) << oid << " v" << version;
    }
  }
}

TEST_F(SnmpProbe, incomplete_settings_give_101) {
  const std::string bad_condition = nv("2", 0, std::string("<oid>") + kValueOid + "</oid>" + math_list("eq", "=="));
  // In turn: no settings at all, no OID, a condition whose value is not a number, and an OID
  // without a condition.
  for (const std::string& tree : {std::string("<m/>"), nv("2", 0), bad_condition,
                                  nv("2", 0, std::string("<oid>") + kValueOid + "</oid>")}) {
    auto r = run(mon_snmpux_probe, tree);
    EXPECT_EQ(code(r), 101) << tree;
  }
}

}  // namespace
