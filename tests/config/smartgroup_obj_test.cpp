// SmartGroups: rule numbering, the selection they hand to the list selection, the container slots
// answering with it, the member cache and its stale marks, and evaluations that reach back to the
// SmartGroup itself. The list selection's own rules are tested on the same small store.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/xml.h"
#include "config/config_lock.h"
#include "config/list_select.h"
#include "config/quirks.h"
#include "config/smartgroup_obj.h"
#include "config/status_version.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"
#include "container_fixture.h"
#include "store_test_support.h"

namespace {

using namespace config_typeid;

std::vector<std::string> subids(const xml_obj* tree) {
  std::vector<std::string> out;
  const xml_obj* rules = xml_find_child(tree, "constraints");
  for (const xml_item* it = rules ? rules->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const xml_value* subid = xml_find_value(it->child, "subid");
    out.push_back(subid ? subid->text : "<none>");
  }
  return out;
}

TEST(SmartGroupNumbering, FirstKeepsItsNumberOthersAreNumberedInOnePass) {
  struct row {
    const char* rules;
    std::vector<std::string> expected;
  } rows[] = {
      {"<r><subid>3</subid></r><r><subid>3</subid></r><r/>", {"3", "4", "5"}},
      {"<r/><r/><r/>", {"0", "1", "2"}},
      {"<r><mode>1</mode><subid>7x</subid></r><r><subid>0</subid></r><r/>", {"7x", "0", "8"}},
      {"<r><subid>0</subid></r><r/><r><subid>1</subid></r>", {"0", "1", "2"}},
  };
  for (const row& r : rows) {
    xml_ptr tree(xml_parse(("<filter><constraints>" + std::string(r.rules) + "</constraints></filter>").c_str()));
    kx6_filter_obj::number_constraints(tree.get(), true);
    EXPECT_EQ(subids(tree.get()), r.expected) << r.rules;
    // A number given here stands first in its rule.
    const xml_obj* last = xml_find_child(xml_find_child(tree.get(), "constraints"), "r", 2);
    EXPECT_STREQ(last->first->name, "subid") << r.rules;
  }

  // "dirty" marks go only when asked; the text of a kept number stays as it was.
  xml_ptr tree(xml_parse("<filter><constraints><r><Dirty>1</Dirty><subid>7x</subid></r></constraints></filter>"));
  kx6_filter_obj::number_constraints(tree.get(), false);
  EXPECT_STREQ(xml_get_text(tree.get(), "constraints/r/Dirty", "<none>"), "1");
  kx6_filter_obj::number_constraints(tree.get(), true);
  EXPECT_STREQ(xml_get_text(tree.get(), "constraints/r/Dirty", "<none>"), "<none>");
  EXPECT_STREQ(xml_get_text(tree.get(), "constraints/r/subid", ""), "7x");
}

class SmartGroups : public kx_test::container_fixture {
 protected:
  void SetUp() override {
    quirks_reset_for_tests();
    root = add(root_group, 1);
    cfg_root_group_id() = 1;
    servers = add(group, 2, root);
    device = add(config_typeid::device, 3, servers, "<nv><ui><name>router</name></ui></nv>");
    m_up = add_named(10, MONITOR_UP, servers, "web", "<tags><tag><name>site</name><value>north</value></tag></tags>");
    m_down = add_named(11, MONITOR_DOWN, device, "ping", "");
    m_lost = add_named(12, MONITOR_LOST, root, "dns", "<tags><tag><name>site</name><value>south</value></tag></tags>");
    m_off = add_named(13, MONITOR_SUSPENDED, device, "web backup", "");
  }
  void TearDown() override {
    container_fixture::TearDown();
    quirks_reset_for_tests();
  }

  kx6_monitor_obj* add_named(int64_t id, uint32_t state, kx6_group_obj* parent, const std::string& name,
                             const std::string& tags) {
    config_ref r(new kx6_monitor_obj(id, 1, nullptr, false));
    auto* m = static_cast<kx6_monitor_obj*>(r.get());
    const std::string text = "<monitor><id>" + std::to_string(id) + "</id><typeid>1</typeid>" +
                             kx_test::monitor_fields + "<nv><ui><name>" + name + "</name></ui></nv>" + tags +
                             "</monitor>";
    EXPECT_TRUE(m->attach_tree(xml_parse(text.c_str()), true));
    m->state = state;
    cfg_monitors().insert(m);
    EXPECT_TRUE(parent->adopt(m));
    return m;
  }

