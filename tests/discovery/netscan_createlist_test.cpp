// The add-server creation list from the network scan list over entry files recorded from the test
// LAN (h1: SNMP, web and PING; h2: mail only): which "item" fields count, the counts, the groups and
// their summaries; then the devices are created from that list and monitors/scanfwd by their
// creation date selects exactly the monitors made.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/networkscan_obj.h"
#include "config/singletons.h"
#include "config/store_test_support.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "discovery/netscan/netscan_actions.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/netscan/netscan_record.h"
#include "discovery/pages/netscan_createlist.h"
#include "monrec_fixture.h"
#include "web/pages/smartgroups/list_search.h"
#include "web/pages/monitors/list_page_data.h"
#include "web/web_test_support.h"
#include "harness/test_paths.h"

namespace {

using fields = std::vector<std::pair<std::string, std::string>>;

xml_ptr recorded(const char* file) {
  std::ifstream in(std::string(kx_test::test_data()) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return kx_test::parse(text.str());
}

class NetscanCreatelist : public kx_test::linked_store_fixture {
 protected:
  void SetUp() override {
    kx_test::linked_store_fixture::SetUp();
    list = dynamic_cast<kx6_networkscan_obj*>(cfg_singleton_get(config_typeid::network_scan).get());
    ASSERT_TRUE(list);
    config_apply_defaults(config_typeid::discovery_recs, settings.get());
    // 41 is h1 (named), 42 is h2 without a name; 43 has no entry file.
    xml_obj* tree = list->tree();
    if (xml_obj* old = xml_find_child(tree, "entries")) xml_free(xml_remove_child(tree, old));
    xml_add_child(tree, "entries",
                  kx_test::parse("<entries><entry><file>41</file><ip>10.80.0.11</ip><name>h1</name><names><name>h1"
                                 "</name></names><state>scanned</state></entry><entry><file>42</file><ip>10.80.0.12"
                                 "</ip><state>scanned</state></entry><entry><file>43</file><ip>10.80.0.13</ip>"
                                 "<checkcount>2</checkcount></entry></entries>").release());
    for (const auto& [id, file, ip] : {std::tuple{"41", "lan_h1_scan.xml", "10.80.0.11"},
                                       std::tuple{"42", "lan_h2_scan.xml", "10.80.0.12"}}) {
      xml_ptr scan = recorded(file);
      ASSERT_TRUE(scan) << file;
      ASSERT_TRUE(netscan_record_scan_result(scan.get(), entry(id), id, ip, 1, settings.get())) << file;
    }
  }
  xml_obj* entry(const char* file) {
    return xml_find_child_with_value(xml_find_child(list->tree(), "entries"), "entry", "file", file, false);
  }
  // "name:summary monitor count" of every group, in order.
  static std::string groups(const xml_obj* vs) {
    std::string out;
    const xml_obj* a = xml_find_child(vs, "addserver");
    for (const xml_item* it = a ? a->first : nullptr; it; it = it->next)
      if (it->is_element() && std::string(it->name) == "group")
        out += std::string(xml_get_text(it->child, "name", "-")) + ":" +
               std::to_string(xml_count_elements(xml_find_path(it->child, "summary/monitors", nullptr, nullptr, false))) +
               " ";
    return out;
  }
  static std::string items(const xml_obj* vs) {
    std::string out;
    const xml_obj* l = xml_find_path(vs, "event2/createlist", nullptr, nullptr, false);
    for (const xml_item* it = l ? l->first : nullptr; it; it = it->next)
      if (!it->is_element()) out += std::string(it->name) + "=" + it->text + " ";
    return out;
  }

  kx6_networkscan_obj* list = nullptr;
  xml_ptr settings{xml_new()};
};

}  // namespace

TEST_F(NetscanCreatelist, TickedEntriesGiveGroupsSummariesAndCounts) {
  ASSERT_EQ(std::string(xml_get_text(entry("41"), "checkcount", "")), "9");
  ASSERT_EQ(std::string(xml_get_text(entry("42"), "checkcount", "")), "1");
  struct Case {
    const char* name;
    fields posted;
    const char* h2_count;  // the checkcount 42 is given first
    const char* groups;
    const char* items;
    const char* monitors;
    const char* devices;
  } cases[] = {
      {"names with slashes and capitals count", {{"/item", "41"}, {"\\ITEM", "42"}, {"Item", "43"}}, "1",
       "h1:9 10.80.0.12:1 ", "item=41 item=42 item=43 ", "12", "3"},
      {"values that are no number are skipped",
       {{"item", "abc"}, {"item", "1.5"}, {"item", "-41"}, {"items", "41"}, {"item", "42"}}, "1", "10.80.0.12:1 ",
       "item=42 ", "1", "1"},
      {"a checkcount of 0 is not created but still listed", {{"item", "41"}, {"item", "42"}}, "0",
       "h1:9 10.80.0.12:1 ", "item=41 ", "9", "1"},
      {"nothing ticked", {{"item", "99"}}, "1", "", "", "0", "0"},
  };
  for (const Case& c : cases) {
    xml_set_value(entry("42"), "checkcount", c.h2_count);
    xml_ptr vs = kx_test::parse("<vs><addserver><group><name>old</name></group></addserver><event2><createlist><item>7"
                                "</item></createlist></event2></vs>");
    ASSERT_TRUE(netscan_prepare_createlist(&c.posted, vs.get())) << c.name;
    EXPECT_EQ(groups(vs.get()), c.groups) << c.name;
    EXPECT_EQ(items(vs.get()), c.items) << c.name;
    EXPECT_EQ(std::string(xml_get_text(vs.get(), "addserver/moncreatecount", "")), c.monitors) << c.name;
    EXPECT_EQ(std::string(xml_get_text(vs.get(), "addserver/groupcreatecount", "")), c.devices) << c.name;
    if (*c.groups) {
      EXPECT_EQ(std::string(xml_get_text(vs.get(), "addserver/addr", "")), "DEVICENAME") << c.name;
      EXPECT_EQ(std::string(xml_get_text(vs.get(), "addserver2/nameconvention", "")), "SERVER_INSTANCE_TYPE");
      EXPECT_EQ(std::string(xml_get_text(vs.get(), "addserver2/nameseperator", "")), "1");
    }
  }
  const fields none;
  xml_ptr vs(xml_new());
  EXPECT_FALSE(netscan_prepare_createlist(nullptr, vs.get()));
  EXPECT_FALSE(netscan_prepare_createlist(&none, nullptr));
  cfg_singleton_set(config_typeid::network_scan, nullptr);
  xml_set_value(vs.get(), "keep", "1");
  EXPECT_FALSE(netscan_prepare_createlist(&none, vs.get()));
  EXPECT_EQ(xml_to_string(vs.get(), "vs", false, -1), "<vs><keep>1</keep></vs>") << "nothing changed";
}

TEST_F(NetscanCreatelist, ScanfwdByCreationDateListsTheMonitorsTheScanMade) {
  kx6_viewstate_obj* session = new kx6_viewstate_obj(77);
  config_ref hold(session);
  ASSERT_TRUE(session->attach_tree(xml_new(), true));
  const fields ticked{{"item", "41"}, {"item", "42"}};
  ASSERT_TRUE(netscan_prepare_createlist(&ticked, session->tree()));
  std::unordered_set<int64_t> before;
  for (const auto& e : cfg_monitors().entries()) before.insert(e.id);
  ASSERT_TRUE(netscan_add_devices(session->tree()));
  std::set<int64_t> made;
  std::string date;
  for (const auto& e : cfg_monitors().entries())
    if (!before.count(e.id)) {
      made.insert(e.id);
      if (date.empty()) date = xml_get_text(e.record->tree(), "tags/tag/value", "");
    }
  ASSERT_EQ(made.size(), 10u) << "h1's nine and h2's one";
  ASSERT_FALSE(date.empty());
  // Monitors made in the same second share the date; a run across a second keeps the earlier ones.
  std::set<int64_t> want;
  for (int64_t id : made)
    if (xml_get_text(cfg_monitors().find(id)->tree(), "tags/tag/value", "") == date) want.insert(id);

  xml_ptr request(xml_parse("<r><verb>get</verb><sid>77</sid></r>"));
  webtest::socket_pair sp;
  cgi_monitors_scanfwd(*sp.c, request.get(), true, {{"createdate", date}}, {}, session, nullptr);
  EXPECT_NE(sp.read(5000).find("area=monitors&action=list&"), std::string::npos);
  std::unordered_set<int64_t> members, linked;
  list_query_members(77, session, members, linked);
  EXPECT_EQ(std::set<int64_t>(members.begin(), members.end()), want);
  EXPECT_TRUE(linked.empty());
}
