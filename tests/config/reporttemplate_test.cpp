// Report templates: system kinds, user templates, time span forms, sub-ids, visibility, coverage
// and the removal of a deleted object from the data sources.
#include <gtest/gtest.h>

#include <string>

#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/record_factory.h"
#include "config/reporttemplate_obj.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "store_test_support.h"

namespace T = config_typeid;

namespace {

xml_ptr parse(const std::string& text) {
  xml_ptr t(xml_parse(text.c_str()));
  EXPECT_TRUE(t) << text;
  return t;
}

std::string head(int64_t id, uint32_t type) {
  return "<id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>";
}

std::string text(const xml_obj* node, const char* path) { return xml_get_text(node, path, "<none>"); }

class ReportTemplate : public kx_test::store_fixture {
 protected:
  // A record of the factory's class with the given body, or null when it refuses the tree.
  config_ref make(int64_t id, uint32_t type, const std::string& body) {
    config_ref r(config_create_object(type, id));
    EXPECT_NE(dynamic_cast<kx8_reporttemplate_obj*>(r.get()), nullptr);
    if (!r->attach_tree(parse("<t>" + head(id, type) + body + "</t>").release(), true)) return nullptr;
    return r;
  }
  static kx8_reporttemplate_obj* rt(const config_ref& r) { return dynamic_cast<kx8_reporttemplate_obj*>(r.get()); }
  static std::string prop(config_obj* r, const char* key) {
    sz_ptr out;
    return r->get_property(key, out) && out ? std::string(out.get()) : "<none>";
  }
  config_obj* add(config_obj_collection& registry, uint32_t type, int64_t id, const std::string& body = "") {
    config_ref r(config_create_object(type, id));
    EXPECT_TRUE(r && r->attach_tree(parse("<r>" + head(id, type) + body + "</r>").release(), true));
    registry.insert(r.get());
    return r.get();
  }
};

}  // namespace

TEST_F(ReportTemplate, SystemKindsAreChecked) {
  const struct {
    const char* systype;
    const char* handle;
    bool accepted;
  } cases[] = {
      {"system", "status", true},         {"SYSTEM", "Status", true},          {"group", "status", false},
      {"device", "cpu-utilization", true}, {"group", "monitor-downtime", true}, {"device", "bogus", false},
      {"other", "status", false},          {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    std::string body;
    if (c.systype) body += std::string("<systype>") + c.systype + "</systype><syshandle>" + c.handle + "</syshandle>";
    config_ref r = make(7, T::default_report, body);
    EXPECT_EQ(r != nullptr, c.accepted) << (c.systype ? c.systype : "none") << "/" << (c.handle ? c.handle : "");
    if (r) {
      EXPECT_TRUE(rt(r)->is_system());
    }
  }
  // A refused tree leaves the record with its previous tree.
  config_ref r = make(7, T::default_report, "<systype>system</systype><syshandle>status</syshandle>");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->attach_tree(parse("<t>" + head(7, T::default_report) + "<systype>group</systype></t>").release(), true));
  EXPECT_EQ(text(r->tree(), "systype"), "system");
  EXPECT_TRUE(rt(r)->in_category("System"));
  EXPECT_FALSE(rt(r)->in_category("my"));
  EXPECT_FALSE(rt(r)->in_category(nullptr));
}

TEST_F(ReportTemplate, UserTemplatesLoseTheSystemKeys) {
  config_ref r = make(8, T::report_template, "<systype>system</systype><syshandle>status</syshandle><x><systype>k</systype></x>");
  ASSERT_TRUE(r);
  EXPECT_EQ(xml_find_value(r->tree(), "systype"), nullptr);
  EXPECT_EQ(xml_find_value(r->tree(), "syshandle"), nullptr);
  EXPECT_EQ(text(r->tree(), "x/systype"), "k");  // only top-level values go
  EXPECT_TRUE(rt(r)->in_category("MY"));
  EXPECT_FALSE(rt(r)->in_category("system"));
  EXPECT_EQ(prop(r.get(), ".rt.type"), "report template");
  EXPECT_EQ(prop(r.get(), "type"), "<none>");  // the prefix is required
}