  kx6_filter_obj* add_smart(int64_t id, const std::string& body, kx6_group_obj* parent = nullptr) {
    auto* g = dynamic_cast<kx6_filter_obj*>(add(smart_group, id, parent, body));
    EXPECT_NE(g, nullptr);
    return g;
  }

  static std::vector<int64_t> selected(const char* criteria, bool devices = false) {
    xml_ptr tree(xml_parse(criteria));
    EXPECT_TRUE(tree) << criteria;
    std::unique_ptr<config_obj_collection> c =
        devices ? select_devices_by_constraints(tree.get()) : select_monitors_by_constraints(tree.get());
    return sorted_ids(*c->to_table());
  }

  static void enable_cache(bool on) {
    quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).value = on ? 1 : 0;
    quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).set = true;
  }

  kx6_group_obj *root = nullptr, *servers = nullptr, *device = nullptr;
  kx6_monitor_obj *m_up = nullptr, *m_down = nullptr, *m_lost = nullptr, *m_off = nullptr;
};

TEST_F(SmartGroups, SelectionRules) {
  using ids = std::vector<int64_t>;
  EXPECT_EQ(selected("<c><start>full</start></c>"), (ids{10, 11, 12, 13}));
  EXPECT_EQ(selected("<c><start>Full</start><devices>1</devices></c>", true), (ids{3}));
  // A removing rule on an empty selection is skipped; an adding one while still full likewise.
  EXPECT_EQ(selected("<c><constraints><r><mode>2</mode><status>down</status></r></constraints></c>"), ids{});
  EXPECT_EQ(selected("<c><start>full</start><constraints><r><mode>3</mode><status>up</status></r>"
                     "<r><mode>2</mode><status>down</status></r></constraints></c>"),
            (ids{10, 12, 13}));
  EXPECT_EQ(selected("<c><start>full</start><constraints><r><mode>2</mode><status>down</status></r>"
                     "<r><mode>3</mode><status>lost</status></r></constraints></c>"),
            (ids{10, 12, 13}));
  EXPECT_EQ(selected("<c><constraints><r><mode>3</mode><status>offline</status></r></constraints></c>"), (ids{13}));
  // Modes that are not all digits are ignored; modes beyond 7 select nothing.
  EXPECT_EQ(selected("<c><constraints><r><mode>3a</mode><status>up</status></r><r><mode></mode></r>"
                     "<r><mode>9</mode><id>2</id></r></constraints></c>"),
            ids{});
  // Membership descends into subgroups and devices; patterns go through the aliases; tags.
  EXPECT_EQ(selected("<c><constraints><r><mode>1</mode><id>2</id></r></constraints></c>"), (ids{10, 11, 13}));
  EXPECT_EQ(selected("<c><constraints><r><mode>5</mode><name>name</name><regex>^web</regex></r></constraints></c>"),
            (ids{10, 13}));
  EXPECT_EQ(selected("<c><constraints><r><mode>7</mode><tagname>SITE</tagname></r>"
                     "<r><mode>6</mode><tagname>site</tagname><regex>south</regex></r></constraints></c>"),
            (ids{10}));
  // Devices: by the monitors of a group, by state, by name through the device's own keys, by a
  // monitor property that selects the monitors' devices.
  EXPECT_EQ(selected("<c><devices>true</devices><constraints><r><mode>1</mode><id>2</id></r></constraints></c>", true),
            (ids{3}));
  EXPECT_EQ(selected("<c><devices>1</devices><constraints><r><mode>3</mode><status>down</status></r></constraints></c>",
                     true),
            (ids{3}));
  EXPECT_EQ(selected("<c><constraints><r><mode>5</mode><name>name</name><regex>rout</regex></r></constraints></c>",
                     true),
            (ids{3}));
  EXPECT_EQ(selected("<c><constraints><r><mode>5</mode><name>mon.parent.name</name><regex>x</regex></r>"
                     "<r><mode>5</mode><name>.mon.nv/ui/name</name><regex>backup</regex></r></constraints></c>",
                     true),
            (ids{3}));

  // The list form: appended to the current list, a busy list is answered but not filled.
  xml_ptr criteria(xml_parse("<c><start>full</start></c>"));
  tpl_list_store store;
  tpl_object_list* list = list_select_by_constraints(&store, criteria.get());
  ASSERT_EQ(list, store.current_list());
  EXPECT_EQ(list->count(), 4u);
  list->set_busy(true);
  EXPECT_EQ(list_select_by_constraints(&store, criteria.get()), list);
  EXPECT_EQ(list->count(), 4u);
  EXPECT_EQ(list_select_by_constraints(&store, nullptr), nullptr);
  EXPECT_EQ(list_select_by_constraints(nullptr, criteria.get()), nullptr);
}

