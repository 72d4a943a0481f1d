// The recommendation and creation edge cases over the scan trees recorded against the test LAN
// (h1: SNMP, web, PING). Where a case needs a candidate the LAN cannot give (a Windows tactic, a
// local drive, a service), that candidate is added to the recorded tree beside the recorded ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/monitor_obj.h"
#include "config/singletons.h"
#include "config/store_test_support.h"
#include "config/type_ids.h"
#include "discovery/recommend/monitor_create.h"
#include "discovery/recommend/monitor_recs.h"
#include "monrec_fixture.h"
#include "harness/test_paths.h"

namespace {

using kx_test::parse;

// The memory instance as recorded. The other strings of the recording are likewise exact copies,
// commas in the handles included, since they are compared as whole text.
constexpr const char* kMem = "type:35;tactic:snmp_hostresources;port:161;handle:wired;";
constexpr const char* kMemWmi = "type:35;tactic:wmi;handle:physical;";
constexpr const char* kEth0 = "type:37;tactic:snmp_hostresources;port:161;handle:.2,9E3FFEED627B;";
// The handle is ".1," with nothing after its comma, so the string ends in ",;".
constexpr const char* kLo = "type:37;tactic:snmp_hostresources;port:161;handle:.1,;";
constexpr const char* kWeb = "type:7;port:80;";

// Gives each case its own copy to change. The group name "host1" differs from the recorded host's
// "h1", so a created name beginning with "host1" shows where it was taken from.
xml_ptr recorded_h1() {
  std::ifstream in(kx_test::data_path("lan_h1_scan.xml"));
  std::stringstream text;
  text << in.rdbuf();
  xml_ptr tree = parse(text.str());
  if (tree) {
    xml_set_value_at_path(tree.get(), "addserver/addr", "10.80.0.11");
    xml_set_value_at_path(tree.get(), "addserver/newgroupname", "host1");
  }
  return tree;
}

// The recorded entry of a kind ("memory", "TCP", ...).
xml_obj* entry_of(xml_obj* tree, const char* type) {
  // The kinds are siblings that all bear the name "entry", so they are told apart by their "type"
  // text, compared with its case. The result points into the tree and is null if no entry fits.
  for (xml_item* it = tree ? tree->first : nullptr; it; it = it->next)
    if (it->is_element() && std::string(it->name) == "entry" && std::string(xml_get_text(it->child, "type", "")) == type)
      return it->child;
  return nullptr;
}

// Adds the element children of `text`'s root to `node`.
void graft(xml_obj* node, const std::string& text) {
  // Stops the helper alone if the place to graft to was not found; the caller then goes on with
  // the recording unchanged.
  ASSERT_NE(node, nullptr) << text;
  xml_ptr parts = parse(text);
  ASSERT_TRUE(parts);
  // The children are cloned because the parsed parts are freed on return. They are added under
  // their own names, so the text should use keys that the recorded siblings do not have.
  for (const xml_item* it = parts->first; it; it = it->next)
    if (it->is_element()) xml_add_child(node, it->name, xml_clone(it->child));
}

std::vector<std::string> values(const xml_obj* tree, const char* path, const char* name) {
  std::vector<std::string> out;
  const xml_obj* node = xml_find_path(tree, path, nullptr, nullptr, false);
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next)
    if (!it->is_element() && std::string(it->name) == name) out.push_back(it->text);
  return out;
}
bool has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}
// The boxes are kept under "event/results/entry" even though these tests pass "/entry" as the scan
// path.
std::string box(const xml_obj* tree, const std::string& middle, const char* which) {
  return xml_get_text(tree, ("addserver/checkboxes/event/results/entry/" + middle + "/" + which).c_str(), "");
}

// Carries an address and a name, and a stored monitor may match the device by either.
xml_ptr device(const char* ip) {
  return parse(std::string("<d><ip>") + ip + "</ip><names><name>h1.lan</name></names></d>");
}

class MonrecRecorded : public kx_test::linked_store_fixture {
 protected:
  void SetUp() override {
    // The base class sets up the linked store; it must run before the defaults are applied.
    kx_test::linked_store_fixture::SetUp();
    config_apply_defaults(config_typeid::discovery_recs, settings.get());
  }

