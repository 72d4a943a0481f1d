/*
 * Checks container records: how they take over a tree, link to parents, children and dependencies,
 * answer property keys and sum up the status of what they hold. The links live in the objects and
 * not in their trees; attaching a tree leaves them alone, and a save image writes them out afresh.
 * Most tests build a small store with the fixture's add and add_monitor and then walk it. Child
 * walks go down through the child lists, while inherited dependencies and enclosure go up along
 * the parent ids, so a test that sets only one side affects only those walks. Damaged stores with
 * cycles are built on purpose, and each walk still has to end.
 */
#include "base/memq.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/store_load.h"

#include <gtest/gtest.h>

#include "container_fixture.h"

#include <string>
#include <vector>

namespace {

using namespace config_typeid;

// Gives the two elements that attach_tree compares with the record. A tree in which either is
// missing or different is refused, so a test that attaches a tree by hand starts with them.
std::string head(int64_t id, uint32_t type_id) {
  return "<id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type_id) + "</typeid>";
}

// Answers a bare pointer that someone must own: either attach_tree called with true, which adopts
// the tree, or an xml_ptr in the test.
xml_obj* parse(const std::string& body) { return xml_parse(("<group>" + body + "</group>").c_str()); }

std::string text_at(const xml_obj* tree, const char* path) { return xml_get_text(tree, path, "<none>"); }

// A null list and an empty one both give an empty vector. Where the difference matters, the test
// has to check the pointer itself, as the one for "depends" does.
std::vector<std::string> list_values(const xml_obj* list) {
  std::vector<std::string> out;
  for (const xml_item* it = list ? list->first : nullptr; it; it = it->next)
    out.push_back(std::string(it->name) + "=" + (it->is_element() ? "<element>" : it->text));
  return out;
}

// A small store: containers and monitors live in the registries, which hold the only references.
class Groups : public kx_test::container_fixture {};

}  // namespace

TEST_F(Groups, FactoryAndAttachForEveryContainerKind) {
  // A null forced_name means that the kind keeps the name from its tree. For the others the name
  // is fixed: "Elsewhere" is overwritten on attach.
  const struct {
    uint32_t type_id;
    const char* forced_name;
    int kind;
    int icon;
  } kinds[] = {
      {root_group, "My Network", 1, 1},   {managed_devices, "All Managed Devices", 2, 1},
      {subnets_group, "Subnets", 3, 1},   {group, nullptr, 4, 2},
      {subnet, nullptr, 5, 5},            {smart_group, nullptr, 6, 3},
      {device, nullptr, 9, 4},            {orphaned_group, "Orphaned Objects", 10, 1},
      {system_group, nullptr, 8, 2},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.type_id);
    EXPECT_TRUE(config_is_container_type(k.type_id));
    config_ref r(config_create_object(k.type_id, 7));
    kx6_group_obj* g = config_as_group(r.get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->parent_id(), 0);
    EXPECT_EQ(g->kind_code(), k.kind);
    EXPECT_EQ(g->icon_number(), k.icon);
    ASSERT_TRUE(g->attach_tree(parse(head(7, k.type_id) + "<nv><ui><name>Elsewhere</name></ui></nv>"), true));
    EXPECT_EQ(text_at(g->tree(), "nv/ui/name"), k.forced_name ? k.forced_name : "Elsewhere");
    // A forced name is created when the tree has none.
    ASSERT_TRUE(g->attach_tree(parse(head(7, k.type_id)), true));
    EXPECT_EQ(text_at(g->tree(), "nv/ui/name"), k.forced_name ? k.forced_name : "<none>");
  }
  // The static lookups also answer for a type that is no container. This one gets the same numbers
  // as system_group, 8 and 2.
  EXPECT_FALSE(config_is_container_type(3899988));
  EXPECT_EQ(kx6_group_obj::kind_code_of(3899988), 8);
  EXPECT_EQ(kx6_group_obj::icon_number_of(3899988), 2);
}