TEST_F(ReportTemplate, TimeSpansAreConvertedFromTheOlderForm) {
  config_ref r = make(9, T::report_template,
                      "<timespans>"
                      "<ts><subid>1</subid><direction><days>forward</days></direction><move><days>3</days></move>"
                      "<include><days>2</days></include></ts>"
                      "<ts><subid>2</subid><move><hours>5</hours></move><rangestart>4</rangestart>"
                      "<granularity>hour</granularity><forward>false</forward></ts>"
                      "<ts><subid>3</subid><rangestart>2</rangestart><rangelength>1</rangelength>"
                      "<granularity>week</granularity></ts>"
                      "<ts><subid>4</subid></ts>"
                      "</timespans>");
  ASSERT_TRUE(r);
  const xml_obj* spans = xml_find_child(r->tree(), "timespans");
  const xml_obj* kept = xml_find_child(spans, "ts", 0);
  const xml_obj* partial = xml_find_child(spans, "ts", 1);
  const xml_obj* week = xml_find_child(spans, "ts", 2);
  const xml_obj* bare = xml_find_child(spans, "ts", 3);
  EXPECT_EQ(text(kept, "move/days"), "3");
  EXPECT_EQ(text(kept, "move/hours"), "<none>");
  // Only "move": converted, its old values reset before the legacy numbers apply.
  EXPECT_EQ(text(partial, "move/hours"), "4");
  EXPECT_EQ(text(partial, "direction/hours"), "backward");
  EXPECT_EQ(text(partial, "include/hours"), "1");
  EXPECT_EQ(xml_count_elements(partial, "move"), 1u);
  EXPECT_EQ(xml_find_child(partial, "move")->count, 5u);
  EXPECT_EQ(text(week, "move/days"), "14");
  EXPECT_EQ(text(week, "include/days"), "7");
  EXPECT_EQ(text(week, "direction/days"), "forward");
  EXPECT_EQ(text(week, "move/months"), "0");
  EXPECT_EQ(text(week, "direction/months"), "backward");
  EXPECT_EQ(text(bare, "direction/days"), "forward");
  EXPECT_EQ(text(bare, "include/days"), "1");
  EXPECT_EQ(text(bare, "move/days"), "0");
}

TEST_F(ReportTemplate, SubIdsAreMadeUniqueAndDirtyValuesDropped) {
  config_ref r = make(10, T::report_template,
                      "<datasources><ds><subid>2</subid><dirty>1</dirty></ds></datasources>"
                      "<cells><c><subid>4</subid><cols><col><subid>4</subid><cols><col><x>1</x></col></cols></col>"
                      "</cols></c><c><name>second</name><subid>4</subid></c><c><name>third</name></c></cells>");
  ASSERT_TRUE(r);
  const xml_obj* t = r->tree();
  EXPECT_EQ(xml_find_value(xml_find_child(xml_find_child(t, "datasources"), "ds"), "dirty"), nullptr);
  const xml_obj* cells = xml_find_child(t, "cells");
  const xml_obj* first = xml_find_child(cells, "c", 0);
  EXPECT_EQ(text(first, "subid"), "4");
  // The first walked keeps 4; later duplicates and missing ids get the free ids above the largest.
  const xml_obj* col = xml_find_child(xml_find_child(first, "cols"), "col");
  EXPECT_EQ(text(col, "subid"), "5");
  EXPECT_EQ(text(xml_find_child(xml_find_child(col, "cols"), "col"), "subid"), "6");
  const xml_obj* second = xml_find_child(cells, "c", 1);
  EXPECT_EQ(text(second, "subid"), "7");
  EXPECT_STREQ(second->first->name, "subid");  // placed first
  EXPECT_EQ(text(xml_find_child(cells, "c", 2), "subid"), "8");

  EXPECT_EQ(rpt_template_renumber(t, nullptr), 10u);
  xml_ptr extra = parse("<e><subid>20</subid></e>");
  EXPECT_EQ(rpt_template_renumber(t, extra.get()), 22u);
  xml_ptr empty = parse("<t/>");
  EXPECT_EQ(rpt_template_renumber(empty.get(), nullptr), 1u);

  const char* kind = nullptr;
  EXPECT_EQ(rpt_template_find_item(t, 2, kind), xml_find_child(xml_find_child(t, "datasources"), "ds"));
  EXPECT_STREQ(kind, "ds");
  EXPECT_EQ(rpt_template_find_item(t, 7, kind), second);
  EXPECT_STREQ(kind, "cell");
  EXPECT_EQ(rpt_template_find_item(t, 5, kind), col);
  EXPECT_STREQ(kind, "col");
  EXPECT_EQ(rpt_template_find_item(t, 99, kind), nullptr);
  EXPECT_EQ(kind, nullptr);
}