  // A stored monitor of the given type and "nv" body.
  void add_monitor(int64_t id, uint32_t type, const std::string& nv) {
    config_ref r(new kx6_monitor_obj(id, type, nullptr, false));
    const std::string text = "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid>" + kx_test::monitor_fields + "<nv>" + nv + "</nv></monitor>";
    // attach_tree() comes before insert(), so a monitor whose record was refused does not enter
    // the store.
    ASSERT_TRUE(r->attach_tree(xml_parse(text.c_str()), true));
    cfg_monitors().insert(r.get());
  }

  // A wmi memory candidate beside the recorded SNMP one.
  static void add_wmi_memory(xml_obj* tree) {
    // Added after the recorded candidate, so it comes second in the proposals although its key is
    // u0 and the recorded one's is u1.
    graft(xml_find_child(entry_of(tree, "memory"), "memoryscan"),
          "<g><u0><tactic>wmi</tactic><instances><u0><handle>physical</handle><desc>Physical Memory</desc></u0>"
          "</instances><weight>1</weight><cred>77</cred></u0></g>");
  }

  xml_ptr settings{xml_new()};
};

// Recommends a single kind directly, without the full choice. The best tactic is checked in either
// case, and a tactic chosen earlier is checked in addition to it.
TEST_F(MonrecRecorded, BestTacticIsCheckedAndAChosenOneToo) {
  struct tactic_case {
    const char* chosen;                 // "addserver/tactics/memoryscan" before; null: none
    std::vector<std::string> checked;  // the memory ones checked, in order
  };
  // With no earlier choice the SNMP memory alone is checked, a count of 1. With "wmi" chosen
  // before, both are, a count of 2.
  const tactic_case cases[] = {
      {nullptr, {kMem}},
      {"wmi", {kMem, kMemWmi}},
  };
  for (const tactic_case& c : cases) {
    SCOPED_TRACE(c.chosen ? c.chosen : "(none)");
    xml_ptr tree = recorded_h1();
    add_wmi_memory(tree.get());
    if (c.chosen) xml_set_value_at_path(tree.get(), "addserver/tactics/memoryscan", c.chosen);
    // Left empty, so no candidate is held back as already stored.
    monrec_table existing;
    xml_obj* scan = xml_find_child(entry_of(tree.get(), "memory"), "memoryscan");
    // The count is the number of memory instances checked.
    EXPECT_EQ(monrec_recommend_instances("memoryscan", tree.get(), scan, &existing, settings.get()), int(c.checked.size()));
    // The proposals are the same in both rows: the earlier choice affects what is checked, not
    // what is offered.
    EXPECT_EQ(values(tree.get(), "addserver/recommendations", "recommend"), (std::vector<std::string>{kMem, kMemWmi}));
    EXPECT_EQ(values(tree.get(), "addserver/checkedmonitors", "checked"), c.checked);
    EXPECT_EQ(box(tree.get(), "memoryscan/u1/instances/u1", "ischecked"), "true");
    EXPECT_EQ(box(tree.get(), "memoryscan/u0/instances/u0", "ischecked"), "true");  // proposed, shown checked
    // The best tactic is written over the earlier one, so "wmi" is gone from here after the call.
    EXPECT_EQ(xml_get_text(tree.get(), "addserver/tactics/memoryscan", ""), std::string("snmp_hostresources"));
  }
}

struct existing_case {
  const char* name;
  const char* device_ip;
  uint32_t type;
  const char* nv;
  const char* key;         // the scan's tactic string of that monitor
  const char* box_middle;  // its check box
  bool exists;
};

