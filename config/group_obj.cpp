/*
 * Keeps a container's children and dependencies and answers membership questions, listings, id
 * sets and property keys from them. The public walks enter their own id in a `group_walk` and pass
 * it to a `_walk` twin that calls itself on other containers, so a cycle of links ends the walk.
 * Child walks go down through the child list, while inherited dependencies are gathered upwards,
 * one parent id at a time. Saving writes both collections into a copy of the tree.
 */
#include "config/group_obj.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "base/memq.h"
#include "config/device_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/store_load.h"

namespace {


// Goes by the type or by the singleton's id. An id of 0 means there is no singleton, so it is
// ruled out before the comparison.
bool is_orphaned_group(const config_obj* record) {
  if (record->type_id() == config_typeid::orphaned_group) return true;
  const int64_t orphans = cfg_orphaned_group_id();
  return orphans != 0 && record->id() == orphans;
}

// The name a system group always carries, or null.
const char* fixed_name(uint32_t type_id) {
  switch (type_id) {
    case config_typeid::root_group: return "My Network";
    case config_typeid::subnets_group: return "Subnets";
    case config_typeid::managed_devices: return "All Managed Devices";
    case config_typeid::orphaned_group: return "Orphaned Objects";
    default: return nullptr;
  }
}

// Removes every child element of that name (a damaged file may hold several; a stale one left
// before the fresh list would be the one readers take).
void remove_elements(xml_obj* node, const char* name) {
  while (xml_obj* child = xml_find_child(node, name)) xml_free(child);
}

}  // namespace

int64_t cfg_orphaned_group_id() {
  config_ref orphans = cfg_singleton_get(config_typeid::orphaned_group);
  return orphans ? orphans->id() : 0;
}

kx6_group_obj* config_as_group(config_obj* record) { return dynamic_cast<kx6_group_obj*>(record); }

void config_collection_add_ids(config_id_set& set, const config_obj_collection& collection, bool monitors,
                               bool containers) {
  for (const config_obj_collection::entry& e : collection.entries()) {
    if ((monitors && config_is_monitor_type(e.type_id)) || (containers && config_is_container_type(e.type_id)))
      set.insert(e.id);
  }
}

kx6_group_obj::kx6_group_obj(int64_t id, uint32_t type_id) : config_obj(id, type_id) {
  children_.mark_of_store();
  dependencies_.mark_of_store();
}

kx6_group_obj::~kx6_group_obj() = default;

int kx6_group_obj::kind_code_of(uint32_t type_id) {
  switch (type_id) {
    case config_typeid::root_group: return 1;
    case config_typeid::managed_devices: return 2;
    case config_typeid::subnets_group: return 3;
    case config_typeid::group: return 4;
    case config_typeid::subnet: return 5;
    case config_typeid::smart_group: return 6;
    case config_typeid::device: return 9;
    case config_typeid::orphaned_group: return 10;
    default: return 8;
  }
}

int kx6_group_obj::icon_number_of(uint32_t type_id) {
  switch (type_id) {
    case config_typeid::root_group:
    case config_typeid::managed_devices:
    case config_typeid::subnets_group:
    case config_typeid::orphaned_group: return 1;
    case config_typeid::subnet: return 5;
    case config_typeid::smart_group: return 3;
    case config_typeid::device: return 4;
    default: return 2;
  }
}

