// Recommendations and monitor creation over the scan trees recorded against the test LAN (h1:
// SNMP, web and PING; h2: mail only), as network scan entry files hold them: the checked tactic
// strings, the summary and the created monitors' names and settings.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/hierarchy_link.h"
#include "config/store_init.h"
#include "config/store_test_support.h"
#include "config/type_ids.h"
#include "discovery/recommend/monitor_create.h"
#include "discovery/recommend/monitor_recs.h"
#include "monrec_fixture.h"
#include "harness/test_paths.h"

namespace {

// A file that cannot be opened leaves the text empty, and the failure then shows up in parse().
xml_ptr recorded(const char* file) {
  std::ifstream in(std::string(kx_test::test_data()) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return kx_test::parse(text.str());
}

// Takes a null node as an empty list, so the result of a path search can be passed in unchecked.
std::vector<std::string> values(const xml_obj* node, const char* name) {
  std::vector<std::string> out;
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next)
    if (!it->is_element() && std::string(it->name) == name) out.push_back(it->text);
  return out;
}

class MonrecLan : public kx_test::linked_store_fixture {
 protected:
  void SetUp() override {
    // The override replaces the base version, so the store has to be set up by an explicit call,
    // here before the defaults are applied.
    kx_test::linked_store_fixture::SetUp();
    // The recommendations come from the configuration defaults instead of a hand-written tree, so
    // a change to those defaults can change the expected lists below.
    config_apply_defaults(config_typeid::discovery_recs, settings.get());
  }
  xml_ptr settings{xml_new()};
};

struct lan_case {
  const char* file;
  const char* address;
  const char* name;
  int count;
  std::vector<std::string> checked;
  // The number in a key is the string's place in the checked list, counted from 0. PING gets no
  // number but still uses up its place, so "ping" at place 6 is followed by "basic7".
  std::vector<std::string> summary;  // "<key>/<type>" of event/createsummary/monitors
  std::vector<std::string> names;    // the created monitors, in order
};

// Runs the whole chain on one tree: choose, index the scan nodes, summarise, restore the wanted
// set, create. Each step reads what an earlier one left in the tree or the index, so the order
// matters.
TEST_F(MonrecLan, RecordedScansGiveTheirRecommendationsAndMonitors) {
  const lan_case cases[] = {
      {"lan_h1_scan.xml", "10.80.0.11", "h1", 9,
       {"type:35;tactic:snmp_hostresources;port:161;handle:wired;",
        "type:37;tactic:snmp_hostresources;port:161;handle:.2,9E3FFEED627B;",  // lo is not recommended
        "type:36;tactic:snmp_ucd;port:161;handle:total;", "type:200;tactic:snmp_hostresources;port:161;handle:/;",
        "type:200;tactic:snmp_hostresources;port:161;handle:/dev/shm;",
        "type:200;tactic:snmp_hostresources;port:161;handle:/run/netns;", "PING:16;", "type:29;port:161;",
        "type:7;port:80;"},
       {"memory0/memory", "bandwidth1/bandwidth", "cpu2/cpu", "drivespace3/drivespace", "drivespace4/drivespace",
        "drivespace5/drivespace", "ping/ICMP", "basic7/Basic", "basic8/Basic"},
       {"h1 Physical memory Memory", "h1 eth0 (if:2)  10000.00 Mbps Bandwidth", "h1 Processor Total CPU",
        "h1 / Drivespace", "h1 /dev/shm Drivespace", "h1 /run/netns Drivespace", "h1 PING", "h1 snmp", "h1 http"}},
      // h2 answers on its mail port only: no PING.
      {"lan_h2_scan.xml", "10.80.0.12", "h2", 1, {"type:28;port:25;"}, {"basic0/Basic"}, {"h2 smtp"}},
  };
  // The monitors of h1 are still stored while h2 runs. They belong to another address and must not
  // hide its port; the tree is new, so "event2" lists the ids of this case alone.
  for (const lan_case& c : cases) {
    SCOPED_TRACE(c.file);
    xml_ptr tree = recorded(c.file);
    ASSERT_TRUE(tree);
    // The address ends up in the created monitors and the group name becomes the first word of
    // their names, as in "h1 PING".
    xml_set_value_at_path(tree.get(), "addserver/addr", c.address);
    xml_set_value_at_path(tree.get(), "addserver/newgroupname", c.name);
    xml_ptr device = kx_test::parse(std::string("<d><ip>") + c.address + "</ip></d>");
    // In these files the entries stand directly below the root, hence "/entry" instead of the
    // longer path of a session tree.
    const int count = monrec_choose_instances(device.get(), tree.get(), "/entry", nullptr, settings.get());
    const std::vector<std::string> checked =
        values(xml_find_path(tree.get(), "addserver/checkedmonitors", nullptr, nullptr, false), "checked");
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(checked, c.checked);

    monrec_table index;
    // Has to follow the choice, which records the winning tactics under "addserver/tactics"; with
    // false, the services are indexed for the chosen tactic alone.
    ASSERT_TRUE(monrec_write_recommendations(tree.get(), xml_make_path(tree.get(), "addserver/tactics"), &index, false));
    xml_make_path(tree.get(), "event");
    EXPECT_EQ(monrec_create_summary(tree.get(), &index), int(c.summary.size()));
    std::vector<std::string> summary;
    if (const xml_obj* m = xml_find_path(tree.get(), "event/createsummary/monitors", nullptr, nullptr, false))
      for (const xml_item* it = m->first; it; it = it->next)
        if (it->is_element()) summary.push_back(std::string(it->name) + "/" + xml_get_text(it->child, "type", ""));
    EXPECT_EQ(summary, c.summary);

    xml_make_path(tree.get(), "event2");
    // Comes after the summary, because building this set takes away the checked list that the
    // summary is made from.
    xml_ptr wanted = monrec_wanted_set(tree.get());
    ASSERT_TRUE(monrec_create_checked(tree.get(), wanted.get(), settings.get(), &index));
    std::vector<std::string> names;
    // "event2" lists the created ids as text, the device's "group" beside the monitors, so other
    // names are passed over.
    for (const xml_item* it = xml_find_child(tree.get(), "event2")->first; it; it = it->next) {
      if (std::string(it->name) != "monitor") continue;
      config_ref m = cfg_monitors().find(std::stoll(it->text));
      ASSERT_TRUE(m) << it->text;
      names.push_back(xml_get_text(m->tree(), "nv/ui/name", ""));
    }
    EXPECT_EQ(names, c.names);
    if (std::string(c.name) != "h1") continue;
    // The SNMP settings come from the candidate that answered; the drive is the instance's handle.
    struct setting {
      const char* name;
      const char* path;
      const char* value;
    };
    // The text "(none)" stands for a value that is not there: the web monitor has no community.
    // The interface speed of 10000000000 is the 10000.00 Mbps of the monitor's name, and too large
    // for 32 bits.
    const setting settings_of[] = {
        {"h1 Processor Total CPU", "nv/community", "public"}, {"h1 Processor Total CPU", "nv/port", "161"},
        {"h1 Processor Total CPU", "nv/tactic", "snmp_ucd"},  {"h1 / Drivespace", "nv/drive", "/"},
        {"h1 / Drivespace", "nv/thold/metric", "%"},          {"h1 / Drivespace", "nv/thold/avgmin", "15"},
        {"h1 snmp", "nv/community", "public"},                {"h1 snmp", "nv/port", "161"},
        {"h1 http", "nv/addr", "10.80.0.11"},                 {"h1 http", "nv/community", "(none)"},
        {"h1 eth0 (if:2)  10000.00 Mbps Bandwidth", "nv/instance/ifspeed", "10000000000"},
    };
    for (const setting& x : settings_of) {
      const config_obj* found = nullptr;
      // Looks the monitor up by its display name, as its id depends on the order of creation. The
      // collection's list may hold null entries, which are skipped.
      for (config_obj* m : cfg_monitors().get_all())
        if (m && std::string(xml_get_text(m->tree(), "nv/ui/name", "")) == x.name) found = m;
      ASSERT_TRUE(found) << x.name;
      EXPECT_EQ(std::string(xml_get_text(found->tree(), x.path, "(none)")), x.value) << x.name << " " << x.path;
    }
  }
}

}  // namespace