TEST_F(MonrecRecorded, ExistingMonitorsAreMarkedNotProposed) {
  const existing_case cases[] = {
      {"same snmp memory", "10.80.0.11", 35,
       "<addr>10.80.0.11</addr><tactic>snmp_hostresources</tactic><port>161</port><instance><handle>wired</handle></instance>",
       kMem, "memoryscan/u1/instances/u1", true},
      {"address by name, other case", "10.80.0.11", 35,
       "<addr>H1.LAN</addr><tactic>snmp_hostresources</tactic><port>161</port><instance><handle>wired</handle></instance>",
       kMem, "memoryscan/u1/instances/u1", true},
      {"snmp port 1161 differs", "10.80.0.11", 35,
       "<addr>10.80.0.11</addr><tactic>snmp_hostresources</tactic><port>1161</port><instance><handle>wired</handle></instance>",
       kMem, "memoryscan/u1/instances/u1", false},
      {"other device", "10.80.0.12", 35,
       "<addr>10.80.0.11</addr><tactic>snmp_hostresources</tactic><port>161</port><instance><handle>wired</handle></instance>",
       kMem, "memoryscan/u1/instances/u1", false},
      {"ping of localhost for 127.0.0.1", "127.0.0.1", 16, "<addr>localhost</addr>", "PING:16;", "PING", true},
      {"web port by target", "10.80.0.11", 7, "<target>10.80.0.11</target><port>80</port>", kWeb, "u80", true},
  };
  for (const existing_case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg_monitors().clear();
    add_monitor(1001, c.type, c.nv);
    xml_ptr tree = recorded_h1();
    monrec_choose_instances(device(c.device_ip).get(), tree.get(), "/entry", nullptr, settings.get());
    const std::vector<std::string> proposed = values(tree.get(), "addserver/recommendations", "recommend");
    const std::vector<std::string> checked = values(tree.get(), "addserver/checkedmonitors", "checked");
    // An existing monitor disappears from both lists, while its box remains and is marked, so the
    // page can still show it.
    EXPECT_EQ(has(proposed, c.key), !c.exists);
    EXPECT_EQ(has(checked, c.key), !c.exists);
    EXPECT_EQ(box(tree.get(), c.box_middle, "exists"), c.exists ? "true" : "");
    EXPECT_EQ(box(tree.get(), c.box_middle, "ischecked"), c.exists ? "" : "true");
  }
  // A local monitor without address belongs to every device scanned.
  cfg_monitors().clear();
  // Without an address there is nothing to compare with the device, so the monitor counts for both
  // addresses below.
  add_monitor(1002, 35, "<tactic>local</tactic><instance><handle>physical</handle></instance>");
  for (const char* ip : {"10.80.0.11", "10.80.0.12"}) {
    // A new table for each address, so that a hit for the first cannot pass for one of the second.
    monrec_table e;
    EXPECT_TRUE(monrec_existing_tactics(ip, &e));
    EXPECT_TRUE(e.has("type:35;tactic:local;handle:physical;")) << ip;
  }
}

// The setting for type 37 is not enough here: the instance must also be marked "recommended" by
// the scan itself.
TEST_F(MonrecRecorded, BandwidthNeedsTheScansRecommendation) {
  struct bandwidth_case {
    const char* eth0_recommended;  // eth0's "recommended" as changed; null: as recorded ("true")
    bool eth0_proposed;
  };
  // The empty string means that the value is removed. A missing mark and "false" must have the
  // same effect, no proposal.
  const bandwidth_case cases[] = {{nullptr, true}, {"false", false}, {"", false}};
  for (const bandwidth_case& c : cases) {
    SCOPED_TRACE(c.eth0_recommended ? c.eth0_recommended : "(recorded)");
    xml_ptr tree = recorded_h1();
    if (c.eth0_recommended) {
      // Instance u2 is eth0 in the recording. The search starts at the bandwidth entry, not at the
      // root.
      xml_obj* eth0 = xml_find_path(entry_of(tree.get(), "bandwidth"), "bandwidthscan/u0/instances/u2", nullptr, nullptr, false);
      ASSERT_NE(eth0, nullptr);
      if (*c.eth0_recommended) xml_set_value(eth0, "recommended", c.eth0_recommended);
      else xml_remove_value(eth0, xml_find_value(eth0, "recommended"));
    }
    monrec_choose_instances(device("10.80.0.11").get(), tree.get(), "/entry", nullptr, settings.get());
    const std::vector<std::string> proposed = values(tree.get(), "addserver/recommendations", "recommend");
    EXPECT_EQ(has(proposed, kEth0), c.eth0_proposed);
    EXPECT_FALSE(has(proposed, kLo));  // recorded without "recommended"
  }
}