TEST_F(Groups, AttachRefusesForeignTreesAndKeepsThePreviousOne) {
  config_ref r(config_create_object(group, 7));
  kx6_group_obj* g = config_as_group(r.get());
  ASSERT_TRUE(g->attach_tree(parse(head(7, group) + "<nv><ui><name>Servers</name></ui></nv>"), true));
  const char* refused[] = {
      "<typeid>3899997</typeid>",                    // no id
      "<id>7</id>",                                  // no typeid
      "<id>7x</id><typeid>3899997</typeid>",         // not decimal
      "<id>7</id><typeid>3899997 </typeid>",         // not decimal
      "<id>8</id><typeid>3899997</typeid>",          // another record
      "<id>7</id><typeid>3899973</typeid>",          // another container kind
      "<id>7</id><typeid>3899988</typeid>",          // not a container
      "<id>7</id><typeid>99999999999</typeid>",      // beyond 32 bits
  };
  for (const char* body : refused) {
    EXPECT_FALSE(g->attach_tree(parse(body), true)) << body;  // the adopted tree is freed (leak check)
    xml_ptr kept(parse(body));
    EXPECT_FALSE(g->attach_tree(kept.get(), false)) << body;  // a borrowed one is left to its owner
  }
  // None of the refused trees may have replaced or changed the one attached first.
  EXPECT_EQ(text_at(g->tree(), "nv/ui/name"), "Servers");
  EXPECT_FALSE(g->attach_tree(nullptr, true));
}

TEST_F(Groups, AttachLeavesTheLinksAlone) {
  kx6_group_obj* parent = add(group, 1);
  kx6_group_obj* g = add(group, 2, parent);
  add_monitor(10, MONITOR_UP, g);
  // The tree names parent 99 and child 55, but the record keeps parent 1 and child 10. Attaching a
  // newer tree to a record in use must not tear it out of the hierarchy.
  ASSERT_TRUE(g->attach_tree(parse(head(2, group) + "<parentid>99</parentid><col><u0>55</u0></col>"), true));
  EXPECT_EQ(g->parent_id(), 1);
  EXPECT_EQ(ids_of(g->list_children(false)), (std::vector<int64_t>{10}));
}

TEST_F(Groups, SaveImageCarriesFreshLinks) {
  kx6_group_obj* parent = add(group, 1);
  kx6_group_obj* g = add(group, 2, parent,
                           "<parentid>77</parentid><dirty>1</dirty><groups><u0>3</u0></groups>"
                           "<col><u0>3</u0></col><col><u0>4</u0></col><depends><u0>5</u0></depends>"
                           "<nv><ui><name>Servers</name></ui></nv>");
  add_monitor(12, MONITOR_UP, g);
  add(device, 13, g);
  // The image is a copy in which the link elements are replaced by the record's current links. The
  // tree says parent 77 and has two "col" lists; the image says 1 and has a single "col" with 12
  // and 13, numbered from u0 in list order.
  xml_ptr image = g->copy_for_save();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(text_at(image.get(), "parentid"), "1");
  EXPECT_EQ(text_at(image.get(), "dirty"), "1");  // kept by this class
  EXPECT_EQ(xml_find_child(image.get(), "groups"), nullptr);
  EXPECT_EQ(xml_count_elements(image.get(), "col"), 1u);  // stale lists do not survive
  EXPECT_EQ(xml_count_elements(image.get(), "depends"), 1u);
  EXPECT_EQ(list_values(xml_find_child(image.get(), "col")), (std::vector<std::string>{"u0=12", "u1=13"}));
  const xml_obj* depends = xml_find_child(image.get(), "depends");
  ASSERT_NE(depends, nullptr);
  // A container without dependencies still gets the element, only empty, so the old entry 5 is
  // gone.
  EXPECT_EQ(depends->count, 0u);
  EXPECT_EQ(text_at(image.get(), "nv/ui/name"), "Servers");
  // The record's own tree is unchanged.
  EXPECT_EQ(xml_count_elements(g->tree(), "col"), 2u);

  // The image reads the links at the time of the call, so a dependency added after the first image
  // is in the second.
  g->dependencies().insert(cfg_monitors().find(12).get());
  image = g->copy_for_save();
  EXPECT_EQ(list_values(xml_find_child(image.get(), "depends")), (std::vector<std::string>{"u0=12"}));

  config_ref bare(config_create_object(group, 9));
  // A record that never had a tree has nothing to copy, so callers must be ready for null.
  EXPECT_EQ(config_as_group(bare.get())->copy_for_save(), nullptr);
}