// Checks the whole identity before the base takes the tree: both ids must parse, the type must be
// a container type, and both must equal the record's own. The range test comes before the
// narrowing cast: a "typeid" of 4298867269 (4294967296 + 3899973) would otherwise shrink to
// 3899973 and pass on a device.
bool kx6_group_obj::attach_tree(xml_obj* tree, bool adopt) {
  if (!tree) return false;
  int64_t id = 0, type_id = 0;
  if (!config_read_decimal_id(xml_get_text(tree, "id", nullptr), id) ||
      !config_read_decimal_id(xml_get_text(tree, "typeid", nullptr), type_id) || type_id < 0 ||
      type_id > UINT32_MAX || !config_is_container_type(static_cast<uint32_t>(type_id)) ||
      static_cast<uint32_t>(type_id) != type_id_ || id != id_) {
    // On this refusal an adopted tree is freed; without `adopt` it stays the caller's.
    if (adopt) xml_free(tree);
    return false;
  }
  if (!config_obj::attach_tree(tree, adopt)) return false;
  // A system group gets its fixed name back with each tree it takes. `this->` is needed because
  // the parameter hides the method.
  if (const char* name = fixed_name(type_id_)) xml_set_value_at_path(this->tree(), "nv/ui/name", name);
  return true;
}

xml_ptr kx6_group_obj::copy_for_save() const {
  if (!tree()) return nullptr;
  xml_ptr copy(xml_clone(tree()));
  // The members, not the tree, hold the current parent id and lists, so the copy's elements are
  // replaced by fresh ones. "groups" is dropped without a successor.
  remove_elements(copy.get(), "col");
  remove_elements(copy.get(), "depends");
  remove_elements(copy.get(), "groups");
  xml_set_value(copy.get(), "parentid", std::to_string(parent_id_).c_str());
  xml_add_child_static_name(copy.get(), "col", children_.to_xml_list().release());
  xml_add_child_static_name(copy.get(), "depends", dependencies_.to_xml_list().release());
  return copy;
}

config_ref kx6_group_obj::parent_container() const {
  // A container that names itself as parent counts as having none, just like id 0, so the upward
  // walks stop there.
  if (parent_id_ == 0 || parent_id_ == id_) return nullptr;
  return cfg_containers().find(parent_id_);
}

// ---- covers ----

bool kx6_group_obj::covers(config_obj* record, int mode, bool recurse) {
  group_walk walk;
  walk.enter(id_);
  return covers_walk(record, mode, recurse, walk);
}

// Mode 0 searches children and dependencies, 1 children only, 2 dependencies only; another mode
// finds nothing. `recurse` goes down for children but up the parent chain for dependencies.
bool kx6_group_obj::covers_walk(config_obj* record, int mode, bool recurse, group_walk& walk) {
  if (!record) return false;
  const int64_t wanted = record->id();
  if (mode == 0 || mode == 1) {
    // A reading walk runs under the read lock, which keeps the entries and their records: no
    // snapshot and no reference per child (every probe that fails asks this of each container).
    for (const config_obj_collection::entry& e : children_.entries()) {
      config_obj* child = e.record;
      if (!child) continue;
      const bool container = config_is_container_type(child->type_id());
      // Met again in this walk: a cycle (or a subtree already searched). Not covered through it.
      if (recurse && container && !walk.enter(child->id())) continue;
      // The skip above loses no match, since a container met earlier was compared at that time.
      // Only the starting container was entered without a comparison, so a cycle back to it does
      // not make it its own child.
      if (child->id() == wanted) return true;
      if (recurse && container) {
        kx6_group_obj* group = config_as_group(child);
        if (group ? group->covers_walk(record, mode, recurse, walk) : child->covers(record, mode, recurse)) return true;
      }
    }
    if (mode == 1) return false;
  }
  if (mode == 0 || mode == 2) {
    config_obj_array deps = list_dependencies(recurse);
    for (config_obj* d : deps)
      if (d->id() == wanted) return true;
  }
  return false;
}

// ---- adopt and removals ----

