// Container status aggregation: the status slot with its visit set, the monitor counts and the
// summary texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "config/device_obj.h"
#include "container_fixture.h"

namespace {

using namespace config_typeid;

class GroupStatus : public kx_test::container_fixture {
 protected:
  // The store's root group, its own parent.
  kx6_group_obj* add_root(int64_t id) {
    kx6_group_obj* root = add(root_group, id);
    cfg_root_group_id() = id;
    root->set_parent_id(id);
    return root;
  }
};

// A group that counts how often its members are listed, to see the visit set at work.
class counting_group : public kx6_group_obj {
 public:
  explicit counting_group(int64_t id) : kx6_group_obj(id, config_typeid::group) {}
  config_obj_array list_effective_children(int flag) override {
    ++listings;
    return kx6_group_obj::list_effective_children(flag);
  }
  int listings = 0;
};

// A SmartGroup whose computed members are a fixed list of monitors.
class fixed_smartgroup : public kx6_group_obj {
 public:
  fixed_smartgroup(int64_t id, config_id_set members)
      : kx6_group_obj(id, config_typeid::smart_group), members_(std::move(members)) {}
  bool collect_monitor_ids(config_id_set& child_set, config_id_set&) override {
    child_set.insert(members_.begin(), members_.end());
    return true;
  }
  // Its members as a SmartGroup answers them, computed rather than stored.
  config_obj_array list_effective_children(int flag) override {
    config_obj_array out;
    if (flag != 0) return out;
    for (int64_t id : members_)
      if (config_obj* m = cfg_monitors().peek(id)) {
        m->add_ref();
        out.adopt(m);
      }
    return out;
  }

 private:
  config_id_set members_;
};

// A container the test made, with a tree of its id and type, registered; `holder` keeps it.
template <class T>
T* registered(config_ref& holder, T* made) {
  holder = config_ref(made);
  const std::string text = "<group><id>" + std::to_string(made->id()) + "</id><typeid>" +
                           std::to_string(made->type_id()) + "</typeid></group>";
  EXPECT_TRUE(made->attach_tree(xml_parse(text.c_str()), true));
  cfg_containers().insert(made);
  return made;
}

}  // namespace

TEST_F(GroupStatus, EveryStateCountsOnItsSide) {
  const struct {
    uint32_t state;
    const char* counts;  // the member side of a group holding one monitor in that state
    int order;
    const char* word;
    const char* page;  // the word pages show (.grp.state.word)
  } cases[] = {
      {MONITOR_UP, "m_total: 1, m_ok: 1, m_up: 1, m_online: 1", 6, "up", "up"},
      {MONITOR_WARN, "m_total: 1, m_notok: 1, m_warn: 1, m_online: 1", 2, "warn", "warn"},
      {MONITOR_DOWN, "m_total: 1, m_notok: 1, m_down: 1, m_online: 1", 1, "down", "down"},
      {MONITOR_LOST, "m_total: 1, m_notok: 1, m_lost: 1, m_online: 1", 0, "lost", "lost"},
      {MONITOR_LISTENING, "m_total: 1, m_ok: 1, m_listening: 1, m_online: 1", 6, "up", "up"},
      {MONITOR_SUSPENDED, "m_total: 1, m_suspended: 1, m_offline: 1", 3, "offline", "suspended"},
      {MONITOR_DISABLED, "m_total: 1, m_disabled: 1, m_offline: 1", 7, "offline", "disabled"},
      {MONITOR_MAINTENANCE, "m_total: 1, m_maintenance: 1, m_offline: 1", 4, "offline", "maintenance"},
      {MONITOR_UNINITIALIZED, "m_total: 1, m_uninitialized: 1, m_offline: 1", 5, "offline", "uninitialized"},
      {42, "m_total: 1, m_offline: 1", 8, "offline", "unknown"},
  };
  int64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    kx6_group_obj* g = add(group, ++id);
    add_monitor(++id, c.state, g);
    const char* severity = c.state == MONITOR_UP || c.state == MONITOR_LISTENING ? "6"
                           : c.order <= 2                                       ? nullptr
                                                                                : "7";
    const std::string want_severity = severity ? severity : std::to_string(c.order);
    EXPECT_EQ(prop(g, ".grp.status"), "severity: " + want_severity + ", " + c.counts);
    EXPECT_EQ(prop(g, ".grp.severity.both"), want_severity);
    EXPECT_EQ(prop(g, ".grp.severity.members"), std::to_string(c.order));
    EXPECT_EQ(prop(g, ".grp.status.text"), c.word);
    EXPECT_EQ(prop(g, ".grp.state.word"), c.page);
    // The same monitor as a dependency counts on the other side.
    kx6_group_obj* h = add(group, ++id);
    h->dependencies().insert(cfg_monitors().find(id - 1).get());
    std::string d = c.counts;
    for (size_t at; (at = d.find("m_")) != std::string::npos;) d[at] = 'd';
    const std::string h_severity = c.order <= 2 ? std::to_string(c.order) : "7";  // ok alone is not 6
    EXPECT_EQ(prop(h, ".grp.status"), "severity: " + h_severity + ", " + d);
    EXPECT_EQ(prop(h, ".grp.severity.depends"), std::to_string(c.order));
    EXPECT_EQ(prop(h, ".grp.severity.members"), "8");
    // A failing dependency alone gives the state; a dependency that is not failing gives none.
    EXPECT_EQ(prop(h, ".grp.state.word"), c.order <= 2 ? c.page : "unknown");
  }
}