TEST_F(Groups, AdoptFollowsTheRecordKind) {
  kx6_group_obj* root = add(root_group, 1);
  cfg_root_group_id() = 1;
  kx6_group_obj* g = add(group, 2, root);
  EXPECT_EQ(g->parent_id(), 1);

  // A device keeps its parent id; a monitor adopted by a device links to it, by a group does not.
  kx6_group_obj* dev = add(device, 3);
  // 555 is no record in this store. It serves as a mark that would be lost if adopt wrote the
  // parent id of a device.
  dev->set_parent_id(555);
  EXPECT_TRUE(g->adopt(dev));
  EXPECT_EQ(dev->parent_id(), 555);
  kx6_monitor_obj* m = add_monitor(10);
  // Cleared first, so that the value after each adopt shows whether that call wrote it: the group
  // leaves 0, the device writes its own id 3. Both list the monitor as a child all the same.
  m->parentid = 0;
  EXPECT_TRUE(g->adopt(m));
  EXPECT_EQ(m->parentid, 0);
  EXPECT_TRUE(dev->adopt(m));
  EXPECT_EQ(m->parentid, 3);
  EXPECT_TRUE(g->find_child(10) != nullptr);
  EXPECT_TRUE(dev->find_child(10) != nullptr);

  // Alert actions and other kinds are not members, but adopting them is no failure.
  config_ref alert(config_create_object(1000001, 20));
  EXPECT_TRUE(g->adopt(alert.get()));
  EXPECT_EQ(g->find_child(20), nullptr);
  EXPECT_FALSE(g->adopt(nullptr));

  // The orphaned-objects group: parent id set by anyone, a child of the root only.
  kx6_group_obj* orphans = add(orphaned_group, 4);
  cfg_singleton_set(orphaned_group, orphans);
  // True does not mean that the record was listed. The plain group sets the parent id to 2 but
  // gets no child entry; only the root takes one.
  EXPECT_TRUE(g->adopt(orphans));
  EXPECT_EQ(orphans->parent_id(), 2);
  EXPECT_EQ(g->find_child(4), nullptr);
  EXPECT_TRUE(root->adopt(orphans));
  EXPECT_TRUE(root->find_child(4) != nullptr);

  // A SmartGroup computes its members: adopting changes nothing but the parent id of containers.
  kx6_group_obj* smart = add(smart_group, 5, root);
  EXPECT_TRUE(smart->adopt(m));
  EXPECT_TRUE(smart->children().count() == 0);

  // Re-adopting replaces the entry in its place.
  const size_t before = g->children().count();
  // The monitor is already a child, so the count must stay the same instead of growing by one.
  EXPECT_TRUE(g->adopt(m));
  EXPECT_EQ(g->children().count(), before);
}

TEST_F(Groups, AdoptRefusesToCloseACycle) {
  kx6_group_obj* a = add(group, 1);
  kx6_group_obj* b = add(group, 2, a);
  kx6_group_obj* c = add(group, 3, b);
  EXPECT_FALSE(a->adopt(a));
  // Taking a below c would close the ring a, b, c, a. The refusal comes before any change: a keeps
  // parent id 0 and c gets no child entry.
  EXPECT_FALSE(c->adopt(a));  // a is c's grandparent
  EXPECT_EQ(a->parent_id(), 0);
  EXPECT_EQ(c->find_child(1), nullptr);
  EXPECT_TRUE(a->adopt(c));  // moving down the tree the other way is fine
}