// One record judged alone, as the alerts of a failing test ask, against the whole selection: the
// same answer for every monitor and device, or none where a rule needs the other records.
TEST_F(SmartGroups, OneRecordIsJudgedAloneAsTheWholeSelectionJudgesIt) {
  kx6_group_obj* sw = add(config_typeid::device, 4, root, "<nv><ui><name>switch</name></ui></nv><props><type>hub_sw</type></props>");
  add_named(14, MONITOR_UP, sw, "cpu load", "<tags><tag><name>site</name><value>north</value></tag></tags>");
  add_named(15, MONITOR_WARN, sw, "memory", "");
  const struct {
    const char* criteria;
    bool decided;
  } cases[] = {
      {"<c><start>full</start></c>", true},
      {"<c><start>Full</start><devices>1</devices></c>", true},
      {"<c><constraints><r><mode>2</mode><status>down</status></r></constraints></c>", true},
      {"<c><start>full</start><constraints><r><mode>3</mode><status>up</status></r>"
       "<r><mode>2</mode><status>down</status></r></constraints></c>",
       true},
      {"<c><start>full</start><constraints><r><mode>2</mode><status>down</status></r>"
       "<r><mode>3</mode><status>lost</status></r></constraints></c>",
       true},
      {"<c><constraints><r><mode>3</mode><status>offline</status></r></constraints></c>", true},
      {"<c><constraints><r><mode>3</mode><status>warn</status></r><r><mode>3</mode><status>bogus</status></r>"
       "<r><mode>3a</mode><status>up</status></r><r><mode>9</mode><id>2</id></r></constraints></c>",
       true},
      {"<c><constraints><r><mode>5</mode><name>name</name><regex>^web</regex></r></constraints></c>", true},
      {"<c><constraints><r><mode>5</mode><name>type</name><regex>(</regex></r></constraints></c>", true},
      {"<c><constraints><r><mode>7</mode><tagname>SITE</tagname></r>"
       "<r><mode>6</mode><tagname>site</tagname><regex>south</regex></r></constraints></c>",
       true},
      {"<c><start>full</start><constraints><r><mode>6</mode><tagname>site</tagname></r>"
       "<r><mode>5</mode><name>name</name><regex>memory</regex></r></constraints></c>",
       true},
      {"<c><devices>1</devices><constraints><r><mode>3</mode><status>down</status></r></constraints></c>", true},
      {"<c><devices>true</devices><constraints><r><mode>3</mode><status>warn</status></r></constraints></c>", true},
      {"<c><devices>1</devices><constraints><r><mode>5</mode><name>name</name><regex>rout</regex></r></constraints></c>",
       true},
      {"<c><devices>1</devices><constraints><r><mode>5</mode><regex>hub_sw</regex><name>device.type</name></r>"
       "</constraints></c>",
       true},
      {"<c><devices>1</devices><start>full</start><constraints><r><mode>4</mode><name>name</name><regex>switch</regex>"
       "</r></constraints></c>",
       true},
      // The members of a container, and devices by their monitors' properties, need the others.
      {"<c><constraints><r><mode>1</mode><id>2</id></r></constraints></c>", false},
      {"<c><devices>1</devices><constraints><r><mode>5</mode><name>.mon.nv/ui/name</name><regex>backup</regex></r>"
       "</constraints></c>",
       false},
  };
  std::vector<config_obj*> records;
  for (const config_obj_collection::entry& e : cfg_monitors().entries()) records.push_back(e.record);
  for (const config_obj_collection::entry& e : cfg_containers().entries()) records.push_back(e.record);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.criteria);
    xml_ptr tree(xml_parse(c.criteria));
    ASSERT_TRUE(tree);
    const bool devices = xml_get_text(tree.get(), "devices", "")[0] != '\0';
    const std::unique_ptr<config_obj_collection> whole =
        devices ? select_devices_by_constraints(tree.get()) : select_monitors_by_constraints(tree.get());
    size_t in = 0, out = 0;
    for (config_obj* r : records) {
      SCOPED_TRACE(r->id());
      const std::optional<bool> alone = list_selects_record(tree.get(), r);
      if (!c.decided && !alone) continue;
      ASSERT_TRUE(alone.has_value());
      EXPECT_EQ(*alone, whole->contains(r->id()));
      ++(*alone ? in : out);
    }
    if (c.decided) {
      EXPECT_EQ(in, whole->count());
    }
  }

  // A SmartGroup answers from the record where it can, and leaves it to its members while caching.
  kx6_filter_obj* down = add_smart(20, "<constraints><r><mode>3</mode><status>down</status></r></constraints>", root);
  EXPECT_EQ(down->holds(m_down), std::optional<bool>(true));
  EXPECT_EQ(down->holds(m_up), std::optional<bool>(false));
  EXPECT_EQ(down->holds(device), std::optional<bool>(false));  // a device, where monitors are selected
  enable_cache(true);
  EXPECT_EQ(down->holds(m_down), std::nullopt);
}