bool kx6_group_obj::adopt(config_obj* record) {
  // True tells that the record was accepted, not that it became a child: a record that is neither
  // monitor nor container, a member offered to a SmartGroup and an orphaned group offered to a
  // container other than the root all pass without being inserted.
  if (!record) return false;
  const uint32_t type = record->type_id();
  if (config_is_container_type(type)) {
    kx6_group_obj* group = config_as_group(record);
    // Taking this container or one of its ancestors would close a cycle.
    if (record == this || (group && group->encloses_id(id_))) return false;
    // A device may be listed by several containers, so no single one becomes its parent; other
    // groups are tied to the container that took them last.
    if (type != config_typeid::device && group) group->set_parent_id(id_);
  } else if (!config_is_monitor_type(type)) {
    return true;  // alert actions and other records are not container members
  } else if (type_id_ == config_typeid::device) {
    // Only a device becomes a monitor's parent. A monitor put into a group is listed there and
    // keeps the parent id it had.
    if (auto* monitor = dynamic_cast<kx6_monitor_obj*>(record)) monitor->parentid = id_;
  }
  if (is_orphaned_group(record)) {
    if (type_id_ == config_typeid::root_group) children_.insert(record);
    return true;
  }
  if (type_id_ != config_typeid::smart_group) children_.insert(record);  // a SmartGroup computes its members
  return true;
}

bool kx6_group_obj::remove_children(config_obj* const* records, size_t count) {
  for (size_t i = 0; records && i < count; ++i)
    if (records[i]) children_.remove(records[i]->id());
  return true;
}

// ---- listings ----

bool kx6_group_obj::effective_children_are_own() const {
  // Compares the exact class, where dynamic_cast would also accept a derived one that works out
  // its members in its own way. A new subclass therefore takes the general path until it is named
  // here.
  const std::type_info& kind = typeid(*this);
  return kind == typeid(kx6_group_obj) || kind == typeid(kx8_device_obj);
}

config_obj_array kx6_group_obj::list_children(bool recurse) {
  // A plain container or device walks its own children (classes with their own walk, such as
  // subnets and SmartGroups, go through it). Their ids are unique already: what collect_children
  // gives, without its collection.
  if (!recurse && effective_children_are_own()) {
    config_obj_array out;
    // Other record types are left out just as collect_children_walk leaves them out, so both paths
    // list the same. Each reference taken is released into the array, which owns it from then on.
    for (const config_obj_collection::entry& e : children_.entries())
      if (e.record && (config_is_container_type(e.record->type_id()) || config_is_monitor_type(e.record->type_id())))
        out.adopt(config_ref_add(e.record).release());
    return out;
  }
  config_obj_collection found;
  collect_children(&found, recurse, true, true);
  return found.get_all();
}

config_obj_array kx6_group_obj::list_child_monitors(bool recurse) {
  config_obj_collection found;
  collect_children(&found, recurse, true, false);
  return found.get_all();
}

config_obj_array kx6_group_obj::list_child_containers(bool recurse) {
  config_obj_collection found;
  collect_children(&found, recurse, false, true);
  return found.get_all();
}

config_obj_array kx6_group_obj::list_effective_children(int flag) {
  if (flag != 0) return {};
  return list_children(false);
}

config_obj_array kx6_group_obj::list_dependencies(bool inherited) {
  if (!inherited) return dependencies_.get_all();
  config_obj_collection found;
  collect_dependencies(&found, true);
  return found.get_all();
}

void kx6_group_obj::table_child_containers(config_obj_table& table, bool recurse) {
  collect_children_table(table, recurse, false, true);
}

void kx6_group_obj::table_child_monitors(config_obj_table& table, bool recurse) {
  collect_children_table(table, recurse, true, false);
}

void kx6_group_obj::table_dependencies(config_obj_table& table, bool inherited) {
  group_walk walk;
  walk.enter(id_);
  table_dependencies_walk(table, inherited, walk);
}

void kx6_group_obj::table_dependencies_walk(config_obj_table& table, bool inherited, group_walk& walk) {
  config_obj_array deps = dependencies_.get_all();
  for (config_obj* d : deps)
    if (config_is_monitor_type(d->type_id())) table.insert(d);
  if (!inherited) return;
  config_ref parent = parent_container();
  // Stops at the top, at a parent id that is not registered and at a container met before. If
  // containers 7 and 9 name each other as parent, a walk from 7 reads 7, then 9, and ends there
  // because 7 was entered at the start.
  if (!parent || !walk.enter(parent->id())) return;
  if (kx6_group_obj* group = config_as_group(parent.get())) group->table_dependencies_walk(table, true, walk);
}