TEST_F(Groups, RemovalsAndLookups) {
  kx6_group_obj* g = add(group, 1);
  add_monitor(10, MONITOR_UP, g);
  add_monitor(11, MONITOR_UP, g);
  add_monitor(12, MONITOR_UP, g);
  g->dependencies().insert(cfg_monitors().find(12).get());
  EXPECT_EQ(g->find_member(12)->id(), 12);
  EXPECT_EQ(g->find_member(10), nullptr);
  EXPECT_EQ(g->find_child(99), nullptr);

  // Holds a reference of its own, so the bare pointer in the array below stays valid during the
  // removal.
  config_ref m10 = cfg_monitors().find(10);
  // A null entry is skipped and does not make the call fail.
  config_obj* gone[] = {m10.get(), nullptr};
  EXPECT_TRUE(g->remove_children(gone, 2));
  EXPECT_EQ(ids_of(g->list_children(false)), (std::vector<int64_t>{11, 12}));
  EXPECT_TRUE(g->remove_child(11));
  EXPECT_FALSE(g->remove_child(11));
  // Members here are the dependencies, a list separate from the children. Monitor 12 is in both,
  // so it remains a child after this. A second removal finds nothing and answers false.
  EXPECT_TRUE(g->remove_member(12));
  EXPECT_FALSE(g->remove_member(12));
  EXPECT_EQ(ids_of(g->list_children(false)), (std::vector<int64_t>{12}));
}

