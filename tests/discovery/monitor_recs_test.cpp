// Monitor recommendations over a device's scan result tree: what is proposed, what is pre-checked,
// what already exists in the store, and how the user's choice survives a rescan.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/xml.h"
#include "monrec_fixture.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "discovery/recommend/monitor_recs.h"

namespace {

// Path from the root of the session tree to the scan kinds. The check boxes lie under
// "addserver/checkboxes/" followed by the same steps, which is why box() spells them out again.
constexpr const char* kPath = "event/results/entry";

// Tactic strings are compared as whole text, so field order, letter case and the closing semicolon
// all count. The SNMP ones carry "port:161;" between tactic and handle; the wmi and rpc ones have
// no port field.
const char* const kMemSnmp1 = "type:35;tactic:snmp_hostresources;port:161;handle:1;";
const char* const kMemSnmp3 = "type:35;tactic:snmp_hostresources;port:161;handle:3;";
const char* const kMemWmi = "type:35;tactic:wmi;handle:physical;";
const char* const kBandwidth = "type:37;tactic:snmp_hostresources;port:161;handle:2;";
// One service found by two tactics gives two different strings, this one and kApacheSnmp. Both are
// proposed, and the services tactic that wins decides which of them is checked.
const char* const kApacheRpc = "type:206;tactic:rpc;handle:apache2;";
const char* const kSshRpc = "type:206;tactic:rpc;handle:ssh;";
const char* const kApacheSnmp = "type:206;tactic:snmp_hostresources;port:161;handle:apache2;";
// A port monitor's string has neither tactic nor handle. Its type follows from the port: 80 gives
// type 7, 443 gives type 27.
const char* const kWeb = "type:7;port:80;";
const char* const kHttps = "type:27;port:443;";

using kx_test::parse;
// Parses the file anew on each call, because the functions under test write their "addserver"
// branch into the tree they are given.
xml_ptr scan_tree() { return kx_test::monrec_scan_tree(); }

// Recommends memory, bandwidth, PING, Windows, web and secure web; the Apache service by its display
// name and ssh by its service name; cron is catalogued but not recommended.
xml_ptr settings_tree() {
  // Monitor entries are keyed "u" plus the type id, so "u35" switches type 35. The flag is read
  // without regard to case: "TRUE" on u37 still gets the bandwidth instance proposed. The Apache
  // entry's handle, W3SVC, differs from the scan's apache2, so the match has to come from the
  // description.
  return parse(
      "<s><nv><monitors>"
      "<u35><recommend>true</recommend></u35><u37><recommend>TRUE</recommend></u37>"
      "<u16><recommend>true</recommend></u16><u215><recommend>true</recommend></u215>"
      "<u7><recommend>true</recommend></u7><u27><recommend>true</recommend></u27>"
      "<u36><recommend>false</recommend></u36>"
      "</monitors><services>"
      "<u0><handle>W3SVC</handle><desc>The Apache HTTP Server</desc><recommend>true</recommend></u0>"
      "<u1><handle>sshd</handle><desc>ssh</desc><recommend>true</recommend></u1>"
      "<u2><handle>cron</handle><desc>cron</desc><recommend>false</recommend></u2>"
      "</services></nv></s>");
}

xml_ptr device(const char* ip) {
  return parse(std::string("<d><ip>") + ip + "</ip><names><name>h1.lan</name></names></d>");
}

// Walks a slash-separated path one child at a time, then collects the text values of the given
// name in tree order. Duplicates are kept, so a comparison also catches a string listed twice. A
// missing step gives an empty list.
std::vector<std::string> values(const xml_obj* tree, const char* element, const char* name) {
  std::vector<std::string> out;
  const xml_obj* node = tree;
  std::string path = element;
  size_t start = 0;
  while (node && start <= path.size()) {
    // For "addserver/recommendations" the first pass finds the slash at 9, takes "addserver" and
    // moves start to 10. The second finds none, and substr cuts the oversized length at the end of
    // the string, leaving "recommendations".
    const size_t slash = path.find('/', start);
    node = xml_find_child(node, path.substr(start, slash - start).c_str());
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!node) return out;
  for (const xml_item* it = node->first; it; it = it->next)
    if (!it->is_element() && std::string(it->name) == name) out.push_back(it->text);
  return out;
}

// A flag that was not written reads as "", so the tests expect "" for an unset box instead of
// "false".
std::string box(const xml_obj* tree, const std::string& middle, const char* which) {
  const std::string path = "addserver/checkboxes/event/results/entry/" + middle + "/" + which;
  return xml_get_text(tree, path.c_str(), "");
}

class MonitorRecs : public ::testing::Test {
 protected:
  // The monitor collection is global and the functions under test match against it. It is emptied
  // on both sides of a test, so that no stored monitor leaks in from an earlier test or out to a
  // later one.
  void SetUp() override { cfg_monitors().clear(); }
  void TearDown() override { cfg_monitors().clear(); }