bool kx6_group_obj::collect_dependencies(config_obj_collection* collection, bool inherited) {
  if (!collection) return false;
  group_walk walk;
  walk.enter(id_);
  return collect_dependencies_walk(*collection, inherited, walk);
}

bool kx6_group_obj::collect_dependencies_walk(config_obj_collection& collection, bool inherited, group_walk& walk) {
  config_obj_array deps = dependencies_.get_all();
  for (config_obj* d : deps)
    if (!collection.contains(d->id())) collection.insert(d);
  if (!inherited) return true;
  config_ref parent = parent_container();
  if (!parent || !walk.enter(parent->id())) return true;
  if (kx6_group_obj* group = config_as_group(parent.get())) group->collect_dependencies_walk(collection, true, walk);
  return true;
}

bool kx6_group_obj::collect_children(config_obj_collection* collection, bool recurse, bool monitors, bool containers) {
  if (!collection) return false;
  group_walk walk;
  walk.enter(id_);
  return collect_children_walk(*collection, recurse, monitors, containers, walk);
}

bool kx6_group_obj::collect_children_walk(config_obj_collection& collection, bool recurse, bool monitors,
                                          bool containers, group_walk& walk) {
  config_obj_array children = children_.get_all();
  for (config_obj* child : children) {
    const uint32_t type = child->type_id();
    if (config_is_container_type(type)) {
      if (recurse && !walk.enter(child->id())) continue;
      // Unwanted containers are left out of the result but still searched when recursing, because
      // monitors may lie below them.
      if (containers && !collection.contains(child->id())) collection.insert(child);
      if (recurse)
        if (kx6_group_obj* group = config_as_group(child))
          group->collect_children_walk(collection, recurse, monitors, containers, walk);
    } else if (config_is_monitor_type(type)) {
      if (monitors && !collection.contains(child->id())) collection.insert(child);
    }
  }
  return true;
}

void kx6_group_obj::collect_children_table(config_obj_table& table, bool recurse, bool monitors, bool containers) {
  group_walk walk;
  walk.enter(id_);
  collect_children_table_walk(table, recurse, monitors, containers, walk);
}

void kx6_group_obj::collect_children_table_walk(config_obj_table& table, bool recurse, bool monitors,
                                                bool containers, group_walk& walk) {
  config_obj_array children = children_.get_all();
  for (config_obj* child : children) {
    const uint32_t type = child->type_id();
    if (config_is_container_type(type)) {
      if (recurse && !walk.enter(child->id())) continue;
      if (containers) table.insert(child);
      if (recurse)
        if (kx6_group_obj* group = config_as_group(child))
          group->collect_children_table_walk(table, recurse, monitors, containers, walk);
    } else if (config_is_monitor_type(type)) {
      // There is no `contains` test as in collect_children_walk: a monitor listed by two groups
      // reaches the table twice, and the table's insert has to cope with that.
      if (monitors) table.insert(child);
    }
  }
}

// ---- id sets ----

bool kx6_group_obj::collect_monitor_ids(config_id_set& child_set, config_id_set& dependency_set) {
  // Reads this container's own lists without going down. The sets are added to and not cleared,
  // which lets collect_ids_deep_walk gather many containers into one pair.
  config_collection_add_ids(child_set, children_, true, false);
  config_collection_add_ids(dependency_set, dependencies_, true, false);
  return true;
}

bool kx6_group_obj::collect_container_ids(config_id_set& child_set, config_id_set& dependency_set) {
  config_collection_add_ids(child_set, children_, false, true);
  config_collection_add_ids(dependency_set, dependencies_, false, true);
  return true;
}