TEST_F(GroupStatus, CountsOrderAndNesting) {
  kx6_group_obj* top = add(group, 1);
  kx6_group_obj* mid = add(group, 2, top);
  kx6_group_obj* dev = add(device, 3, mid);
  add_monitor(10, MONITOR_UP, top);
  add_monitor(11, MONITOR_DOWN, mid);
  add_monitor(12, MONITOR_SUSPENDED, dev);
  add_monitor(13, MONITOR_WARN, dev);
  add_monitor(14, MONITOR_LOST);
  dev->dependencies().insert(cfg_monitors().find(14).get());
  mid->dependencies().insert(cfg_monitors().find(10).get());

  EXPECT_EQ(kx6_group_obj::status_text(top),
            "severity: 0, m_total: 4, m_ok: 1, m_notok: 2, m_down: 1, m_warn: 1, m_up: 1, m_suspended: 1, "
            "m_online: 3, m_offline: 1, d_total: 2, d_ok: 1, d_notok: 1, d_lost: 1, d_up: 1, d_online: 2");
  EXPECT_EQ(kx6_group_obj::group_status(top, nullptr, false), 1);
  EXPECT_EQ(kx6_group_obj::group_status(top, nullptr, true), 0);  // the device's lost dependency
  EXPECT_EQ(prop(top, ".grp.severity.depends"), "8");             // own dependencies only
  EXPECT_EQ(prop(dev, ".grp.iconhint"), "0_9");  // the state every view shows: its lost dependency
  EXPECT_EQ(kx6_group_obj::status_text(nullptr), "");
  group_counts none;
  kx6_group_obj::count_states(none, nullptr, 0);
  EXPECT_EQ(none.total, 0u);
}

// Pages pass one visit set to many containers: a subtree shared by two parents is judged once.
TEST_F(GroupStatus, OneVisitSetJudgesEachContainerOnce) {
  kx6_group_obj* left = add(group, 1);
  kx6_group_obj* right = add(group, 2);
  config_ref shared_ref(new counting_group(3));
  auto* shared = static_cast<counting_group*>(shared_ref.get());
  ASSERT_TRUE(shared->attach_tree(xml_parse("<group><id>3</id><typeid>3899997</typeid></group>"), true));
  cfg_containers().insert(shared);
  left->adopt(shared);
  right->children().insert(shared);
  add_monitor(10, MONITOR_WARN, shared);

  group_visit_set visit;
  EXPECT_EQ(left->status(&visit, false), 2);
  EXPECT_EQ(right->status(&visit, false), 2);
  EXPECT_EQ(shared->listings, 1);
  EXPECT_EQ(visit.first(3), 2);
  EXPECT_EQ(visit.second(3), 2);
  // Without a visit set every call judges afresh.
  EXPECT_EQ(kx6_group_obj::group_status(left, nullptr, false), 2);
  EXPECT_EQ(kx6_group_obj::group_status(right, nullptr, false), 2);
  EXPECT_EQ(shared->listings, 3);
  EXPECT_EQ(left->status(nullptr, false), 8);
}

// A damaged store with a cycle on both sides: every evaluation ends and sees what it can reach.
TEST_F(GroupStatus, CyclesEnd) {
  kx6_group_obj* a = add(group, 1);
  kx6_group_obj* b = add(group, 2, a);
  b->children().insert(a);
  a->set_parent_id(2);
  add_monitor(10, MONITOR_WARN, a);
  add_monitor(11, MONITOR_UP, b);
  add_monitor(12, MONITOR_DOWN);
  b->dependencies().insert(cfg_monitors().find(12).get());
  EXPECT_EQ(kx6_group_obj::group_status(a, nullptr, false), 2);
  EXPECT_EQ(kx6_group_obj::group_status(a, nullptr, true), 1);
  EXPECT_EQ(kx6_group_obj::group_status(b, nullptr, true), 1);
  EXPECT_EQ(prop(a, ".grp.status"),
            "severity: 1, m_total: 2, m_ok: 1, m_notok: 1, m_warn: 1, m_up: 1, m_online: 2, d_total: 1, d_notok: 1, "
            "d_down: 1, d_online: 1");
}