  // A stored monitor with the given type and "nv" body.
  void add_monitor(int64_t id, uint32_t type, const std::string& nv) {
    // The reference keeps the new object alive until insert(); afterwards the tests reach it
    // through the collection, as find(1002) does.
    config_ref r(new kx6_monitor_obj(id, type, nullptr, false));
    const std::string text =
        "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
        "</typeid><enabled>true</enabled><testing><up>300</up><warn>60</warn><down>60</down><lost>60</lost>"
        "</testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>1</maxtest><nv>" +
        nv + "</nv></monitor>";
    // A failed ASSERT leaves just this helper, not the calling test, which would go on with no
    // monitor stored. Such a helper has to return void.
    ASSERT_TRUE(r->attach_tree(xml_parse(text.c_str()), true));
    cfg_monitors().insert(r.get());
  }
};

TEST_F(MonitorRecs, ProposesEachKindWithExactTacticStrings) {
  xml_ptr tree = scan_tree();
  xml_ptr s = settings_tree();
  // The device tree is a temporary that lives until the call returns. The proposals, checked
  // strings, winning tactics and check boxes are all written below "addserver" in the scan tree;
  // the result is the number of checked strings.
  const int checked = monrec_choose_instances(device("10.80.0.11").get(), tree.get(), kPath, nullptr, s.get());

  // Proposal order: the resource kinds, PING, Windows (its scan failed), services, ports. The memory
  // candidate without a tactic and the bandwidth instances not recommended by the scan are left out,
  // so are unknown ports (22, 5999) and catalogued services that are not recommended (cron).
  const std::vector<std::string> proposed{kMemSnmp1, kMemSnmp3,   kMemWmi,     kBandwidth, "PING:16;",
                                          kApacheRpc, kSshRpc,    kApacheSnmp, kWeb,       kHttps};
  EXPECT_EQ(values(tree.get(), "addserver/recommendations", "recommend"), proposed);
  // Ten are proposed and eight checked. kMemWmi and kApacheSnmp drop out because their kinds
  // settled on another tactic, snmp_hostresources for memory and rpc for services.
  const std::vector<std::string> picked{kMemSnmp1, kMemSnmp3, kBandwidth, "PING:16;", kApacheRpc, kSshRpc, kWeb, kHttps};
  EXPECT_EQ(values(tree.get(), "addserver/checkedmonitors", "checked"), picked);
  EXPECT_EQ(checked, int(picked.size()));
  EXPECT_EQ(xml_get_text(tree.get(), "addserver/tactics/memoryscan", ""), std::string("snmp_hostresources"));
  EXPECT_EQ(xml_get_text(tree.get(), "addserver/tactics/bandwidthscan", ""), std::string("snmp_hostresources"));
  EXPECT_EQ(xml_get_text(tree.get(), "addserver/tactics/services", ""), std::string("rpc"));

  struct expected_box {
    const char* middle;
    const char* ischecked;
  };
  // A box is set for each proposal, not just for the checked ones: memoryscan/u1 is the wmi
  // memory, absent from the checked list yet "true" here. The ten "true" rows are the ten
  // proposals; the others were left out of them.
  const expected_box boxes[] = {
      {"memoryscan/u0/instances/u0", "true"}, {"memoryscan/u0/instances/u1", "true"},
      {"memoryscan/u1/instances/u0", "true"}, {"memoryscan/u2/instances/u0", ""},
      {"bandwidthscan/u0/instances/u0", "true"}, {"bandwidthscan/u0/instances/u1", ""},
      {"bandwidthscan/u0/instances/u2", ""}, {"PING", "true"},
      {"services/set/u0/instances/u0", "true"}, {"services/set/u0/instances/u1", ""},
      {"services/set/u0/instances/u2", "true"}, {"services/set/u1/instances/u0", "true"},
      {"u80", "true"}, {"u443", "true"}, {"u22", ""}, {"windowsscan/u0", ""},
  };
  for (const expected_box& b : boxes) {
    EXPECT_EQ(box(tree.get(), b.middle, "ischecked"), b.ischecked) << b.middle;
    EXPECT_EQ(box(tree.get(), b.middle, "exists"), "") << b.middle;
  }
}

// Stored monitors and the device they are matched against.
struct existing_case {
  const char* name;
  const char* device_ip;
  uint32_t type;
  const char* nv;
  const char* key;          // the scan's tactic string of that monitor
  const char* box_middle;   // its check box
  // True expects the "exists" mark, an unchecked box and no proposal; false expects the opposite
  // of all three.
  bool exists;
};

TEST_F(MonitorRecs, ExistingMonitorsAreMarkedNotProposed) {
  // The recorded scans (monrec_recorded_cases_test.cpp) hold the memory, PING and port rows; the
  // services need the hand-made tree.
  const existing_case cases[] = {
      {"wmi service", "10.80.0.11", 206, "<addr>10.80.0.11</addr><tactic>rpc</tactic><instance><handle>ssh</handle></instance>",
       kSshRpc, "services/set/u0/instances/u2", true},
      {"service elsewhere", "10.80.0.12", 206,
       "<addr>10.80.0.11</addr><tactic>rpc</tactic><instance><handle>ssh</handle></instance>", kSshRpc,
       "services/set/u0/instances/u2", false},
  };
  for (const existing_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row stores its monitor under id 1001, so the one of the row before has to go first.
    cfg_monitors().clear();
    add_monitor(1001, c.type, c.nv);
    xml_ptr tree = scan_tree();
    xml_ptr s = settings_tree();
    monrec_choose_instances(device(c.device_ip).get(), tree.get(), kPath, nullptr, s.get());
    const std::vector<std::string> proposed = values(tree.get(), "addserver/recommendations", "recommend");
    const bool was_proposed = std::find(proposed.begin(), proposed.end(), c.key) != proposed.end();
    EXPECT_EQ(was_proposed, !c.exists);
    EXPECT_EQ(box(tree.get(), c.box_middle, "exists"), c.exists ? "true" : "");
    // The two marks exclude each other: a monitor that already exists is shown as such and is not
    // offered as a checked choice.
    EXPECT_EQ(box(tree.get(), c.box_middle, "ischecked"), c.exists ? "" : "true");
    const std::vector<std::string> checked = values(tree.get(), "addserver/checkedmonitors", "checked");
    if (c.exists) {
      EXPECT_EQ(std::find(checked.begin(), checked.end(), c.key), checked.end());
    }
  }
}

TEST_F(MonitorRecs, StoredTypeThatIsNotDigitsIsLeftOut) {
  add_monitor(1002, 16, "<addr>10.80.0.11</addr>");
  config_ref r = cfg_monitors().find(1002);
  // The object was built with type 16, and just the record's text is changed, after the insert. An
  // empty table therefore shows that the type is taken from the record, and that "16x" is not read
  // as 16.
  xml_set_value(r->tree(), "typeid", "16x");
  monrec_table e;
  // True means that the store was gone through, not that something was found: the one monitor is
  // skipped and the table stays empty. A null address or a null table gives false.
  EXPECT_TRUE(monrec_existing_tactics("10.80.0.11", &e));
  EXPECT_EQ(e.size(), 0u);
  EXPECT_FALSE(monrec_existing_tactics(nullptr, &e));
  EXPECT_FALSE(monrec_existing_tactics("10.80.0.11", nullptr));
}

// The set is the recommendations less the "notwanted" ones, followed by the "wanted" ones not yet
// in it. From r1, r2, r3 the unwanted r2 goes, w1 is appended, and r1 is not added a second time
// though it is wanted as well.
TEST_F(MonitorRecs, WantedSetKeepsOrder) {
  xml_ptr tree = parse(
      "<t><addserver><recommendations><recommend>r1</recommend><recommend>r2</recommend><recommend>r3</recommend>"
      "</recommendations><wantedlist><notwanted>r2</notwanted><wanted>w1</wanted><wanted>r1</wanted></wantedlist>"
      "<checkedmonitors><checked>old</checked></checkedmonitors></addserver></t>");
  xml_ptr restored = monrec_wanted_set(tree.get());
  std::vector<std::string> got;
  for (const xml_item* it = restored->first; it; it = it->next) got.push_back(std::string(it->name) + "=" + it->text);
  EXPECT_EQ(got, (std::vector<std::string>{"checked=r1", "checked=r3", "checked=w1"}));
  // Building the set removes the former checked list from the tree, and "old" does not reach the
  // result. Whoever still needs that list must read it before the call.
  EXPECT_EQ(xml_find_path(tree.get(), "addserver/checkedmonitors", nullptr, nullptr, false), nullptr);
}

TEST(MonitorRecsTacticString, CheckBoxKinds) {
  xml_ptr port443 = parse("<p><port>443</port></p>");
  xml_ptr port22 = parse("<p><port>22</port></p>");
  xml_ptr noport = parse("<p></p>");
  xml_ptr handle = parse("<i><handle>C:</handle></i>");
  // Borrowed from the trees above, which must outlive the table.
  struct tactic_case {
    const xml_obj* instance;
    const char* kind;
    const char* tactic;
    const char* expected;
  };
  // For the port kinds, 443 gives type 27 under "TCP" and "udp" alike, and port 22 gives
  // 4294967295, the largest 32-bit value, as it has no type. Kind names ignore case, while the
  // tactic is copied as written and still gets "port:161;" in mixed case. An unknown kind loses
  // the type field; a null kind gives an empty string.
  const tactic_case cases[] = {
      {port443.get(), "TCP", nullptr, "type:27;port:443;"},
      {port443.get(), "udp", nullptr, "type:27;port:443;"},
      {port22.get(), "TCP", nullptr, "type:4294967295;port:22;"},
      {noport.get(), "TCP", nullptr, ""},
      {handle.get(), "DriveSpaceScan", "wmi", "type:200;tactic:wmi;handle:C:;"},
      {handle.get(), "drivespacescan", "SNMP_hostresources", "type:200;tactic:SNMP_hostresources;port:161;handle:C:;"},
      {noport.get(), "set", "rpc", "type:206;tactic:rpc;"},
      {noport.get(), "PING", nullptr, "PING:16;"},
      {noport.get(), "exchange2007scan", nullptr, "type:214;"},
      {handle.get(), "unknownscan", "wmi", "tactic:wmi;handle:C:;"},
      {handle.get(), nullptr, "wmi", ""},
  };
  // Streaming a null char pointer is undefined, so the row without a kind prints a substitute.
  for (const tactic_case& c : cases)
    EXPECT_EQ(monrec_tactic_string(c.instance, c.kind, c.tactic), c.expected) << (c.kind ? c.kind : "(none)");
}

TEST_F(MonitorRecs, IndexMapsTacticStringsToScanNodes) {
  xml_ptr tree = scan_tree();
  xml_obj* results = monrec_results_node(tree.get(), "/event/results/entry");
  ASSERT_NE(results, nullptr);
  // Written in capitals on purpose: the chosen services tactic has to match the scan's "rpc"
  // whatever its case.
  xml_ptr tactics = parse("<t><services>RPC</services></t>");
  monrec_table index;
  // An entry from before the call, to show that the table is emptied before it is filled.
  index.add("stale", results);
  ASSERT_TRUE(monrec_write_recommendations(results, tactics.get(), &index, false));
  EXPECT_FALSE(index.has("stale"));
  struct index_case {
    const char* key;
    const char* node_path;  // below results
  };
  const index_case cases[] = {
      {kMemSnmp1, "entry/memoryscan/u0/instances/u0"},
      {kMemWmi, "entry/memoryscan/u1/instances/u0"},
      {kApacheRpc, nullptr},  // services: looked up separately (the third entry)
      {kWeb, nullptr},
      {"PING:16;", nullptr},
      {"type:215;", nullptr},
  };
  // The index reaches further than the proposals. "type:215;" is found here though the first test
  // does not propose it, and the wmi memory is present beside the SNMP one: the last argument,
  // false, narrows the services alone.
  for (const index_case& c : cases) EXPECT_NE(index.node(c.key), nullptr) << c.key;
  EXPECT_FALSE(index.has(kApacheSnmp));  // not the chosen services tactic
  EXPECT_FALSE(index.has("TYPE:7;PORT:80;"));  // keys keep their letter case
  xml_obj* mem = index.node(kMemSnmp1);
  EXPECT_EQ(xml_get_text(mem, "tactic", ""), std::string("snmp_hostresources"));
  EXPECT_EQ(xml_get_text(mem, "type", ""), std::string("memory"));
  // The type text tells the kinds apart once a node has been looked up: "TCP" for a port,
  // "services" for a service.
  xml_obj* web = index.node(kWeb);
  EXPECT_EQ(xml_get_text(web, "type", ""), std::string("TCP"));
  EXPECT_EQ(xml_get_text(index.node(kApacheRpc), "type", ""), std::string("services"));
  EXPECT_EQ(xml_get_text(index.node("PING:16;"), "type", ""), std::string("PING"));

  // With true, the services of the tactics not chosen are indexed as well, which brings in
  // kApacheSnmp.
  ASSERT_TRUE(monrec_write_recommendations(results, tactics.get(), &index, true));
  EXPECT_TRUE(index.has(kApacheSnmp));
  EXPECT_FALSE(monrec_write_recommendations(nullptr, tactics.get(), &index, true));
}

TEST(MonitorRecsArgs, MissingArgumentsChangeNothing) {
  monrec_table e;
  xml_ptr tree(xml_new());
  xml_ptr s(xml_new());
  EXPECT_EQ(monrec_recommend_instances(nullptr, tree.get(), s.get(), &e, s.get()), 0);
  EXPECT_EQ(monrec_recommend_instances("memoryscan", tree.get(), nullptr, &e, s.get()), 0);
  EXPECT_EQ(monrec_kind_ping(tree.get(), kPath, &e, s.get()), 0);
  EXPECT_EQ(monrec_kind_basic(tree.get(), kPath, nullptr, s.get()), 0);
  // The count would be above zero if one of the calls had begun an "addserver" branch before
  // noticing what it lacked.
  EXPECT_EQ(tree->count, 0u);
}

}  // namespace