// Follows a user's changes through a rescan. The choices are read into the wanted list, which
// stays in the same tree, and that list then filters what the next scan proposes.
TEST_F(MonrecRecorded, UncheckedRecommendationStaysUnwantedAcrossRescans) {
  xml_ptr tree = recorded_h1();
  monrec_choose_instances(device("10.80.0.11").get(), tree.get(), "/entry", nullptr, settings.get());
  xml_obj* checked = xml_find_path(tree.get(), "addserver/checkedmonitors", nullptr, nullptr, false);
  ASSERT_NE(checked, nullptr);
  // Two recommended strings are taken out and one that was not recommended is put in, as if the
  // user had changed the check boxes.
  xml_remove_value(checked, xml_find_value_eq(checked, "checked", kMem));
  xml_remove_value(checked, xml_find_value_eq(checked, "checked", kWeb));
  xml_add_value(checked, "checked", "type:4;port:21;");
  // Compares the checked list with the recommendations: what is recommended but unchecked becomes
  // "notwanted", and what is checked but not recommended becomes "wanted".
  ASSERT_TRUE(monrec_read_choices(tree.get()));
  EXPECT_EQ(values(tree.get(), "addserver/wantedlist", "notwanted"), (std::vector<std::string>{kMem, kWeb}));
  EXPECT_EQ(values(tree.get(), "addserver/wantedlist", "wanted"), std::vector<std::string>{"type:4;port:21;"});

  xml_ptr restored = monrec_wanted_set(tree.get());
  std::vector<std::string> again;
  for (const xml_item* it = restored->first; it; it = it->next) again.push_back(it->text);
  EXPECT_FALSE(has(again, kMem));
  EXPECT_FALSE(has(again, kWeb));
  // Wanted extras are appended after the recommendations, so the added port comes last.
  EXPECT_EQ(again.back(), "type:4;port:21;");
  EXPECT_EQ(again.size(), 8u);  // the recorded nine, less two, with the one added

  // A rescan of the recording proposes neither again, resource kind or port.
  monrec_choose_instances(device("10.80.0.11").get(), tree.get(), "/entry", nullptr, settings.get());
  const std::vector<std::string> proposed = values(tree.get(), "addserver/recommendations", "recommend");
  EXPECT_FALSE(has(proposed, kMem));
  EXPECT_FALSE(has(proposed, kWeb));
  EXPECT_TRUE(has(proposed, "PING:16;"));
  EXPECT_TRUE(has(proposed, kEth0));
}

TEST_F(MonrecRecorded, SummaryNumbersMemoryPingAndWebPort) {
  xml_ptr tree = recorded_h1();
  // The checked list is written by hand, so the summary is tested without the choice having run.
  xml_obj* checked = xml_make_path(tree.get(), "addserver/checkedmonitors");
  for (const char* c : {kMem, "PING:16;", kWeb}) xml_add_value(checked, "checked", c);
  xml_make_path(tree.get(), "event");
  monrec_table index;
  ASSERT_TRUE(monrec_write_recommendations(tree.get(), xml_make_path(tree.get(), "addserver/tactics"), &index, false));
  EXPECT_EQ(monrec_create_summary(tree.get(), &index), 3);
  const xml_obj* s = xml_find_path(tree.get(), "event/createsummary/monitors", nullptr, nullptr, false);
  ASSERT_NE(s, nullptr);
  std::vector<std::string> keys;
  for (const xml_item* it = s->first; it; it = it->next) keys.push_back(it->name);
  // The number is the place in the checked list. PING takes place 1 without showing it, so the web
  // port is "basic2", not "basic1".
  EXPECT_EQ(keys, (std::vector<std::string>{"memory0", "ping", "basic2"}));
  EXPECT_STREQ(xml_get_text(s, "memory0/desc", ""), "Physical memory");
  EXPECT_STREQ(xml_get_text(s, "memory0/handle", ""), "wired");
  EXPECT_STREQ(xml_get_text(s, "memory0/tactic", ""), "snmp_hostresources");
  EXPECT_STREQ(xml_get_text(s, "ping/type", ""), "ICMP");
  EXPECT_STREQ(xml_get_text(s, "basic2/desc", ""), "http");
  EXPECT_STREQ(xml_get_text(s, "basic2/type", ""), "Basic");
}

// One created monitor: what its record holds, and what it must not hold.
struct create_case {
  const char* name;
  const char* entry;       // the recorded entry a candidate is added to; null: a new entry at the end
  const char* graft;       // the candidate (children of the root) or the new entry
  // Matters for services alone, where the chosen tactic also affects how a candidate of another
  // tactic is stored.
  const char* services;    // "addserver/tactics/services"; null: none
  const char* key;         // the checked tactic string
  uint32_t type;
  // Paths with the exact text expected there; a path without a value is read as "(none)" and fails
  // the comparison.
  std::vector<std::pair<const char*, const char*>> values;
  std::vector<const char*> absent;
};

