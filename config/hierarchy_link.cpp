// The start-up linking of the container hierarchy, the membership sync, container cloning and the
// clean-up of stored id lists.
#include "config/hierarchy_link.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/xml.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "platform/errors.h"

namespace T = config_typeid;

namespace {

std::string trim(const char* s) {
  std::string t = s ? s : "";
  const size_t first = t.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return t.substr(first, t.find_last_not_of(" \t") - first + 1);
}

}  // namespace

int64_t kx6_group_obj::clone_record(config_obj* source, bool strip_tags) {
  platform::set_last_error(0);
  if (!source) return 0;
  xml_ptr tree = source->copy_for_save();
  if (!tree) return 0;
  xml_make_path(tree.get(), "nv/ui");
  xml_make_path(tree.get(), "nv/cred");
  if (strip_tags)
    while (xml_obj* tags = xml_find_child(tree.get(), "tags")) xml_free(tags);
  xml_make_path(tree.get(), "tags");

  const int64_t id = config_new_object_id();
  xml_set_value(tree.get(), "id", std::to_string(id).c_str());
  const char* old_name = xml_get_text(tree.get(), "nv/ui/name", "");
  std::string name = trim(old_name);
  if (*old_name) name += ' ';
  name += "[cloned]";
  xml_set_value_at_path(tree.get(), "nv/ui/name", name.c_str());

  config_ref clone(config_create_object(source->type_id(), id));
  if (!clone || !clone->attach_tree(tree.release(), true)) return 0;
  xml_ptr image = clone->copy_for_save();
  if (!image || !config_write_object_file(std::move(image), id)) {
    // A clone that cannot be stored is not kept: no file, no registry entry, no id to hand out.
    const uint32_t error = platform::last_error();
    config_delete_object_file(source->type_id(), id);
    platform::set_last_error(error ? error : platform::ERROR_WRITE_FAULT);
    return 0;
  }
  cfg_containers().insert(clone.get());
  return id;
}

// ---- The unparented sets ----

config_unparented_set& config_unparented_monitors() {
  static config_unparented_set set;
  return set;
}

config_unparented_set& config_unparented_containers() {
  static config_unparented_set set;
  return set;
}

// ---- Start-up linking ----

namespace {

// The text of a top-level value of the record's tree, or null.
const char* tree_value(const config_obj* record, const char* name) {
  const xml_obj* t = record->tree();
  const xml_value* v = t ? xml_find_value(t, name) : nullptr;
  return v ? v->text : nullptr;
}

// A stored parent id that names something: a decimal id text other than 0.
bool usable_parent_id(const char* text, int64_t& id) {
  return text && config_read_decimal_id(text, id) && id != 0;
}

std::string id_text(const config_obj* record) {
  const char* text = tree_value(record, "id");
  return text ? std::string(text) : std::to_string(record->id());
}

// The ids of the value items directly inside the record's first `list` element that are decimal id
// texts, in order.
std::vector<int64_t> list_ids(const config_obj* record, const char* list) {
  std::vector<int64_t> ids;
  const xml_obj* t = record->tree();
  const xml_obj* node = t ? xml_find_child(t, list) : nullptr;
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next) {
    int64_t id = 0;
    if (!it->is_element() && config_read_decimal_id(it->text, id)) ids.push_back(id);
  }
  return ids;
}

// Whether `target` is `from` or lies below it along the children links. Adopting `from` into
// `target` would then close a loop of references that no walk or release could end.
bool reaches(kx6_group_obj* from, const config_obj* target) {
  if (from == target) return true;
  config_id_set seen{from->id()};
  std::deque<kx6_group_obj*> pending{from};
  while (!pending.empty()) {
    kx6_group_obj* g = pending.front();
    pending.pop_front();
    for (const config_obj_collection::entry& e : g->children().entries()) {
      if (!config_is_container_type(e.type_id)) continue;
      if (e.record == target) return true;
      if (!seen.insert(e.id).second) continue;
      if (kx6_group_obj* below = config_as_group(e.record)) pending.push_back(below);
    }
  }
  return false;
}

// The records loaded before linking started, by id.
class loaded_index {
 public:
  explicit loaded_index(config_obj_array records) : records_(std::move(records)) {
    for (config_obj* r : records_) by_id_.emplace(r->id(), r);
  }
  config_obj* find(int64_t id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }
  const config_obj_array& all() const { return records_; }

 private:
  config_obj_array records_;  // one reference each, for the whole link
  std::unordered_map<int64_t, config_obj*> by_id_;
};

}  // namespace

