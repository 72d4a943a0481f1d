// The SNMP wizard's table and scalar queries against Debian's snmpd on loopback, compared with what
// snmpwalk -On prints for the same objects, with values formatted by the installation's MIB database.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "clients/mibdb_client.h"
#include "clients/snmp_value_format.h"
#include "clients/snmp_wizard_query.h"
#include "harness/daemon_fixture.h"
#include "mib_base_file.h"
#include "mibdb_writer.h"

namespace {

const uint32_t k_fast[] = {300, 300, 0};

struct walk_line {
  std::string oid, type, value;  // "INTEGER", "1"; "STRING", "text"; "Hex-STRING", "00 1A"
};

std::vector<walk_line> parse_walk(const std::string& out) {
  std::vector<walk_line> lines;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find(" = ");
    if (line.empty() || line[0] != '.' || eq == std::string::npos) {
      if (!lines.empty() && !line.empty()) lines.back().value += " " + line;
      continue;
    }
    walk_line w;
    w.oid = line.substr(1, eq - 1);
    std::string rest = line.substr(eq + 3);
    size_t colon = rest.find(": ");
    if (colon != std::string::npos) {
      w.type = rest.substr(0, colon);
      w.value = rest.substr(colon + 2);
    } else {
      w.value = rest;  // "" for an empty string
    }
    while (!w.value.empty() && w.value.back() == ' ') w.value.pop_back();
    if (w.value.size() >= 2 && w.value.front() == '"' && w.value.back() == '"') w.value = w.value.substr(1, w.value.size() - 2);
    lines.push_back(w);
  }
  return lines;
}

class snmpd_wizard : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("snmpd") || !kx_test::have_program("snmpwalk"))
      GTEST_SKIP() << "snmpd or snmp not installed (scripts/setup.sh)";
    ASSERT_TRUE(mib_base()) << "the build writes " << mib_base_path();
    std::string conf = "rocommunity public 127.0.0.1\nsysdescr kx wizard agent\n[snmp] persistentDir " + dir() +
                       "/persist\n";
    std::string path = write_file("snmpd.conf", conf);
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = kx_test::free_port();
      std::string h = host();
      auto ready = [h] {
        int st = -1;
        kx_test::run_capture({"snmpget", "-m", "", "-v2c", "-c", "public", "-t", "0.3", "-r", "0", h, "1.3.6.1.2.1.1.1.0"}, &st);
        return st == 0;
      };
      if (start({"snmpd", "-f", "-Lo", "-C", "-c", path, "-m", "", "-M", dir() + "/nomibs", "udp:" + h}, ready)) return;
    }
    FAIL() << "snmpd did not start: " << log();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  std::vector<walk_line> snmpwalk(const std::string& oid) {
    return parse_walk(kx_test::run_capture({"snmpwalk", "-m", "", "-v2c", "-c", "public", "-On", host(), oid}));
  }

  std::unique_ptr<snmp_request> request() {
    auto r = snmp_request_new();
    r->version = 1;
    r->mib = &client_;
    r->format_flags = -1 & ~snmp_fmt_raw;
    return r;
  }

  // The table answer as column OID + "." + instance -> value.
  static std::map<std::string, std::string> cells(const xml_obj* answer) {
    std::vector<std::string> cols;
    for (xml_item* c = xml_find_child(answer, "cols")->first; c; c = c->next) cols.push_back(xml_get_text(c->child, "oid", ""));
    std::map<std::string, std::string> out;
    for (xml_item* r = xml_find_child(answer, "rows")->first; r; r = r->next) {
      std::string instance = xml_get_text(r->child, "instance", "");
      size_t i = 0;
      for (xml_item* v = xml_find_child(r->child, "values")->first; v; v = v->next, ++i)
        if (i < cols.size()) out[cols[i] + "." + instance] = v->text;
    }
    return out;
  }

  uint16_t port_ = 0;
  mibdb_client client_{mib_base()};
};