TEST_F(MonrecRecorded, CreatedMonitorsTakeTheirKindsSettings) {
  // A drive's place depends on its tactic: SNMP fills "nv/drive", local fills "nv/share", and wmi
  // fills neither. SNMP stores the address in "nv/addr", wmi in "nv/target", local not at all. The
  // SNMP service under wmi services keeps its tactic but gets target and credential instead of a
  // community. The Windows row copies the scan's counters and replaces the target "old" with the
  // device's address.
  const create_case cases[] = {
      {"recorded PING", nullptr, nullptr, nullptr, "PING:16;", 16,
       {{"nv/addr", "10.80.0.11"}, {"testing/up", "60"}, {"testing/down", "60"}, {"nv/ui/name", "host1 PING"}}, {}},
      {"recorded web port", nullptr, nullptr, nullptr, kWeb, 7,
       {{"nv/addr", "10.80.0.11"}, {"nv/port", "80"}, {"nv/ui/name", "host1 http"}}, {"nv/tactic", "nv/community"}},
      {"recorded snmp drive", nullptr, nullptr, nullptr, "type:200;tactic:snmp_hostresources;port:161;handle:/;", 200,
       {{"nv/drive", "/"}, {"nv/thold/metric", "%"}, {"nv/thold/avgmin", "15"}, {"nv/community", "public"},
        {"nv/addr", "10.80.0.11"}},
       {"nv/share"}},
      {"local drive C:", "drivespace",
       "<g><u5><tactic>local</tactic><instances><u0><handle>C:</handle><desc>C:</desc></u0></instances></u5></g>",
       nullptr, "type:200;tactic:local;handle:C:;", 200,
       {{"nv/share", "C:"}, {"nv/thold/metric", "%"}, {"nv/thold/avgmin", "15"}, {"nv/tactic", "local"}},
       {"nv/addr", "nv/drive"}},
      {"wmi drive", "drivespace",
       "<g><u6><tactic>wmi</tactic><cred>77</cred><instances><u0><handle>D:</handle><desc>D:</desc></u0></instances></u6></g>",
       nullptr, "type:200;tactic:wmi;handle:D:;", 200,
       // The thresholds are the kind's defaults: the wmi step adds none.
       {{"nv/target", "10.80.0.11"}, {"nv/cred/monitoring", "77"}, {"nv/tactic", "wmi"}, {"nv/thold/avgmin", "15"}},
       {"nv/drive", "nv/share"}},
      {"snmp service under wmi services", "services",
       "<g><u0><tactic>snmp_hostresources</tactic><cred>77</cred><community>public</community><instances><u0>"
       "<handle>lighttpd</handle><desc>lighttpd</desc></u0></instances></u0></g>",
       "wmi", "type:206;tactic:snmp_hostresources;port:161;handle:lighttpd;", 206,
       {{"nv/tactic", "snmp_hostresources"}, {"nv/target", "10.80.0.11"}, {"nv/cred/monitoring", "77"},
        {"nv/instance/handle", "lighttpd"}},
       {"nv/community", "nv/snmpver"}},
      {"windows counters", nullptr,
       "<g><type>windows</type><windowsscan><u0><tactic>wmi</tactic><nv><counters><c0>Processor</c0></counters>"
       "<target>old</target></nv></u0><cred>78</cred></windowsscan></g>",
       nullptr, "type:215;", 215,
       {{"nv/counters/c0", "Processor"}, {"nv/target", "10.80.0.11"}, {"nv/cred/monitoring", "78"},
        {"nv/ui/name", "host1 Microsoft Windows"}},
       {}},
  };
  for (const create_case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg_monitors().clear();
    xml_ptr tree = recorded_h1();
    // Three ways to prepare the tree: add a candidate to a recorded kind, append a whole new
    // entry, or leave the recording as it is.
    if (c.graft && c.entry) {
      xml_obj* entry = entry_of(tree.get(), c.entry);
      // Service candidates lie one level deeper, in "services/set". The other kinds use the
      // entry's type plus "scan", so "drivespace" leads to "drivespacescan".
      xml_obj* scan = std::string(c.entry) == "services" ? xml_find_path(entry, "services/set", nullptr, nullptr, false)
                                                         : xml_find_child(entry, (std::string(c.entry) + "scan").c_str());
      graft(scan, c.graft);
    } else if (c.graft) {
      // release() hands the parsed root over to the tree, which keeps it as the new entry;
      // otherwise the smart pointer would free it.
      xml_add_child(tree.get(), "entry", parse(c.graft).release());
    }
    if (c.services) xml_set_value_at_path(tree.get(), "addserver/tactics/services", c.services);
    xml_make_path(tree.get(), "event2");
    monrec_table index;
    // True is needed for the SNMP service row: its tactic is not the chosen "wmi", and with false
    // its string would be missing from the index.
    ASSERT_TRUE(monrec_write_recommendations(tree.get(), xml_make_path(tree.get(), "addserver/tactics"), &index, true));
    ASSERT_TRUE(index.has(c.key)) << c.key;
    // The list to create is built directly, so one monitor is made per row whatever the
    // recommendations would be.
    xml_ptr checked = parse(std::string("<c><checked>") + c.key + "</checked></c>");
    ASSERT_TRUE(monrec_create_checked(tree.get(), checked.get(), settings.get(), &index));
    // Falls back to 0 if nothing was created; the lookup then fails, and the message prints
    // "event2" to show what was left there.
    const int64_t id = xml_get_int64(tree.get(), "event2/monitor", 0);
    config_ref m = cfg_monitors().find(id);
    ASSERT_TRUE(m) << xml_to_string(xml_find_child(tree.get(), "event2"), "event2", false, 1);
    EXPECT_EQ(m->type_id(), c.type);
    for (const auto& [path, value] : c.values) EXPECT_STREQ(xml_get_text(m->tree(), path, "(none)"), value) << path;
    // Asks for the value to be missing altogether. An empty text would not do, as a setting of
    // another tactic must not appear in the record.
    for (const char* path : c.absent) EXPECT_EQ(xml_lookup(m->tree(), path), nullptr) << path;
    // The device: made once, the monitor under it; PING is one of its members as well.
    const int64_t device_id = xml_get_int64(tree.get(), "event2/group", 0);
    // The device is kept in the containers, not among the monitors, and must cover the monitor
    // just made.
    config_ref d = cfg_containers().find(device_id);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->covers(m.get(), 0, false));
    EXPECT_STREQ(xml_get_text(d->tree(), "nv/ui/name", ""), "host1");
  }
}