TEST_F(ReportTemplate, MergeTableKeepsEachIdOnce) {
  xml_ptr list = parse("<l><u0>5</u0><u1>x</u1><u2>-3</u2><u3>5</u3><u4></u4><u5>7</u5></l>");
  std::unordered_set<int64_t> ids{99};
  rpt_template_merge_table(ids, list.get());
  EXPECT_EQ(ids, (std::unordered_set<int64_t>{5, -3, 7}));
  EXPECT_EQ(list->count, 3u);
  EXPECT_EQ(text(list.get(), "u2"), "-3");
}

TEST_F(ReportTemplate, VisibilityFollowsTheAccessList) {
  add(cfg_users(), T::user, 42, "<digest>0123456789abcdef0123456789abcdef</digest><accessmap><recent>8</recent></accessmap>");
  add(cfg_users(), T::user, 43, "<digest>0123456789abcdef0123456789abcdef</digest><accessmap><recent>1</recent></accessmap>");
  add(cfg_users(), T::administrator, 44, "<digest>0123456789abcdef0123456789abcdef</digest>");
  config_ref open = make(11, T::report_template, "");
  ASSERT_TRUE(open);
  EXPECT_TRUE(rt(open)->visible_to(12345, false));
  config_ref closed = make(12, T::report_template, "<acmode>private</acmode><acl><u0>42</u0><u1>43</u1></acl>");
  ASSERT_TRUE(closed);
  EXPECT_TRUE(rt(closed)->visible_to(42, false));
  EXPECT_FALSE(rt(closed)->visible_to(43, false));   // no list right on "recent"
  EXPECT_FALSE(rt(closed)->visible_to(44, false));   // not in the list
  EXPECT_TRUE(rt(closed)->visible_to(44, true));     // the user manager sees every template
  EXPECT_FALSE(rt(closed)->visible_to(99, true));    // unknown user
  EXPECT_EQ(prop(closed.get(), ".rt.inacl.42"), "true");
  EXPECT_EQ(prop(closed.get(), ".rt.inacl.43"), "false");
  EXPECT_EQ(prop(closed.get(), ".rt.inacl.x"), "false");
}