bool kx6_group_obj::collect_ids_deep(config_id_set& child_set, config_id_set& dependency_set, bool with_containers,
                                     bool skip_smartgroups) {
  group_walk walk;
  walk.enter(id_);
  return collect_ids_deep_walk(child_set, dependency_set, with_containers, skip_smartgroups, walk);
}

bool kx6_group_obj::collect_ids_deep_walk(config_id_set& child_set, config_id_set& dependency_set,
                                          bool with_containers, bool skip_smartgroups, group_walk& walk) {
  collect_monitor_ids(child_set, dependency_set);
  // Container ids come from the starting container alone, as the recursion below passes false;
  // monitor ids come from each container reached.
  if (with_containers) collect_container_ids(child_set, dependency_set);
  // The child container ids first, so the walk below reads no collection it might change.
  std::vector<int64_t> below;
  for (const config_obj_collection::entry& e : children_.entries())
    if (config_is_container_type(e.type_id)) below.push_back(e.id);
  for (int64_t id : below) {
    config_ref child = cfg_containers().find(id);
    if (!child) continue;
    // Leaves out what lies in the SmartGroup; the group's own id may already be in the set through
    // collect_container_ids.
    if (skip_smartgroups && child->type_id() == config_typeid::smart_group) continue;
    if (!walk.enter(id)) continue;
    if (kx6_group_obj* group = config_as_group(child.get()))
      group->collect_ids_deep_walk(child_set, dependency_set, false, skip_smartgroups, walk);
  }
  return true;
}

// ---- hierarchy ----

bool kx6_group_obj::encloses_id(int64_t id) const {
  // A container encloses itself; otherwise the parent links are climbed from `id`. With 5 under 3
  // and 3 under the root 1, asking 3 about 5 looks at 5, then 3, and gives true; asking 5 about 3
  // looks at 3, reaches 1 and gives false.
  if (id == id_) return true;
  const int64_t root = cfg_root_group_id().load();
  config_id_set seen;
  for (int64_t current = id;;) {
    if (root != 0 && current == root) return false;
    if (!seen.insert(current).second) return false;  // a cycle of parent links
    config_ref c = cfg_containers().find(current);
    if (!c) return false;
    if (c.get() == this) return true;
    const kx6_group_obj* group = config_as_group(c.get());
    if (!group || group->parent_id() == group->id()) return false;
    current = group->parent_id();
  }
}

// ---- properties ----

namespace {

// Takes the same codes as word_of_order but has fewer words: 3 (suspended), 4 (maintenance), 5
// (uninitialized), 7 (disabled) and 8 all read "offline".
const char* word_of_status(int status) {
  switch (status) {
    case 0: return "lost";
    case 1: return "down";
    case 2: return "warn";
    case 6: return "up";
    default: return "offline";
  }
}

// A state order as pages name it: the monitors' state words, "unknown" for a container without
// monitors (order 8).
const char* word_of_order(int order) {
  // The position is the state order, so a word inserted in the middle would rename the states
  // behind it: "up" must stay at index 6.
  static const char* const words[] = {"lost",          "down", "warn",    "suspended", "maintenance",
                                      "uninitialized", "up",   "disabled"};
  return order >= 0 && order < static_cast<int>(sizeof words / sizeof words[0]) ? words[order] : "unknown";
}

}  // namespace