// Creates three monitors of different kinds in one call and checks that they share one new device.
TEST_F(MonrecRecorded, OneDeviceUnderManagedDevicesForTheWholeRun) {
  xml_ptr tree = recorded_h1();
  xml_make_path(tree.get(), "event2");
  monrec_table index;
  ASSERT_TRUE(monrec_write_recommendations(tree.get(), xml_make_path(tree.get(), "addserver/tactics"), &index, false));
  xml_ptr checked = parse(std::string("<c><checked>") + kMem + "</checked><checked>PING:16;</checked><checked>" + kWeb +
                          "</checked></c>");
  ASSERT_TRUE(monrec_create_checked(tree.get(), checked.get(), settings.get(), &index));
  // "event2" holds plain values, not elements: three monitor ids and a single group id.
  EXPECT_EQ(xml_count_elements(xml_find_child(tree.get(), "event2")), 0u);
  EXPECT_EQ(values(tree.get(), "event2", "monitor").size(), 3u);
  const std::vector<std::string> groups = values(tree.get(), "event2", "group");
  ASSERT_EQ(groups.size(), 1u);
  // Creating the device rewrites the request: the group becomes "existing" and its parent id is
  // that of the new device, so the monitors that follow go under it instead of getting one of
  // their own.
  EXPECT_STREQ(xml_get_text(tree.get(), "addserver/createingroup", ""), "existing");
  EXPECT_EQ(xml_get_text(tree.get(), "addserver/groupparentid", ""), groups[0]);
  // Counts across the whole store, which would also reveal a second device that was not listed in
  // "event2".
  unsigned devices = 0;
  for (config_obj* r : cfg_containers().get_all())
    if (r && r->type_id() == config_typeid::device) ++devices;
  EXPECT_EQ(devices, 1u);
  config_ref managed = cfg_singleton_get(config_typeid::managed_devices);
  config_ref d = cfg_containers().find(std::stoll(groups[0]));
  ASSERT_TRUE(managed && d);
  // The new device must hang below the managed devices container; being stored is not enough.
  EXPECT_TRUE(managed->covers(d.get(), 0, false));
}

}  // namespace