TEST_F(SmartGroups, ContainerSlotsAnswerWithTheSelection) {
  kx6_filter_obj* smart =
      add_smart(20, "<nv><ui><name>Down things</name></ui></nv><constraints><r><mode>3</mode><status>down</status></r>"
                    "<r><mode>1</mode><id>3</id></r></constraints>",
                root);
  EXPECT_EQ(subids(smart->tree()), (std::vector<std::string>{"0", "1"}));
  EXPECT_FALSE(smart->selects_devices());

  EXPECT_EQ(sorted_ids(*[&] {
              auto t = std::make_unique<config_obj_table>();
              smart->table_child_monitors(*t, false);
              return t;
            }()),
            (std::vector<int64_t>{11, 13}));
  EXPECT_EQ(ids_of(smart->list_child_containers(false)), (std::vector<int64_t>{3}));
  EXPECT_EQ(ids_of(smart->list_child_monitors(false)).size(), 2u);
  // Asking for the other kind never writes the tree.
  EXPECT_STREQ(xml_get_text(smart->tree(), "devices", "<none>"), "<none>");

  config_id_set members, dependencies;
  EXPECT_TRUE(smart->collect_monitor_ids(members, dependencies));
  EXPECT_EQ(sorted(members), (std::vector<int64_t>{11, 13}));
  EXPECT_TRUE(dependencies.empty());
  config_obj_table containers;
  smart->table_child_containers(containers, true);
  EXPECT_EQ(containers.count(), 0u);

  // A SmartGroup adopts nothing; its members count in the status, and through a top-level parent.
  EXPECT_TRUE(smart->adopt(m_up));
  EXPECT_TRUE(smart->children().entries().empty());
  EXPECT_EQ(smart->list_effective_children(1).size(), 0u);
  EXPECT_EQ(kx6_group_obj::group_status(smart, nullptr, false), 1);  // down
  config_obj_collection found;
  root->collect_children(&found, true, true, false);
  EXPECT_TRUE(found.contains(11));

  // Keys: ".filter." is the plain path, others the container's.
  EXPECT_EQ(prop(smart, ".filter.nv/ui/name"), "Down things");
  EXPECT_EQ(prop(smart, ".grp.sortn"), "6");
}