// Has three outcomes: `handled` true with a text is the answer, true with null means there is
// none, and false hands back a path for the base lookup. Numbers are built in `scratch`, so such
// an answer lasts only until the caller's string changes or goes.
const char* kx6_group_obj::class_property(const char* key, bool, std::string& scratch, bool& handled) const {
  handled = true;
  if (!key) return nullptr;
  if (strip_prefix(key, "devicename") || strip_prefix(key, ".devicename") || strip_prefix(key, "mon.parent.name") ||
      strip_prefix(key, ".mon.parent.name")) {
    handled = false;
    return "nv/ui/name";
  }
  const char* rest = strip_prefix(key, ".grp.");
  if (!rest) return nullptr;
  // The keys answered here begin with one of these letters; the rest (paths of the record's tree
  // above all) go to the base lookup without the comparisons below.
  if (!std::strchr("tpsiwTPSIW", *rest) || !*rest) {
    // The empty rest needs its own test because strchr also finds the null that ends the letter
    // list. ".grp.nv/ui/name" leaves here by its "n". A new key with another first letter needs
    // that letter added, or its comparison below is never reached.
    handled = false;
    return rest;
  }
  // The walks change nothing; they are not const because the slots are shared with writers.
  auto* self = const_cast<kx6_group_obj*>(this);
  if (strcasecmp(rest, "type") == 0) return config_type_name(type_id_);
  if (strcasecmp(rest, "parentid") == 0) return (scratch = std::to_string(parent_id_)).c_str();
  if (strcasecmp(rest, "sortn") == 0) return (scratch = std::to_string(kind_code())).c_str();
  if (strcasecmp(rest, "iconn") == 0) return (scratch = std::to_string(icon_number())).c_str();
  if (strcasecmp(rest, "status") == 0) return (scratch = status_text(self)).c_str();
  // The state every view shows (judge()); "state.word" in the monitors' state words, so a device
  // whose monitors are all in maintenance reads as maintenance rather than "offline".
  if (strcasecmp(rest, "status.text") == 0) return word_of_status(judged_order(self));
  if (strcasecmp(rest, "state.word") == 0) return word_of_order(judged_order(self));
  if (strcasecmp(rest, "severity.both") == 0) return (scratch = std::to_string(status_severity(self))).c_str();
  if (strcasecmp(rest, "severity.members") == 0)
    return (scratch = std::to_string(group_status(self, nullptr, false))).c_str();
  if (strcasecmp(rest, "severity.depends") == 0) {
    // Starts at 8, so a container without monitor dependencies answers 8, the order that
    // word_of_order calls "unknown". Lower is worse: dependencies that are up (6) and down (1)
    // give 1.
    uint32_t worst = 8;
    for (const config_obj_collection::entry& e : dependencies_.entries())
      if (auto* monitor = dynamic_cast<const kx6_monitor_obj*>(e.record)) worst = std::min(worst, monitor->state_order());
    return (scratch = std::to_string(worst)).c_str();
  }
  if (strcasecmp(rest, "iconhint") == 0) {
    group_visit_set visit;
    MemQ q;
    write_status_key(self, &visit, &q);
    return (scratch = q.to_string()).c_str();
  }
  struct within_key {
    const char* prefix;
    bool container;  // looked up among the containers, else the monitors
    int mode;
    bool recurse;
  };
  // ".grp.within.mon.12" asks whether monitor 12 is a child or dependency of this container;
  // "within.col." looks at children only, "within.dep." at dependencies only. The last row alone
  // searches the containers below as well.
  static constexpr within_key within[] = {
      {"within.mon.", false, 0, false}, {"within.col.", false, 1, false},       {"within.dep.", false, 2, false},
      {"within.grp.", true, 0, false},  {"within.parent.grp.", true, 1, true},
  };
  for (const within_key& w : within) {
    const char* id_text = strip_prefix(rest, w.prefix);
    if (!id_text) continue;
    int64_t id = 0;
    bool yes = false;
    // An id that does not parse or belongs to no registered record reads "false", not null.
    if (config_read_decimal_id(id_text, id)) {
      config_ref record = w.container ? cfg_containers().find(id) : cfg_monitors().find(id);
      yes = record && self->covers(record.get(), w.mode, w.recurse);
    }
    return yes ? "true" : "false";
  }
  // Reached by paths that merely share a first letter with a key, such as ".grp.props/ip"; the
  // base lookup gets them without the prefix.
  handled = false;
  return rest;
}