TEST_F(ReportTemplate, CoversMembersAndDependencies) {
  config_obj* monitor = add(cfg_monitors(), 5, 100, kx_test::monitor_fields);
  config_obj* other = add(cfg_monitors(), 5, 101, kx_test::monitor_fields);
  auto* group = dynamic_cast<kx6_group_obj*>(add(cfg_containers(), T::group, 200));
  ASSERT_NE(group, nullptr);
  group->children().insert(monitor);
  group->dependencies().insert(other);
  add(cfg_containers(), T::root_group, 1);

  config_ref members = make(13, T::report_template, "<datasources><ds><members><u0>200</u0></members></ds></datasources>");
  config_ref depends = make(14, T::report_template, "<datasources><ds><depends><u0>200</u0></depends></ds></datasources>");
  config_ref direct = make(15, T::report_template, "<datasources><ds><monitors><u0>101</u0></monitors></ds></datasources>");
  config_ref root = make(16, T::report_template, "<datasources><ds><members><u0>1</u0></members></ds></datasources>");
  ASSERT_TRUE(members && depends && direct && root);
  EXPECT_TRUE(members->covers(monitor, 0, false));
  EXPECT_FALSE(members->covers(other, 0, false));
  EXPECT_FALSE(depends->covers(monitor, 0, false));
  EXPECT_TRUE(depends->covers(other, 0, false));
  EXPECT_TRUE(direct->covers(other, 0, false));
  EXPECT_FALSE(direct->covers(monitor, 0, false));
  EXPECT_TRUE(root->covers(other, 0, false));
  EXPECT_TRUE(members->covers(group, 0, false));
  EXPECT_TRUE(depends->covers(group, 0, false));
  EXPECT_FALSE(direct->covers(group, 0, false));
  EXPECT_FALSE(members->covers(nullptr, 0, false));
  EXPECT_EQ(prop(members.get(), ".rt.within.mon.100"), "true");
  EXPECT_EQ(prop(members.get(), ".rt.within.mon.101"), "false");
  EXPECT_EQ(prop(members.get(), ".rt.within.grp.200"), "true");
  EXPECT_EQ(prop(members.get(), ".rt.within.mon.999"), "false");
}

TEST_F(ReportTemplate, RemovingAnObjectDropsEmptiedSourcesAndTheirCells) {
  config_ref r = make(17, T::report_template,
                      "<datasources><ds><subid>1</subid><monitors><u0>100</u0></monitors></ds>"
                      "<ds><subid>2</subid><monitors><u0>100</u0></monitors><members><u0>200</u0></members></ds>"
                      "</datasources><cells><c><subid>3</subid><datasource>1</datasource></c>"
                      "<c><subid>4</subid><datasource>2</datasource></c></cells>");
  ASSERT_TRUE(r);
  bool emptied = true;
  EXPECT_TRUE(rt(r)->remove_object(100, emptied));
  EXPECT_FALSE(emptied);
  const xml_obj* sources = xml_find_child(r->tree(), "datasources");
  ASSERT_EQ(xml_count_elements(sources), 1u);
  const xml_obj* left = xml_find_child(sources, "ds");
  EXPECT_EQ(text(left, "subid"), "2");
  EXPECT_EQ(xml_find_child(left, "monitors"), nullptr);  // a list left empty goes
  EXPECT_EQ(text(left, "members/u0"), "200");
  const xml_obj* cells = xml_find_child(r->tree(), "cells");
  ASSERT_EQ(xml_count_elements(cells), 1u);
  EXPECT_EQ(text(xml_find_child(cells, "c"), "datasource"), "2");
  xml_ptr saved = read_record("config/rtemplates/17.x");
  ASSERT_TRUE(saved);
  EXPECT_EQ(xml_count_elements(xml_find_child(saved.get(), "datasources")), 1u);

  bool hook_emptied = false;
  EXPECT_TRUE(rpt_template_remove_object_hook(r.get(), 200, hook_emptied));
  EXPECT_TRUE(hook_emptied);
  EXPECT_EQ(xml_count_elements(xml_find_child(r->tree(), "cells")), 0u);
  config_obj plain(5, 3899977);
  EXPECT_FALSE(rpt_template_remove_object_hook(&plain, 200, hook_emptied));
}

TEST_F(ReportTemplate, RemovalReportsAFailedWrite) {
  config_ref r = make(18, T::report_template, "<datasources><ds><subid>1</subid><monitors><u0>5</u0></monitors></ds></datasources>");
  ASSERT_TRUE(r);
  // The store's config folder is a file: nothing can be written there.
  std::filesystem::remove_all(native("config"));
  write_file("config", "not a folder");
  bool emptied = false;
  EXPECT_FALSE(rt(r)->remove_object(5, emptied));
  EXPECT_TRUE(emptied);
  EXPECT_EQ(xml_count_elements(xml_find_child(r->tree(), "datasources")), 0u);
}