TEST_F(SmartGroups, CacheKeepsMembersUntilMarkedStale) {
  kx6_filter_obj* smart = add_smart(20, "<constraints><r><mode>3</mode><status>up</status></r></constraints>");
  kx6_filter_obj* by_group = add_smart(21, "<constraints><r><mode>1</mode><id>2</id></r></constraints>");

  // Without caching every request evaluates afresh.
  EXPECT_EQ(ids_of(smart->members(true, false)), (std::vector<int64_t>{10}));
  m_down->state = MONITOR_UP;
  EXPECT_EQ(ids_of(smart->members(true, false)).size(), 2u);
  EXPECT_TRUE(smart->members(false, true).empty());  // selects monitors: no devices wanted
  EXPECT_TRUE(smart->members(false, false).empty());

  enable_cache(true);
  EXPECT_EQ(ids_of(smart->members(true, true)).size(), 2u);
  m_down->state = MONITOR_DOWN;
  EXPECT_EQ(ids_of(smart->members(true, true)).size(), 2u);  // cached
  config_mark_smartgroups_stale();
  EXPECT_EQ(ids_of(smart->members(true, true)), (std::vector<int64_t>{10}));

  // After a test only the SmartGroups that follow monitor states are marked.
  EXPECT_EQ(by_group->members(true, true).size(), 3u);
  EXPECT_FALSE(smart->stale());
  EXPECT_FALSE(by_group->stale());
  config_mark_state_smartgroups_stale();
  EXPECT_TRUE(smart->stale());
  EXPECT_FALSE(by_group->stale());
  EXPECT_TRUE(smart->has_mode_constraint());
  EXPECT_FALSE(by_group->has_mode_constraint());

  // An evaluation that finds nothing still replaces the cache.
  m_up->state = MONITOR_DOWN;
  EXPECT_TRUE(smart->members(true, true).empty());
  m_up->state = MONITOR_UP;
  EXPECT_TRUE(smart->members(true, true).empty());
  EXPECT_FALSE(smart->stale());

  // Turning caching off and on again does not answer a cache that was never filled.
  enable_cache(false);
  kx6_filter_obj* fresh = add_smart(22, "<start>full</start>");
  EXPECT_EQ(fresh->members(true, true).size(), 4u);
  enable_cache(true);
  EXPECT_EQ(fresh->members(true, true).size(), 4u);
}