// A SmartGroup's members count for every container that holds it, at any depth, as the status
// slot judges them: the counts and the state never disagree.
TEST_F(GroupStatus, SmartGroupsCountWhereverTheyStand) {
  kx6_group_obj* root = add_root(1);
  kx6_group_obj* top = add(group, 2, root);
  kx6_group_obj* deeper = add(group, 3, top);
  add_monitor(10, MONITOR_DOWN);
  add_monitor(11, MONITOR_UP, deeper);
  config_ref smart_ref(new fixed_smartgroup(4, {10}));
  kx6_group_obj* smart = config_as_group(smart_ref.get());
  ASSERT_TRUE(smart->attach_tree(xml_parse("<group><id>4</id><typeid>3899979</typeid></group>"), true));
  cfg_containers().insert(smart);
  top->adopt(smart);
  deeper->adopt(smart);

  EXPECT_EQ(prop(top, ".grp.status"),
            "severity: 1, m_total: 2, m_ok: 1, m_notok: 1, m_down: 1, m_up: 1, m_online: 2");
  EXPECT_EQ(prop(deeper, ".grp.status"),
            "severity: 1, m_total: 2, m_ok: 1, m_notok: 1, m_down: 1, m_up: 1, m_online: 2");
  EXPECT_EQ(prop(deeper, ".grp.status.text"), "down");
  EXPECT_EQ(kx6_group_obj::group_status(deeper, nullptr, true), 1);
  EXPECT_EQ(prop(smart, ".grp.status"), "severity: 1, m_total: 1, m_notok: 1, m_down: 1, m_online: 1");
}

// The severity alone is the number the summary text begins with, for every container of a store
// with nesting, dependencies, a SmartGroup and a cycle.
TEST_F(GroupStatus, SeverityIsTheSummaryTextsNumber) {
  kx6_group_obj* root = add_root(1);
  kx6_group_obj* top = add(group, 2, root);
  kx6_group_obj* dev = add(device, 3, top);
  kx6_group_obj* quiet = add(device, 4, top);
  kx6_group_obj* a = add(group, 5, root);
  kx6_group_obj* b = add(group, 6, a);
  b->children().insert(a);
  add_monitor(10, MONITOR_WARN, dev);
  add_monitor(11, MONITOR_SUSPENDED, quiet);
  add_monitor(12, MONITOR_LOST);
  add_monitor(13, MONITOR_UP, b);
  add_monitor(14, MONITOR_DOWN, a);
  dev->dependencies().insert(cfg_monitors().find(12).get());
  config_ref smart_ref;
  kx6_group_obj* smart = registered(smart_ref, new fixed_smartgroup(7, {13, 11}));
  top->adopt(smart);
  for (kx6_group_obj* g : {root, top, dev, quiet, a, b, smart}) {
    SCOPED_TRACE(g->id());
    const std::string text = kx6_group_obj::status_text(g);
    ASSERT_EQ(text.rfind("severity: ", 0), 0u) << text;
    const std::string number = text.substr(10, text.find(',') == std::string::npos ? std::string::npos : text.find(',') - 10);
    EXPECT_EQ(std::to_string(kx6_group_obj::status_severity(g)), number);
    EXPECT_EQ(prop(g, ".grp.severity.both"), number);
    EXPECT_EQ(prop(g, ".GRP.Severity.Both"), number);  // keys ignore case
  }
  EXPECT_EQ(kx6_group_obj::status_severity(nullptr), -1);
}

// Under a status memo a container without child containers is judged once, whatever visit sets
// ask; one with child containers is judged by each visit set as before; and a later memo sees the
// store as it is then.
TEST_F(GroupStatus, AMemoJudgesLeafContainersOnce) {
  kx6_group_obj* top = add(group, 1);
  config_ref leaf_ref, outer_ref;
  counting_group* leaf = registered(leaf_ref, new counting_group(2));
  counting_group* outer = registered(outer_ref, new counting_group(3));
  top->adopt(outer);
  outer->adopt(leaf);
  kx6_monitor_obj* m = add_monitor(10, MONITOR_WARN, leaf);
  add_monitor(11, MONITOR_UP, outer);
  {
    const group_status_memo memo;
    EXPECT_EQ(group_status_memo::active(), &memo);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(kx6_group_obj::group_status(top, nullptr, false), 2);
      EXPECT_EQ(kx6_group_obj::group_status(leaf, nullptr, true), 2);
      EXPECT_EQ(kx6_group_obj::status_severity(leaf), 2);
    }
    // Once for the status slot and once for the state every view shows (judge).
    EXPECT_EQ(leaf->listings, 2);
    EXPECT_EQ(outer->listings, 3);
    {
      const group_status_memo inner;  // the outer memo stays in charge
      EXPECT_EQ(group_status_memo::active(), &memo);
    }
    EXPECT_EQ(group_status_memo::active(), &memo);
  }
  EXPECT_EQ(group_status_memo::active(), nullptr);
  m->state = MONITOR_DOWN;
  const group_status_memo later;
  EXPECT_EQ(kx6_group_obj::group_status(top, nullptr, false), 1);
  EXPECT_EQ(kx6_group_obj::status_severity(leaf), 1);
  EXPECT_EQ(leaf->listings, 4);
}