TEST_F(snmpd_wizard, if_table_rows_are_those_snmpwalk_shows) {
  std::vector<walk_line> want = snmpwalk("1.3.6.1.2.1.2.2");
  ASSERT_FALSE(want.empty());
  auto r = request();
  xml_ptr a = snmp_table_to_xml(host().c_str(), "ifTable", r.get(), k_fast);
  ASSERT_TRUE(a);
  ASSERT_FALSE(xml_value_text(a.get(), "error")) << xml_value_text(a.get(), "error");
  EXPECT_STREQ(xml_get_text(a.get(), "oid", ""), "ifTable");
  EXPECT_STREQ(xml_get_text(a.get(), "community", ""), "public");
  ASSERT_TRUE(xml_find_child_with_value(xml_find_child(a.get(), "cols"), "col", "name", "ifOperStatus", false));
  const xml_obj* phys = xml_find_child_with_value(xml_find_child(a.get(), "cols"), "col", "name", "ifPhysAddress", false);
  ASSERT_TRUE(phys);
  EXPECT_STREQ(xml_get_text(phys, "oid", ""), "1.3.6.1.2.1.2.2.1.6");
  EXPECT_STREQ(xml_get_text(phys, ".typed/hint", ""), "1x:");
  std::map<std::string, std::string> got = cells(a.get());
  const std::map<std::string, std::string> oper = {{"1", "up"},      {"2", "down"},       {"3", "testing"},
                                                   {"4", "unknown"}, {"5", "dormant"},    {"6", "notPresent"},
                                                   {"7", "lowerLayerDown"}};
  size_t checked = 0;
  std::set<std::string> instances;
  for (const auto& w : want) {
    std::string column = w.oid.substr(0, w.oid.rfind('.'));
    instances.insert(w.oid.substr(w.oid.rfind('.') + 1));
    std::string expect;
    if (column == "1.3.6.1.2.1.2.2.1.8") {
      expect = oper.at(w.value);
    } else if (column == "1.3.6.1.2.1.2.2.1.6") {
      expect = w.value;  // "00 1A 2B ..." from a Hex-STRING, "" for none
      for (char& c : expect)
        if (c == ' ') c = ':';
    } else if (column == "1.3.6.1.2.1.2.2.1.2" || column == "1.3.6.1.2.1.2.2.1.1") {
      expect = w.value;
    } else {
      continue;  // counters move between the two walks
    }
    ++checked;
    auto found = got.find(w.oid);
    EXPECT_EQ(found == got.end() ? std::string("(missing)") : found->second, expect) << w.oid;
  }
  EXPECT_GE(checked, 4u);
  EXPECT_EQ(xml_count_elements(xml_find_child(a.get(), "rows"), "row"), instances.size());
}

TEST_F(snmpd_wizard, hr_storage_descriptions_are_text) {
  std::vector<walk_line> want = snmpwalk("1.3.6.1.2.1.25.2.3.1.3");
  if (want.empty()) GTEST_SKIP() << "this snmpd has no hrStorageTable";
  auto r = request();
  xml_ptr a = snmp_table_to_xml(host().c_str(), "HOST-RESOURCES-MIB.hrStorageTable", r.get(), k_fast);
  ASSERT_TRUE(a);
  ASSERT_FALSE(xml_value_text(a.get(), "error")) << xml_value_text(a.get(), "error");
  std::map<std::string, std::string> got = cells(a.get());
  for (const auto& w : want) {
    EXPECT_EQ(w.type, "STRING");
    EXPECT_EQ(got[w.oid], w.value) << w.oid;
  }
}