TEST_F(SmartGroups, MembersThatFollowTheStatusVersionAreWorkedOutOncePerVersion) {
  struct rule_case {
    const char* body;
    bool follows;
    bool records = false;  // follows the records version: no state decides
  } cases[] = {
      {"<start>full</start>", true, true},
      {"<constraints><r><mode>3</mode><status>down</status></r></constraints><devices>true</devices>", true},
      {"<constraints><r><mode>5</mode><regex>x</regex><name>type</name></r></constraints>", true, true},
      {"<constraints><r><mode>5</mode><regex>x</regex><name>state.text</name><name>enabled</name></r></constraints>",
       true},
      {"<constraints><r><mode>5</mode><regex>x</regex><name>device.type</name></r></constraints><devices>true</devices>",
       true, true},
      {"<constraints><r><mode>x</mode></r><r><mode>2</mode><status>up</status></r></constraints>", true},
      // Values no version counts, another record's selection, or a kind unknown.
      {"<constraints><r><mode>5</mode><regex>x</regex><name>mon.failures</name></r></constraints>", false},
      {"<constraints><r><mode>5</mode><regex>x</regex><name>name</name><name>status.text</name></r></constraints>",
       false},
      {"<constraints><r><mode>5</mode><regex>x</regex><name>state.text</name></r></constraints><devices>true</devices>",
       false},
      {"<constraints><r><mode>1</mode><id>2</id></r></constraints>", false},
      {"<constraints><r><mode>7</mode><tagname>site</tagname></r></constraints>", false},
      {"<constraints><r><mode>9</mode></r></constraints>", false},
  };
  int64_t id = 30;
  for (const rule_case& c : cases) {
    kx6_filter_obj* smart = add_smart(id++, c.body);
    EXPECT_EQ(smart->follows_status_version(), c.follows) << c.body;
    EXPECT_EQ(smart->follows_records_version(), c.records) << c.body;
  }

  kx6_filter_obj* down = add_smart(
      50, "<constraints><r><mode>3</mode><status>down</status></r><r><mode>5</mode><regex>\\i(spare)</regex>"
          "<name>name</name></r></constraints>");
  const auto read = [&] {
    config_store_hold hold("test read", false);
    EXPECT_TRUE(hold.held);
    std::vector<int64_t> found = ids_of(down->members(true, true));
    std::sort(found.begin(), found.end());
    return found;
  };
  using ids = std::vector<int64_t>;
  EXPECT_EQ(read(), (ids{11}));
  EXPECT_EQ(read(), (ids{11}));
  // A state change and a write of the store each show in the next read.
  m_up->change_state(MONITOR_DOWN);
  EXPECT_EQ(read(), (ids{10, 11}));
  {
    config_store_hold hold("test write", true);
    ASSERT_TRUE(hold.held);
    xml_set_value(xml_find_path(m_lost->tree(), "nv/ui", nullptr, nullptr, false), "name", "spare dns");
    // The writer reads what it changed, before the version counts its change.
    std::vector<int64_t> found = ids_of(down->members(true, true));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (ids{10, 11, 12}));
  }
  EXPECT_EQ(read(), (ids{10, 11, 12}));
  m_up->change_state(MONITOR_UP);
  EXPECT_EQ(read(), (ids{11, 12}));
  // New rules are read at once.
  {
    config_store_hold hold("test write", true);
    ASSERT_TRUE(hold.held);
    EXPECT_TRUE(down->attach_tree(
        xml_parse("<filter><id>50</id><typeid>3899979</typeid><start>full</start></filter>"), true));
  }
  EXPECT_EQ(read(), (ids{10, 11, 12, 13}));
  // Rules no state decides are kept over state changes: a name changed behind the store's back
  // shows only once the version moves.
  {
    config_store_hold hold("test write", true);
    ASSERT_TRUE(hold.held);
    EXPECT_TRUE(down->attach_tree(xml_parse("<filter><id>50</id><typeid>3899979</typeid><constraints><r><mode>5</mode>"
                                            "<regex>\\i(spare)</regex><name>name</name></r></constraints></filter>"),
                                  true));
  }
  EXPECT_EQ(read(), (ids{12}));
  xml_set_value(xml_find_path(m_up->tree(), "nv/ui", nullptr, nullptr, false), "name", "spare web");
  m_up->change_state(MONITOR_DOWN);
  EXPECT_EQ(read(), (ids{12}));
  config_status_advance();
  EXPECT_EQ(read(), (ids{10, 12}));
}

TEST_F(SmartGroups, MembershipOfASmartGroupOfDevicesIsWhatItsRulesSelect) {
  using ids = std::vector<int64_t>;
  // The devices with a down monitor, in a group: naming either selects the down monitor and its
  // device, as the SmartGroup's own members do.
  kx6_group_obj* holder = add(group, 30, root);
  kx6_filter_obj* failing =
      add_smart(20, "<devices>true</devices><constraints><r><mode>3</mode><status>down</status></r></constraints>", holder);
  ASSERT_EQ(ids_of(failing->list_child_containers(false)), ids{3});
  for (const char* id : {"20", "30"}) {
    SCOPED_TRACE(id);
    const std::string rule = std::string("<constraints><r><mode>1</mode><id>") + id + "</id></r></constraints></c>";
    EXPECT_EQ(selected(("<c>" + rule).c_str()), ids{11});
    EXPECT_EQ(selected(("<c><devices>true</devices>" + rule).c_str(), true), ids{3});
  }
  // Removing its members from the full start leaves the other monitors.
  EXPECT_EQ(selected("<c><start>full</start><constraints><r><mode>0</mode><id>20</id></r></constraints></c>"),
            (ids{10, 12, 13}));
}