namespace {

TEST(MonitorRecsCatalogue, NewServicesAreAddedOnceWithoutStatus) {
  // u3 already lists cron, so the scan's cron must not be added again. x9 does not have the "u"
  // and number form: it stays, but has no part in the numbering.
  xml_ptr settings = parse(
      "<s><NV><services><u3><handle>cron</handle><desc>cron</desc><recommend>true</recommend></u3>"
      "<x9><handle>ignored</handle></x9></services></NV></s>");
  xml_ptr scan = parse(std::string("<r><services><set>") +
                       "<u0><tactic>rpc</tactic><instances>"
                       "<u0><handle>apache2</handle><desc>Apache</desc><status>running</status><status>2</status></u0>"
                       "<u1><handle>cron</handle><desc>Cron daemon</desc></u1></instances></u0>"
                       "<u1><tactic>snmp</tactic><instances><u0><handle>apache2</handle><desc>Apache</desc></u0>"
                       "</instances></u1></set></services></r>");
  monrec_apply_service_instances(scan.get(), true, settings.get(), false);
  monrec_apply_service_instances(scan.get(), true, settings.get(), false);  // a second scan adds nothing
  // Read again after the third call below, which therefore has to add to this node in place.
  const xml_obj* catalogue = xml_find_path(settings.get(), "NV/services", nullptr, nullptr, false);
  ASSERT_NE(catalogue, nullptr);
  // u3, x9 and one new entry. apache2 stands under two tactics and was applied twice, yet is added
  // once, as u4, the number after the highest "u" key.
  EXPECT_EQ(xml_count_elements(catalogue), 3u);
  const xml_obj* added = xml_find_child(catalogue, "u4");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(xml_get_text(added, "handle", ""), std::string("apache2"));
  EXPECT_EQ(xml_get_text(added, "status", ""), std::string("2"));  // only the first status goes
  // The new entry has no recommend value at all, neither true nor false.
  EXPECT_EQ(xml_value_text(added, "recommend"), nullptr);

  // The candidates themselves, without the path.
  xml_ptr set = parse("<set><u0><instances><u0><handle>ssh</handle></u0></instances></u0></set>");
  // False says that the given root is itself the set of candidates. The numbering goes on from u4,
  // so ssh becomes u5.
  monrec_apply_service_instances(set.get(), false, settings.get(), false);
  EXPECT_EQ(xml_get_text(catalogue, "u5/handle", ""), std::string("ssh"));
}

}  // namespace