TEST_F(Groups, CoversByMode) {
  kx6_group_obj* top = add(group, 1);
  kx6_group_obj* mid = add(group, 2, top);
  kx6_group_obj* low = add(group, 3, mid);
  kx6_monitor_obj* deep = add_monitor(10, MONITOR_UP, low);
  kx6_monitor_obj* direct = add_monitor(11, MONITOR_UP, top);
  kx6_monitor_obj* dep = add_monitor(12);
  kx6_monitor_obj* stranger = add_monitor(13);
  top->dependencies().insert(dep);

  // Mode 0 looks at children and dependencies, 1 at children only, 2 at dependencies only, and 3
  // covers nothing. With recurse, children are searched downwards and dependencies upwards: low
  // covers dep in mode 2 because its ancestor top depends on it, while top does not cover deep in
  // that mode.
  const struct {
    config_obj* record;
    kx6_group_obj* container;
    int mode;
    bool recurse;
    bool covered;
  } cases[] = {
      {direct, top, 0, false, true},  {direct, top, 1, false, true},  {direct, top, 2, false, false},
      {dep, top, 0, false, true},     {dep, top, 1, false, false},    {dep, top, 2, false, true},
      {deep, top, 0, false, false},   {deep, top, 0, true, true},     {deep, top, 1, true, true},
      {deep, top, 2, true, false},    {low, top, 1, true, true},      {low, top, 1, false, false},
      {dep, low, 2, false, false},    {dep, low, 2, true, true},      {dep, low, 0, true, true},
      {stranger, top, 0, true, false}, {direct, top, 3, true, false}, {nullptr, top, 0, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.container->covers(c.record, c.mode, c.recurse), c.covered)
        << (c.record ? c.record->id() : 0) << " in " << c.container->id() << " mode " << c.mode << " recurse "
        << c.recurse;
}

TEST_F(Groups, InheritedDependenciesFollowTheAncestors) {
  kx6_group_obj* g = add(group, 1);
  kx6_group_obj* dev = add(device, 2);
  dev->set_parent_id(1);  // placed by the linking; adopt keeps a device's parent id
  g->adopt(dev);
  g->dependencies().insert(add_monitor(10));
  dev->dependencies().insert(add_monitor(11));
  dev->dependencies().insert(add_monitor(10));  // already the device's own: listed once
  // The record's own dependencies come first, then those of its ancestors that are not listed yet.
  EXPECT_EQ(ids_of(dev->list_dependencies(false)), (std::vector<int64_t>{11, 10}));
  dev->dependencies().remove(10);
  // With 10 removed from the device itself, it is now found through group 1, so the recursive list
  // looks the same as before. The plain list shows the difference.
  EXPECT_EQ(ids_of(dev->list_dependencies(true)), (std::vector<int64_t>{11, 10}));
  EXPECT_EQ(ids_of(dev->list_dependencies(false)), (std::vector<int64_t>{11}));

  config_obj_table table;
  dev->table_dependencies(table, true);
  EXPECT_EQ(table.count(), 2u);
  config_obj_table own;
  dev->table_dependencies(own, false);
  EXPECT_EQ(own.count(), 1u);
  EXPECT_NE(own.find(11), nullptr);

  config_obj_collection found;
  EXPECT_TRUE(dev->collect_dependencies(&found, true));
  EXPECT_EQ(found.count(), 2u);
  // A missing collection is answered with false and not dereferenced.
  EXPECT_FALSE(dev->collect_dependencies(nullptr, true));
}

TEST_F(Groups, ListingsWalkTheSubtreeOnce) {
  kx6_group_obj* top = add(group, 1);
  kx6_group_obj* a = add(group, 2, top);
  kx6_group_obj* dev = add(device, 3);
  top->adopt(dev);
  a->adopt(dev);  // a device listed by two containers
  add_monitor(10, MONITOR_UP, top);
  add_monitor(11, MONITOR_UP, a);
  add_monitor(12, MONITOR_UP, dev);
  a->adopt(cfg_monitors().find(10).get());  // a monitor that is a child of two containers

  EXPECT_EQ(ids_of(top->list_children(false)), (std::vector<int64_t>{2, 3, 10}));
  // The walk goes depth first and lists a record where it meets it first. From top it takes 2 and
  // enters it: 3, then 12 below the device, then 11 and 10. Back in top, 3 and 10 are already
  // listed and are passed over.
  EXPECT_EQ(ids_of(top->list_children(true)), (std::vector<int64_t>{2, 3, 12, 11, 10}));
  EXPECT_EQ(ids_of(top->list_child_monitors(true)), (std::vector<int64_t>{12, 11, 10}));
  EXPECT_EQ(ids_of(top->list_child_monitors(false)), (std::vector<int64_t>{10}));
  EXPECT_EQ(ids_of(top->list_child_containers(true)), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(ids_of(top->list_effective_children(0)), (std::vector<int64_t>{2, 3, 10}));
  EXPECT_TRUE(top->list_effective_children(1).empty());

  config_obj_table monitors, containers;
  top->table_child_monitors(monitors, true);
  top->table_child_containers(containers, false);
  EXPECT_EQ(monitors.count(), 3u);
  EXPECT_EQ(containers.count(), 2u);
  config_obj_table both;
  top->collect_children_table(both, true, true, true);
  EXPECT_EQ(both.count(), 5u);
  config_obj_table nothing;
  top->collect_children_table(nothing, true, false, false);
  // Recursion alone selects nothing; with monitors and containers both switched off the table
  // stays empty.
  EXPECT_EQ(nothing.count(), 0u);

  // Inserting into a collection that already holds some ids keeps them once.
  config_obj_collection into;
  into.insert(cfg_monitors().find(12).get());
  EXPECT_TRUE(top->collect_children(&into, true, true, false));
  // 12 was there before the call, and the walk adds 10 and 11.
  EXPECT_EQ(into.count(), 3u);
  EXPECT_FALSE(top->collect_children(nullptr, true, true, true));

  // Snapshots keep their records after the registries let go.
  config_obj_array kept = top->list_children(true);
  for (config_obj* r : kept) EXPECT_GE(r->ref_count(), 2);
}

TEST_F(Groups, IdSets) {
  kx6_group_obj* top = add(group, 1);
  kx6_group_obj* sub = add(group, 2, top);
  kx6_group_obj* smart = add(smart_group, 3, top);
  kx6_group_obj* under_smart = add(group, 4);
  smart->children().insert(under_smart);  // only a damaged store gives a SmartGroup children
  add_monitor(10, MONITOR_UP, top);
  add_monitor(11, MONITOR_UP, sub);
  add_monitor(12, MONITOR_UP, under_smart);
  top->dependencies().insert(add_monitor(13));
  sub->dependencies().insert(add_monitor(14));

  // The first set takes ids found through child lists, the second those found through
  // dependencies.
  config_id_set c, d;
  EXPECT_TRUE(top->collect_monitor_ids(c, d));
  EXPECT_EQ(c, (config_id_set{10}));
  EXPECT_EQ(d, (config_id_set{13}));
  c.clear(), d.clear();
  EXPECT_TRUE(top->collect_container_ids(c, d));
  EXPECT_EQ(c, (config_id_set{2, 3}));
  EXPECT_TRUE(d.empty());

  c.clear(), d.clear();
  EXPECT_TRUE(top->collect_ids_deep(c, d, false, false));
  // With both flags off the walk enters the SmartGroup as well: 12 is reached through 3 and then
  // 4. With both on, below, it is missing.
  EXPECT_EQ(c, (config_id_set{10, 11, 12}));
  EXPECT_EQ(d, (config_id_set{13, 14}));
  c.clear(), d.clear();
  EXPECT_TRUE(top->collect_ids_deep(c, d, true, true));
  EXPECT_EQ(c, (config_id_set{10, 11, 2, 3}));  // only the top's own containers; the SmartGroup not entered
  EXPECT_EQ(d, (config_id_set{13, 14}));

  config_id_set s;
  config_collection_add_ids(s, top->children(), true, true);
  EXPECT_EQ(s, (config_id_set{2, 3, 10}));
}

TEST_F(Groups, EnclosesAlongParentLinks) {
  kx6_group_obj* root = add(root_group, 1);
  // The root is its own parent here, so a walk up the parent ids must stop at it instead of
  // following the link for ever.
  root->set_parent_id(1);
  cfg_root_group_id() = 1;
  kx6_group_obj* a = add(group, 2, root);
  kx6_group_obj* b = add(group, 3, a);
  kx6_group_obj* c = add(group, 4, b);
  kx6_group_obj* other = add(group, 5, root);
  EXPECT_TRUE(a->encloses_id(2));
  // A container encloses its own id. For other ids the parent links are followed upwards: from 4
  // to 3 and then to 2, which is a.
  EXPECT_TRUE(a->encloses_id(4));
  EXPECT_TRUE(b->encloses_id(4));
  EXPECT_FALSE(c->encloses_id(2));
  EXPECT_FALSE(a->encloses_id(5));
  EXPECT_FALSE(other->encloses_id(4));
  EXPECT_FALSE(a->encloses_id(1));  // the root is below nothing
  EXPECT_FALSE(a->encloses_id(999));
  EXPECT_TRUE(root->encloses_id(1));
  (void)c;
}

// A damaged store: a parent below its own child. Every walk ends, and what lies only in the cycle is
// not covered.
TEST_F(Groups, WalksEndOnCycles) {
  kx6_group_obj* a = add(group, 1);
  kx6_group_obj* b = add(group, 2, a);
  kx6_group_obj* c = add(group, 3, b);
  c->children().insert(a);  // a below its grandchild, behind adopt's back
  // The ring has to be closed on both sides, since the downward walks use the child lists and the
  // upward ones the parent ids.
  a->set_parent_id(3);
  kx6_group_obj* self = add(group, 4);
  self->children().insert(self);
  self->set_parent_id(4);
  add_monitor(10, MONITOR_DOWN, c);
  add_monitor(11);
  a->dependencies().insert(cfg_monitors().find(11).get());

  EXPECT_TRUE(a->covers(cfg_monitors().find(10).get(), 0, true));
  EXPECT_FALSE(a->covers(a, 1, true));  // a container in a cycle is not covered
  EXPECT_FALSE(self->covers(self, 0, true));
  EXPECT_FALSE(a->covers(cfg_monitors().find(99).get(), 0, true));
  // The starting container is not listed, although the walk comes back to it through c.
  EXPECT_EQ(ids_of(a->list_children(true)), (std::vector<int64_t>{2, 3, 10}));
  EXPECT_EQ(ids_of(self->list_children(true)), (std::vector<int64_t>{}));
  // The upward walk goes from c through b to a, finds 11 there, and ends when a's parent link
  // leads back to c.
  EXPECT_EQ(ids_of(c->list_dependencies(true)), (std::vector<int64_t>{11}));
  config_obj_table deps;
  b->table_dependencies(deps, true);
  EXPECT_EQ(deps.count(), 1u);
  config_id_set m, d;
  a->collect_ids_deep(m, d, true, false);
  // Monitors are collected from the whole ring, but containers only from the first level, so 3 is
  // missing.
  EXPECT_EQ(m, (config_id_set{2, 10}));
  EXPECT_FALSE(a->encloses_id(99));
  EXPECT_TRUE(a->encloses_id(3));
  // The parents of 3 run 2, 1, 3 and never reach 4, so the walk must notice the repeat to end with
  // false.
  EXPECT_FALSE(self->encloses_id(3));
  EXPECT_EQ(prop(a, ".grp.severity.members"), "1");
  EXPECT_EQ(prop(a, ".grp.status"), "severity: 1, m_total: 1, m_notok: 1, m_down: 1, m_online: 1, d_total: 1, "
                                   "d_ok: 1, d_up: 1, d_online: 1");
  EXPECT_EQ(prop(self, ".grp.severity.members"), "8");
}

TEST_F(Groups, Properties) {
  kx6_group_obj* parent = add(group, 1);
  kx6_group_obj* g = add(group, 2, parent, "<nv><ui><name>Servers</name></ui></nv>");
  kx6_group_obj* dev = add(device, 3, g, "<nv><ui><name>web01</name></ui></nv>");
  kx6_group_obj* below = add(group, 4, g);
  add_monitor(10, MONITOR_UP, g);
  add_monitor(11, MONITOR_UP, below);
  g->dependencies().insert(add_monitor(12));

  // Prefixes are matched without regard to case. "within.mon" counts direct children and direct
  // dependencies, so 10 and 12 are inside and 11, one group further down, is not. "within.col" and
  // "within.dep" each look at just one of the two lists.
  const struct {
    const char* key;
    const char* value;
  } keys[] = {
      {"devicename", "Servers"},
      {".DeviceName.x", "Servers"},
      {"mon.parent.name", "Servers"},
      {".mon.parent.name", "Servers"},
      {".grp.type", "Group"},
      {".GRP.parentid", "1"},
      {".grp.sortn", "4"},
      {".grp.iconn", "2"},
      {".grp.nv/ui/name", "Servers"},
      {".grp.name", "Servers"},
      {".grp.id", "2"},
      {".grp.within.mon.10", "true"},
      {".grp.within.mon.11", "false"},  // not recursive
      {".grp.within.mon.12", "true"},
      {".grp.within.mon.999", "false"},  // names no monitor
      {".grp.within.mon.x", "false"},
      {".grp.within.col.10", "true"},
      {".grp.within.col.12", "false"},
      {".grp.within.dep.12", "true"},
      {".grp.within.dep.10", "false"},
      {".grp.within.grp.3", "true"},
      {".grp.within.grp.4", "true"},
      {".grp.within.grp.1", "false"},
      {".grp.within.parent.grp.4", "true"},
      {".grp.within.parent.grp.999", "false"},
      {".grp.nothing", "<none>"},
      {"nv/ui/name", "<none>"},  // without a container prefix
      {"type", "<none>"},
  };
  for (const auto& k : keys) EXPECT_EQ(prop(g, k.key), k.value) << k.key;
  // The sort number is the kind code from the factory test: 9 for a device, 4 for a group.
  EXPECT_EQ(prop(dev, ".grp.sortn"), "9");
  EXPECT_EQ(prop(dev, ".grp.type"), "Device");
  EXPECT_EQ(prop(dev, "devicename"), "web01");
}

// The summary texts and status keys of the aggregation.
TEST_F(Groups, StatusAggregation) {
  kx6_group_obj* root = add(root_group, 1);
  cfg_root_group_id() = 1;

  kx6_group_obj* a = add(group, 2, root);
  add_monitor(10, MONITOR_DOWN, a);
  a->dependencies().insert(add_monitor(11, MONITOR_LOST));
  // A smaller number is worse: 0 is lost, 1 down, 6 up and 7 offline, while 8 stands for a side
  // without anything to judge. "both" takes the worse side, here 0 from the dependency over 1 from
  // the child.
  EXPECT_EQ(prop(a, ".grp.severity.members"), "1");
  EXPECT_EQ(prop(a, ".grp.status.text"), "lost");
  EXPECT_EQ(prop(a, ".grp.severity.depends"), "0");
  EXPECT_EQ(prop(a, ".grp.severity.both"), "0");

  kx6_group_obj* b = add(group, 3, root);
  add_monitor(12, MONITOR_SUSPENDED, b);
  // This function uses a different scale from the severity key, which gives 7 for the same group.
  EXPECT_EQ(kx6_group_obj::group_status(b, nullptr, true), 3);
  EXPECT_EQ(prop(b, ".grp.status.text"), "offline");
  EXPECT_EQ(prop(b, ".grp.status"), "severity: 7, m_total: 1, m_suspended: 1, m_offline: 1");
  EXPECT_EQ(prop(b, ".grp.severity.depends"), "8");

  kx6_group_obj* c = add(group, 4, root);
  add_monitor(13, MONITOR_UP, c);
  add_monitor(14, MONITOR_UP, c);
  c->dependencies().insert(cfg_monitors().find(14).get());
  // Monitor 14 is a child and a dependency, so it is counted once on each side: two in the "m_"
  // totals and one in the "d_" totals.
  EXPECT_EQ(prop(c, ".grp.status"),
            "severity: 6, m_total: 2, m_ok: 2, m_up: 2, m_online: 2, d_total: 1, d_ok: 1, d_up: 1, d_online: 1");
  EXPECT_EQ(prop(c, ".grp.severity.both"), "6");
  EXPECT_EQ(prop(c, ".grp.status.text"), "up");

  kx6_group_obj* dev = add(device, 5);
  c->adopt(dev);
  add_monitor(15, MONITOR_UP, dev);
  add_monitor(16, MONITOR_UP, dev);
  // The hint joins the severity and the kind code: 6 for up and 9 for a device. The empty group
  // below gives 8 and 4, although its status text says offline.
  EXPECT_EQ(prop(dev, ".grp.iconhint"), "6_9");

  kx6_group_obj* empty = add(group, 6, root);
  EXPECT_EQ(prop(empty, ".grp.status"), "severity: 7");
  EXPECT_EQ(prop(empty, ".grp.status.text"), "offline");
  EXPECT_EQ(prop(empty, ".grp.iconhint"), "8_4");

  // One visit set: a container is judged once per side; the sub-container counts toward its parent.
  group_visit_set visit;
  kx6_group_obj* top = add(group, 7, root);
  top->adopt(a);
  EXPECT_EQ(top->status(&visit, false), 1);
  // "first" holds the result of the child side and "second" that of the dependency side. An id
  // that was never judged answers -1.
  EXPECT_EQ(visit.first(2), 1);
  EXPECT_EQ(visit.second(2), 0);
  EXPECT_EQ(visit.first(99), -1);
  // Changed directly in the record, so the visit set learns nothing of it. The old answer of 1
  // must come back from that set, and a new set must give 6. A visit set is therefore good for one
  // pass over an unchanged store.
  static_cast<kx6_monitor_obj*>(cfg_monitors().find(10).get())->state = MONITOR_UP;
  EXPECT_EQ(top->status(&visit, false), 1);  // remembered
  group_visit_set fresh;
  EXPECT_EQ(top->status(&fresh, false), 6);
  group_visit_set with_deps;
  EXPECT_EQ(top->status(&with_deps, true), 0);  // a's lost dependency counts through a
  // Without a visit set the call judges nothing and answers 8.
  EXPECT_EQ(top->status(nullptr, true), 8);
  MemQ key;
  // The key shows the state every view shows (judge): a's lost dependency counts, whatever the
  // visit set remembers.
  EXPECT_TRUE(kx6_group_obj::write_status_key(top, &visit, &key));
  // The set still remembers 1 for group 2, so a key built from it would not start with 0. The 4 is
  // the kind code of a group.
  EXPECT_EQ(key.to_string(), "0_4");
  EXPECT_FALSE(kx6_group_obj::write_status_key(top, &visit, nullptr));

  MemQ counts;
  group_counts n;
  // Counters left at zero are not written, and the prefix is repeated before each one that is, so
  // the text starts with a comma and can be put behind an earlier part.
  n.total = 3, n.lost = 1, n.offline = 2;
  kx6_group_obj::write_counts(counts, n, ", x_");
  EXPECT_EQ(counts.to_string(), ", x_total: 3, x_lost: 1, x_offline: 2");
}