TEST_F(SmartGroups, EvaluationsThatReachBackEnd) {
  // A rule naming the SmartGroup itself, and two SmartGroups naming each other through a group.
  kx6_filter_obj* self = add_smart(20, "<constraints><r><mode>1</mode><id>20</id></r>"
                                       "<r><mode>3</mode><status>lost</status></r></constraints>");
  EXPECT_EQ(ids_of(self->members(true, true)), (std::vector<int64_t>{12}));
  kx6_group_obj* holder = add(group, 30, root);
  kx6_filter_obj* a = add_smart(21, "<constraints><r><mode>1</mode><id>30</id></r></constraints>", holder);
  kx6_filter_obj* b = add_smart(22, "<constraints><r><mode>1</mode><id>21</id></r>"
                                    "<r><mode>3</mode><status>up</status></r></constraints>",
                                holder);
  // a selects what "holder" holds, which includes b, whose first rule selects what a selects. Each
  // finds itself empty where the walk comes back to it.
  EXPECT_TRUE(holder->adopt(m_lost));
  const std::vector<int64_t> both{10, 12};
  config_obj_table t;
  b->evaluate(t);
  EXPECT_EQ(sorted_ids(t), both);
  config_obj_table u;
  a->table_child_monitors(u, false);
  EXPECT_EQ(sorted_ids(u), both);
  enable_cache(true);
  EXPECT_EQ(kx6_group_obj::group_status(holder, nullptr, true), 0);  // lost
}

TEST_F(SmartGroups, ConcurrentReadersShareOneRecord) {
  enable_cache(true);
  kx6_filter_obj* smart = add_smart(20, "<start>full</start>");
  std::atomic<bool> wrong{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (i % 7 == 0) smart->mark_stale();
        if (smart->members(true, true).size() != 4) wrong = true;
      }
    });
  for (std::thread& t : readers) t.join();
  EXPECT_FALSE(wrong.load());
}

// A monitor that counts the readings of its name and holds the first one until `release` answers
// true: a selection of a SmartGroup by name reads it once.
class counted_monitor : public kx6_monitor_obj {
 public:
  explicit counted_monitor(int64_t id) : kx6_monitor_obj(id, 1, nullptr, false) {}
  bool get_property(const char* key, sz_ptr& out) override {
    if (key && std::strcmp(key, ".mon.nv/ui/name") == 0 && readings.fetch_add(1) == 0 && release)
      while (!release()) std::this_thread::yield();
    return kx6_monitor_obj::get_property(key, out);
  }
  std::atomic<int> readings{0};
  std::function<bool()> release;
};