bool config_link_hierarchy() {
  // 1. The records as loaded; the system groups placed below are not among them.
  const loaded_index monitors(cfg_monitors().get_all());
  const loaded_index containers(cfg_containers().get_all());
  config_unparented_monitors().clear();
  config_unparented_containers().clear();

  // 2. The system groups the store keeps apart hang below the root.
  const int64_t root_id = cfg_root_group_id().load();
  config_ref orphans_ref = cfg_singleton_get(T::orphaned_group);
  config_ref subnets_ref = cfg_singleton_get(T::subnets_group);
  config_ref managed_ref = cfg_singleton_get(T::managed_devices);
  kx6_group_obj* orphans = config_as_group(orphans_ref.get());
  kx6_group_obj* subnets = config_as_group(subnets_ref.get());
  for (kx6_group_obj* system : {orphans, subnets, config_as_group(managed_ref.get())}) {
    if (!system) continue;
    system->set_parent_id(root_id);
    cfg_containers().insert(system);
  }

  // 3. Monitors: below the container their "parentid" names, else among the orphaned objects. A
  // SmartGroup computes its members and takes none, so a monitor placed there would be in no
  // container at all: it goes to the orphaned objects too.
  for (config_obj* record : monitors.all()) {
    auto* monitor = dynamic_cast<kx6_monitor_obj*>(record);
    int64_t parent_id = 0;
    if (!usable_parent_id(tree_value(record, "parentid"), parent_id)) {
      config_unparented_monitors()[id_text(record)] = "false";
      parent_id = 0;
    }
    kx6_group_obj* parent = parent_id ? config_as_group(containers.find(parent_id)) : nullptr;
    if (!parent || parent->type_id() == T::smart_group) parent = orphans;
    if (!parent) continue;
    if (monitor) monitor->parentid = parent->id();
    parent->adopt(record);
  }

  // 4. Containers below their parents.
  for (config_obj* record : containers.all()) {
    kx6_group_obj* container = config_as_group(record);
    if (!container) continue;
    switch (record->type_id()) {
      case T::managed_devices:
      case T::orphaned_group:
      case T::device:  // placed by the "col" lists below
      case T::subnets_group:  // a system group: its parent is the root whatever its file says
        continue;
      case T::subnet:
        if (subnets) subnets->adopt(container);
        continue;
      case T::root_group:
        container->set_parent_id(container->id());
        for (kx6_group_obj* system : {orphans, config_as_group(managed_ref.get()), subnets})
          if (system) container->adopt(system);
        continue;
      default: break;
    }
    if (container == orphans || container == subnets) continue;
    int64_t parent_id = 0;
    if (!usable_parent_id(tree_value(record, "parentid"), parent_id)) {
      config_unparented_containers()[id_text(record)] = "false";
      parent_id = 0;
    }
    kx6_group_obj* parent = parent_id ? config_as_group(containers.find(parent_id)) : nullptr;
    // A parent below the container (or the container itself) would close a cycle.
    const bool placed =
        parent && parent->type_id() != T::smart_group && !reaches(container, parent) && parent->adopt(container);
    if (!placed && orphans) {
      container->set_parent_id(orphans->id());
      orphans->adopt(container);
    }
  }

  // 5. Dependencies, and the devices and further monitors the "col" lists name.
  for (config_obj* record : containers.all()) {
    kx6_group_obj* container = config_as_group(record);
    if (!container || container == orphans) continue;
    for (int64_t id : list_ids(record, "depends"))
      if (config_obj* monitor = monitors.find(id)) container->dependencies().insert(monitor);
    if (record->type_id() == T::device) continue;
    for (int64_t id : list_ids(record, "col")) {
      config_obj* child = containers.find(id);
      if (child && child->type_id() == T::device) {
        kx6_group_obj* device = config_as_group(child);
        if (device && !reaches(device, container)) container->adopt(child);
        continue;
      }
      config_obj* monitor = monitors.find(id);
      if (monitor && config_is_monitor_type(monitor->type_id())) container->adopt(monitor);
    }
  }
  return true;
}

// ---- Membership sync ----

namespace {

std::vector<int64_t> sorted(const config_id_set& set) {
  std::vector<int64_t> ids(set.begin(), set.end());
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

void kx6_group_obj::sync_members(kx6_group_obj* container, const config_id_set& wanted_dependencies,
                                 const config_id_set& wanted_children, config_changeset& changes) {
  if (!container) return;
  changes.keep(container);
  config_obj_table current_dependencies;
  container->table_dependencies(current_dependencies, false);
  config_obj_table current_children;
  container->collect_children_table(current_children, false, true, true);

  bool dropped = false;
  for (config_obj* d : config_obj_array_from_table(&current_dependencies.table()))
    if (!wanted_dependencies.count(d->id())) dropped |= container->dependencies().remove(d->id());
  // A dropped dependency must reach the file like every other change of the set.
  if (dropped) changes.queue_for_save(container);
  for (int64_t id : sorted(wanted_dependencies))
    if (!current_dependencies.find(id)) changes.add_member_by_id(container, id);

  for (config_obj* c : config_obj_array_from_table(&current_children.table()))
    if (!wanted_children.count(c->id())) changes.remove_member_by_id(container, c->id());
  for (int64_t id : sorted(wanted_children))
    if (!current_children.find(id)) changes.attach_to_group_by_id(container, id);
}

// ---- Stored id lists ----

void config_tree_scan_depends(xml_obj* tree) {
  if (!tree) return;
  for (const char* list : {"col", "depends"}) {
    xml_obj* node = xml_find_child(tree, list);
    if (!node) continue;
    config_id_set seen;
    for (xml_item* it = node->first; it;) {
      xml_item* next = it->next;
      if (!it->is_element() && !seen.insert(std::strtoll(it->text, nullptr, 10)).second) xml_remove_value(node, it);
      it = next;
    }
  }
}