TEST_F(snmpd_wizard, system_scalars_with_uptime_in_days_and_time) {
  auto r = request();
  r->bintype = 1;
  xml_ptr a = snmp_get_to_xml(host().c_str(), "system", r.get(), k_fast);
  ASSERT_TRUE(a);
  ASSERT_FALSE(xml_value_text(a.get(), "error")) << xml_value_text(a.get(), "error");
  const xml_obj* rows = xml_find_child(a.get(), "rows");
  // DISMAN-EVENT-MIB names the instance itself: "sysUpTimeInstance".
  const xml_obj* up = xml_find_child_with_value(rows, "row", "oid", "1.3.6.1.2.1.1.3.0", false);
  ASSERT_TRUE(up) << xml_to_string(a.get(), "a", false, 0);
  EXPECT_STREQ(xml_get_text(up, "name", ""), "sysUpTimeInstance");
  EXPECT_STREQ(xml_get_text(up, "bintype", ""), "67");
  // "D days HHh:MMm:SSs.C": read back and written again, it must be the same text.
  const std::string value = xml_get_text(up, "value", "");
  unsigned d = 0, h = 0, m = 0, sec = 0, c = 0;
  ASSERT_EQ(std::sscanf(value.c_str(), "%u days %uh:%um:%us.%u", &d, &h, &m, &sec, &c), 5) << value;
  EXPECT_EQ(snmp_ticks_text(d * 8640000 + h * 360000 + m * 6000 + sec * 100 + c, false), value);
  EXPECT_LT(h, 24u);
  const xml_obj* descr = xml_find_child_with_value(rows, "row", "name", "sysDescr.0", false);
  ASSERT_TRUE(descr);
  EXPECT_STREQ(xml_get_text(descr, "value", ""), "kx wizard agent");
  const xml_obj* object_id = xml_find_child_with_value(rows, "row", "name", "sysObjectID.0", false);
  ASSERT_TRUE(object_id);
  EXPECT_STREQ(xml_get_text(object_id, "value", ""), "netSnmpAgentOIDs.10");  // NET-SNMP-MIB's name
  EXPECT_EQ(xml_count_elements(rows, "row"), snmpwalk("1.3.6.1.2.1.1").size());
}

TEST_F(snmpd_wizard, error_texts) {
  {
    auto r = request();
    xml_ptr a = snmp_table_to_xml(host().c_str(), "noSuchTable", r.get(), k_fast);
    ASSERT_TRUE(a);
    EXPECT_STREQ(xml_get_text(a.get(), "error", ""), "Could not resolve to oid: noSuchTable");
    xml_ptr b = snmp_get_to_xml(host().c_str(), "noSuchObject", r.get(), k_fast);
    EXPECT_STREQ(xml_get_text(b.get(), "error", ""), "Could not resolve to oid: noSuchObject");
  }
  {
    // A database that knows the tree down to mib-2 but no definitions.
    mibdb_image img = mibdb_write_text(
        "<db><ver>1.0</ver><mibdb><mib><name>X-MIB</name><.sane>1</.sane></mib></mibdb><oidtree><node><id>1</id>"
        "<nodes><node><id>3</id><nodes><node><id>6</id><nodes><node><id>1</id><nodes><node><id>2</id><nodes><node>"
        "<id>1</id><name>mib-2</name></node></nodes></node></nodes></node></nodes></node></nodes></node></nodes>"
        "</node></oidtree><fixups/></db>");
    mibdb_ptr db = mibdb_load_bytes(img.bytes.data(), img.bytes.size());
    ASSERT_TRUE(db);
    mibdb_client bare(db.get());
    auto r = request();
    r->mib = &bare;
    xml_ptr a = snmp_table_to_xml(host().c_str(), "1.3.6.1.2.1.1", r.get(), k_fast);
    ASSERT_TRUE(a);
    EXPECT_STREQ(xml_get_text(a.get(), "error", ""),
                 "missing definition for a column based on oid: 1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(xml_find_child(a.get(), "rows")->count, 0u);
    EXPECT_EQ(xml_find_child(a.get(), "cols")->count, 0u);
  }
  {
    auto r = request();
    r->community = "wrong";
    xml_ptr a = snmp_table_to_xml(host().c_str(), "ifTable", r.get(), k_fast);
    ASSERT_TRUE(a);
    EXPECT_STREQ(xml_get_text(a.get(), "error", ""), "Unable to communicate with the device");
    r->community.clear();
    EXPECT_FALSE(snmp_get_to_xml(host().c_str(), "system", r.get(), k_fast));
  }
  {
    auto r = request();
    xml_ptr a = snmp_table_to_xml(host().c_str(), "1.3..6x", r.get(), k_fast);
    EXPECT_STREQ(xml_get_text(a.get(), "error", ""), "Unable to parse provided oid");
  }
  EXPECT_EQ(std::string(snmp_result_text(3)), "Server did not respond");
  EXPECT_EQ(std::string(snmp_result_text(99)), "Unknown / generic snmp error occurred");
}

}  // namespace