TEST_F(SmartGroups, ReadersAskingForTheSameVersionAtOnceShareOneWorkingOut) {
  config_ref counted(new counted_monitor(40));
  auto* m = static_cast<counted_monitor*>(counted.get());
  ASSERT_TRUE(m->attach_tree(xml_parse(("<monitor><id>40</id><typeid>1</typeid>" + kx_test::monitor_fields +
                                        "<nv><ui><name>web counted</name></ui></nv></monitor>")
                                           .c_str()),
                             true));
  cfg_monitors().insert(m);
  kx6_filter_obj* smart =
      add_smart(20, "<constraints><r><mode>5</mode><regex>^web</regex><name>name</name></r></constraints>");
  ASSERT_TRUE(smart->follows_status_version());
  constexpr size_t readers = 6;
  // The first reading waits until every other reader waits for it, or until a second one shows
  // that another reader selected again.
  m->release = [&] { return smart->readers_waiting() == readers - 1 || m->readings.load() > 1; };
  std::vector<std::vector<int64_t>> found(readers);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < readers; ++t)
    threads.emplace_back([&, t] {
      config_store_hold hold("test read", false);
      found[t] = ids_of(smart->members(true, true));
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(m->readings.load(), 1);
  for (const std::vector<int64_t>& f : found) EXPECT_EQ(f, (std::vector<int64_t>{40, 13, 10}));
  EXPECT_EQ(smart->readers_waiting(), 0u);
  cfg_monitors().remove(40);
}

// Readers working SmartGroups out and waiting for one another's results, a writer changing the
// store and probes changing states, side by side: every reader's members are its own hold's
// selection, and every thread gets through.
TEST_F(SmartGroups, ReadersAWriterAndStateChangesSideBySide) {
  for (int i = 0; i < 200; ++i) add_named(1000 + i, i % 3 ? MONITOR_UP : MONITOR_DOWN, i % 2 ? servers : device,
                                          "host-" + std::to_string(i % 5), "");
  std::vector<kx6_filter_obj*> smart{
      add_smart(20, "<constraints><r><mode>3</mode><status>down</status></r></constraints>"),
      add_smart(21, "<start>full</start><constraints><r><mode>4</mode><regex>host-[12]</regex><name>name</name></r>"
                    "</constraints>"),
      add_smart(22, "<devices>true</devices><constraints><r><mode>3</mode><status>down</status></r></constraints>"),
      add_smart(23, "<constraints><r><mode>1</mode><id>2</id></r><r><mode>2</mode><status>up</status></r>"
                    "</constraints>"),
  };
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        config_store_hold hold("test read", false);
        kx6_filter_obj* s = smart[static_cast<size_t>(i + t) % smart.size()];
        const std::vector<int64_t> got = ids_of(s->members(true, true));
        // The same selection made now; states may change meanwhile, so only the rules that read
        // no state are compared record by record.
        if (s->id() == 21) {
          xml_ptr criteria(xml_parse("<c><start>full</start><constraints><r><mode>4</mode><regex>host-[12]</regex>"
                                     "<name>name</name></r></constraints></c>"));
          std::vector<int64_t> want;
          for (config_obj* r : list_select_records(criteria.get())) want.insert(want.begin(), r->id());
          if (got != want) ++wrong;
        }
      }
    });
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      config_store_hold hold("test write", true);
      auto* m = static_cast<kx6_monitor_obj*>(cfg_monitors().peek(1000 + i % 200));
      xml_set_value(xml_find_path(m->tree(), "nv/ui", nullptr, nullptr, false), "name",
                    ("host-" + std::to_string((i * 7) % 5)).c_str());
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      config_store_hold hold("test probe", false);
      auto* m = static_cast<kx6_monitor_obj*>(cfg_monitors().peek(1000 + i % 200));
      m->change_state(i % 2 ? MONITOR_DOWN : MONITOR_UP);
    }
  });
  for (size_t t = 0; t < 4; ++t) threads[t].join();
  stop = true;
  for (size_t t = 4; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

TEST_F(SmartGroups, PatternsJudgeEveryRecordAlikeWhateverTextsRepeat) {
  // More monitors than the pattern remembers texts for: states and names repeat, some names are
  // unique. Each rule's selection, in the order the rule found the records, against the records'
  // own states and names.
  const uint32_t states[] = {MONITOR_UP, MONITOR_DOWN, MONITOR_LOST, MONITOR_WARN, MONITOR_SUSPENDED};
  for (int i = 0; i < 400; ++i) {
    const std::string name = i % 2 ? "host-" + std::to_string(i % 3) : "unique-" + std::to_string(i);
    add_named(1000 + i, states[i % 5], i % 4 ? servers : device, name, "");
  }
  auto in_order = [](const char* criteria) {
    xml_ptr tree(xml_parse(criteria));
    const std::unique_ptr<config_obj_collection> found = select_monitors_by_constraints(tree.get());
    std::vector<int64_t> out;
    for (const config_obj_collection::entry& e : found->entries()) out.push_back(e.id);
    return out;
  };
  const struct {
    const char* criteria;
    bool (*wanted)(const kx6_monitor_obj&, const std::string& name);
  } cases[] = {
      {"<c><constraints><r><mode>5</mode><regex>lost|down</regex><name>.mon.schedule</name></r></constraints></c>",
       [](const kx6_monitor_obj& m, const std::string&) { return m.state == MONITOR_DOWN || m.state == MONITOR_LOST; }},
      {"<c><constraints><r><mode>5</mode><regex>^host-1$</regex><name>.mon.nv/ui/name</name></r></constraints></c>",
       [](const kx6_monitor_obj&, const std::string& n) { return n == "host-1"; }},
      // A key outside ".mon." matches through the record's tree.
      {"<c><constraints><r><mode>5</mode><regex>^unique-1[0-9]$</regex><name>nv/ui/name</name></r></constraints></c>",
       [](const kx6_monitor_obj&, const std::string& n) { return n.size() == 9 && n.rfind("unique-1", 0) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.criteria);
    std::vector<int64_t> want;
    for (config_obj* r : cfg_monitors().get_all()) {
      auto* m = static_cast<kx6_monitor_obj*>(r);
      if (c.wanted(*m, xml_get_text(m->tree(), "nv/ui/name", ""))) want.push_back(m->id());
    }
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(in_order(c.criteria), want);
  }
}
