#include "config/change_set.h"

#include <strings.h>

#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/xml.h"
#include "config/credential_obj.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/netscan_pending.h"
#include "config/quirks.h"
#include "config/record_batch.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/report_obj.h"
#include "config/singletons.h"
#include "config/smartgroup_obj.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "platform/errors.h"

namespace {



bool is_monitor(const config_obj* r) { return r && config_is_monitor_type(r->type_id()); }
bool is_container(const config_obj* r) { return r && config_is_container_type(r->type_id()); }
bool is_type(const config_obj* r, uint32_t type) { return r && r->type_id() == type; }

int64_t monitor_parent(config_obj* r) {
  auto* m = dynamic_cast<kx6_monitor_obj*>(r);
  return m ? m->parentid : 0;
}
void set_monitor_parent(config_obj* r, int64_t id) {
  if (auto* m = dynamic_cast<kx6_monitor_obj*>(r)) m->parentid = id;
}

// The parent id of a container or a monitor; 0 for other records.
int64_t parent_of(config_obj* r) {
  if (kx6_group_obj* g = config_as_group(r)) return g->parent_id();
  return monitor_parent(r);
}

config_ref container(int64_t id) { return cfg_containers().find(id); }

// A container, then a monitor of that id.
config_ref lookup_object(int64_t id) {
  config_ref r = cfg_containers().find(id);
  return r ? std::move(r) : cfg_monitors().find(id);
}

bool is_orphaned_group(const config_obj* r) {
  const int64_t orphans = cfg_orphaned_group_id();
  return r && orphans != 0 && r->id() == orphans;
}

// Trailing blanks and tabs cut.
std::string trim_right(const char* s) {
  std::string t = s ? s : "";
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  return t;
}

// "snmp*" (any case) or "local" (any case).
bool tactic_is_snmp_or_local(const char* text) {
  if (!text) return false;
  return ::strncasecmp(text, "snmp", 4) == 0 || ::strcasecmp(text, "local") == 0;
}

// Whether a container whose list the next start reads names the device: the computed and system
// containers keep no such list (or none that is read back).
bool device_listed(const config_obj* device) {
  for (const config_obj_collection::entry& e : cfg_containers().entries()) {
    const config_obj* c = e.record;
    if (!c || c == device || c->type_id() == config_typeid::smart_group) continue;
    if (config_is_system_container(c->type_id()) && c->type_id() != config_typeid::root_group) continue;
    if (const kx6_group_obj* g = dynamic_cast<const kx6_group_obj*>(c); g && g->children().contains(device->id()))
      return true;
  }
  return false;
}

// False when the record's file could not be written.
bool write_now(config_obj* r) {
  xml_ptr image = r->copy_for_save();
  return !image || config_write_object_file(std::move(image), r->id());
}

}  // namespace

bool config_is_system_container(uint32_t type_id) {
  switch (type_id) {
    case config_typeid::subnets_group:
    case config_typeid::managed_devices:
    case config_typeid::system_group:
    case config_typeid::orphaned_group:
    case config_typeid::root_group: return true;
    default: return false;
  }
}

bool config_group_remove_member(config_obj* group, int64_t id) {
  kx6_group_obj* g = config_as_group(group);
  return g && g->remove_member(id);
}

config_changeset_hooks& config_changeset_hooks_table() {
  static config_changeset_hooks hooks;
  return hooks;
}

// ---- undo ----

// What each record an undoing set changes was before its first change.
struct config_changeset::kept_state {
  struct record_state {
    config_ref record;
    kx6_group_obj* group = nullptr;  // the record as a container, else null
    config_obj_array children, members;
    int64_t parent = 0;
    bool tree_kept = false;
    xml_ptr tree;
  };
  std::deque<record_state> records;
  std::unordered_map<int64_t, size_t> index;
  std::vector<config_ref> made;  // the clones, registered and written
  uint32_t clone_error = 0;      // the first clone whose file was not written: its write's error
};

config_changeset::config_changeset() = default;
config_changeset::~config_changeset() { destroy(); }

void config_changeset::keep_for_undo() {
  if (!kept_) kept_ = std::make_unique<kept_state>();
}

void config_changeset::keep(config_obj* record, bool tree) {
  if (!kept_ || !record) return;
  const auto [at, fresh] = kept_->index.emplace(record->id(), kept_->records.size());
  if (fresh) {
    kept_state::record_state& k = kept_->records.emplace_back();
    k.record = config_ref_add(record);
    if (kx6_group_obj* g = config_as_group(record); g && is_container(record)) {
      k.group = g;
      k.children = g->children().get_all();
      k.members = g->dependencies().get_all();
      k.parent = g->parent_id();
    } else {
      k.parent = monitor_parent(record);
    }
  }
  kept_state::record_state& k = kept_->records[at->second];
  if (tree && !k.tree_kept) {
    k.tree_kept = true;
    k.tree.reset(record->tree() ? xml_clone(record->tree()) : nullptr);
  }
}

bool config_changeset::give_tree(config_obj* record, xml_ptr tree) {
  if (!record || !tree) return false;
  keep(record, true);
  if (!record->attach_tree(tree.release(), true)) return false;
  queue(record);
  return true;
}

bool config_changeset::clones_written() const { return !kept_ || kept_->clone_error == 0; }

void config_changeset::note_made(config_obj* clone) {
  if (kept_ && clone) kept_->made.push_back(config_ref_add(clone));
}

void config_changeset::note_clone_not_written() {
  if (kept_ && kept_->clone_error == 0) kept_->clone_error = platform::last_error();
}

void config_changeset::undo(const config_obj_array& written) {
  // The clones go first, registry entry and file: what is left names none of them.
  std::unordered_set<int64_t> withdrawn;
  for (auto it = kept_->made.rbegin(); it != kept_->made.rend(); ++it) {
    config_obj* clone = it->get();
    withdrawn.insert(clone->id());
    (is_monitor(clone) ? static_cast<config_obj_collection&>(cfg_monitors()) : cfg_containers()).remove(clone->id());
    config_delete_object_file(clone->type_id(), clone->id());
  }
  for (kept_state::record_state& k : kept_->records) {
    if (withdrawn.count(k.record->id())) continue;
    config_obj* r = k.record.get();
    if (k.tree_kept && k.tree) r->attach_tree(k.tree.release(), true);
    if (k.group) {
      k.group->children().clear();
      for (config_obj* c : k.children) k.group->children().insert(c);
      k.group->dependencies().clear();
      for (config_obj* m : k.members) k.group->dependencies().insert(m);
      k.group->set_parent_id(k.parent);
    } else {
      set_monitor_parent(r, k.parent);
    }
  }
  // A file that took the change gets the state back that the others kept (each write that fails
  // again is logged by it).
  for (config_obj* r : written)
    if (!withdrawn.count(r->id())) write_now(r);
}

bool config_place_new(config_obj_collection& registry, config_obj* record, config_obj* parent, bool member) {
  config_changeset cs;
  cs.keep_for_undo();
  cs.move_to_group(parent, record);
  if (member) cs.add_member(parent, record);
  if (cs.commit()) return true;
  const uint32_t error = platform::last_error();
  registry.remove(record->id());
  config_delete_object_file(record->type_id(), record->id());
  platform::set_last_error(error);
  return false;
}

// ---- tables ----

void config_changeset::destroy() {
  save_.table().Clear();
  delete_.table().Clear();
}

void config_changeset::queue(config_obj* record) {
  if (record) save_.insert(record);
}

void config_changeset::unqueue(int64_t id) { save_.table().Remove(&id, 8); }

void config_changeset::mark_deleted(config_obj* record) {
  delete_.insert(record);
  unqueue(record->id());
}

void config_changeset::remove_files_first(file_remover remove) { remover_ = std::move(remove); }

bool config_changeset::file_gone(config_obj* record) {
  if (!remover_) return true;
  if (files_kept_.count(record->id())) return false;
  if (remover_(record)) return true;
  files_kept_.insert(record->id());
  return false;
}

bool config_changeset::commit() { return commit(nullptr); }

bool config_changeset::commit(config_record_batch* files) {
  // A clone not written (nor its parts) withdraws every clone of the set before any file changes.
  if (kept_ && kept_->clone_error != 0 && !files && delete_.count() == 0) {
    const uint32_t error = kept_->clone_error;
    undo(config_obj_array());
    *kept_ = kept_state();
    destroy();
    platform::set_last_error(error);
    return false;
  }
  // Snapshots: the tables are emptied only after every file operation, so each record stays alive.
  config_obj_array saves = config_obj_array_from_table(&save_.table());
  bool written = true;
  uint32_t write_error = 0;
  config_obj_array done;  // the files written, for an undo
  for (config_obj* r : saves) {
    if (files) {
      if (xml_ptr image = r->copy_for_save()) files->add(std::move(image), r->id());
    } else if (!write_now(r)) {
      if (written) write_error = platform::last_error();
      written = false;
    } else if (kept_) {
      r->add_ref();
      done.adopt(r);
    }
  }
  config_obj_array deletes = config_obj_array_from_table(&delete_.table());
  // A file that stays would bring its record back at the next start: the change is not stored then.
  uint32_t delete_error = 0;
  if (!remover_)
    for (config_obj* r : deletes) {
      platform::set_last_error(0);  // a kind without a file sets none: nothing to delete
      if (!config_delete_object_file(r->type_id(), r->id())) {
        const uint32_t e = platform::last_error();
        if (e && e != platform::ERROR_FILE_NOT_FOUND && e != platform::ERROR_PATH_NOT_FOUND && !delete_error)
          delete_error = e;
      }
    }
  if (!written && kept_ && deletes.empty()) undo(done);
  if (kept_) *kept_ = kept_state();
  destroy();
  if (quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).enabled()) config_mark_smartgroups_stale();
  // The caller says why the change is not stored: the write's error, not a deletion's after it.
  if (!written) platform::set_last_error(write_error);
  else if (delete_error) platform::set_last_error(delete_error);
  return written && !delete_error;
}

// ---- members ----

bool config_changeset::add_member(config_obj* group, config_obj* monitor) {
  kx6_group_obj* g = config_as_group(group);
  if (!g || !is_container(group) || !is_monitor(monitor)) return false;
  keep(group);
  g->dependencies().insert(monitor);
  queue(group);
  return true;
}

bool config_changeset::add_member_by_id(config_obj* group, int64_t monitor_id) {
  config_ref m = cfg_monitors().find(monitor_id);
  return m && add_member(group, m.get());
}

bool config_changeset::remove_member(config_obj* group, config_obj* object) {
  if (!group || !object) return false;
  const uint32_t type = object->type_id();
  int64_t parent_id;
  if (is_monitor(object) || type == config_typeid::device) {
    parent_id = group->id();
  } else if (kx6_group_obj* g = config_as_group(object); g && is_container(object)) {
    parent_id = g->parent_id();
  } else {
    return false;
  }
  if (config_is_system_container(type) || parent_id == 0 || parent_id == cfg_orphaned_group_id()) return false;

  config_ref parent = container(parent_id);
  if (kept_) {
    for (config_obj* r : {group, object, parent.get()}) keep(r);
    keep(container(cfg_orphaned_group_id()).get());
    if (type == config_typeid::device) keep(container(cfg_root_group_id().load()).get());
  }
  if (kx6_group_obj* p = config_as_group(parent.get())) p->remove_child(object->id());

  if (type == config_typeid::device) {
    queue(group);
    keep_listed(object);
  } else if (is_container(object)) {
    config_ref orphans = container(cfg_orphaned_group_id());
    config_as_group(object)->set_parent_id(cfg_orphaned_group_id());
    queue(object);
    if (kx6_group_obj* o = config_as_group(orphans.get())) o->children().insert(object);
  } else {
    queue(object);
    if (parent) queue(group);
    // Out of the group it lives in it would be in no container, and its record, still naming the
    // group, would put it back there at the next start: it goes to the orphaned objects, as a
    // container does.
    if (parent && monitor_parent(object) == parent_id) {
      config_ref orphans = container(cfg_orphaned_group_id());
      if (kx6_group_obj* o = config_as_group(orphans.get())) {
        set_monitor_parent(object, o->id());
        o->adopt(object);
      }
    }
  }
  return true;
}

void config_changeset::keep_listed(config_obj* device) {
  if (!is_type(device, config_typeid::device) || !cfg_containers().contains(device->id()) || device_listed(device))
    return;
  config_ref root = container(cfg_root_group_id().load());
  if (kx6_group_obj* r = config_as_group(root.get()); r && r->adopt(device)) queue(root.get());
}

bool config_changeset::remove_member_by_id(config_obj* group, int64_t id) {
  config_ref object = lookup_object(id);
  return object && remove_member(group, object.get());
}

// ---- moves ----

bool config_changeset::move_to_group(config_obj* new_parent, config_obj* object) {
  kx6_group_obj* np = config_as_group(new_parent);
  if (!np || !is_container(new_parent) || is_type(new_parent, config_typeid::smart_group) || !object) return false;
  const uint32_t type = object->type_id();
  const bool device = type == config_typeid::device;
  const bool other_container = is_container(object) && !device;
  if (!device && !other_container && !is_monitor(object)) return false;
  // The next start places devices only by the containers that list them, and the orphaned objects
  // keep no list: a device there would be gone after a restart.
  if (device && is_orphaned_group(new_parent)) return false;

  config_ref current = container(parent_of(object));
  if (kept_) {
    for (config_obj* r : {new_parent, object, current.get()}) keep(r);
    keep(container(cfg_orphaned_group_id()).get());
  }
  if (other_container) {
    // Below its current parent it already is; below itself (or anything beneath it) would close a
    // cycle and cut the subtree off the hierarchy.
    kx6_group_obj* g = config_as_group(object);
    if (config_is_system_container(type) || !g || current.get() == new_parent || g->encloses_id(new_parent->id()))
      return false;
  }

  // The orphaned-objects group is listed by the root group alone.
  if (!is_orphaned_group(object) || is_type(new_parent, config_typeid::root_group)) np->children().insert(object);

  if (device) {
    queue(new_parent);
  } else if (other_container) {
    remove_member(new_parent, object);  // leaves the current parent (for the orphaned-objects group)
    np->children().insert(object);
    config_as_group(object)->set_parent_id(new_parent->id());
    queue(object);
    queue(new_parent);
  } else {
    // The next start places a monitor by its parent id alone under a device or the orphaned
    // objects (which keep no list of their own), so there it leaves its current parent. One moved
    // out of the orphaned objects lives in its new group from now on.
    if (is_type(new_parent, config_typeid::device) || is_orphaned_group(new_parent)) {
      if (current && current.get() != new_parent) remove_member(current.get(), object);
      set_monitor_parent(object, new_parent->id());
    } else if (!current || is_orphaned_group(current.get())) {
      set_monitor_parent(object, new_parent->id());
    }
    queue(object);
    queue(new_parent);
  }

  if (new_parent->id() != cfg_orphaned_group_id()) {
    config_ref orphans = container(cfg_orphaned_group_id());
    if (kx6_group_obj* o = config_as_group(orphans.get())) o->remove_child(object->id());
  }
  return true;
}

bool config_changeset::attach_to_group_by_id(config_obj* new_parent, int64_t id) {
  config_ref object = lookup_object(id);
  return object && move_to_group(new_parent, object.get());
}

bool config_changeset::move_between_groups(config_obj* object, int64_t target_id, int64_t source_id) {
  if (!object || config_is_system_container(object->type_id())) return false;
  if (target_id == 0) target_id = cfg_orphaned_group_id();
  if (target_id == object->id()) return false;
  if (kx6_group_obj* g = config_as_group(object); g && is_container(object)) {
    config_obj_array below = g->list_child_containers(true);
    for (config_obj* c : below)
      if (c && c->id() == target_id) return false;
  }
  config_ref target = container(target_id);
  config_ref source = container(source_id);
  kx6_group_obj* t = config_as_group(target.get());
  kx6_group_obj* s = config_as_group(source.get());
  if (!t || !s) return false;
  // A SmartGroup computes its members and takes none; the orphaned objects keep no list of devices
  // for the next start to read. Either would leave the object in no container.
  if (is_type(target.get(), config_typeid::smart_group) ||
      (is_type(object, config_typeid::device) && is_orphaned_group(target.get())))
    return false;
  for (config_obj* r : {object, target.get(), source.get()}) keep(r);
  if (!t->adopt(object)) return false;
  // Moving within one container keeps the object where it is. A monitor that lived in the source
  // lives in the target now; its record must say so, or the next start puts it back.
  if (s != t) {
    s->remove_child(object->id());
    if (is_monitor(object) && monitor_parent(object) == source_id) set_monitor_parent(object, target_id);
  }
  queue(source.get());
  queue(target.get());
  queue(object);
  return true;
}

// ---- removal ----

void config_changeset::report_cleanup(config_obj* object) {
  auto remove_object_fn = config_changeset_hooks_table().rtemplate_remove_object;
  if (!remove_object_fn) return;
  const bool drop_empty = quirk(QUIRK_REPORTING_REMOVE_EMPTY_DS).enabled();
  config_obj_array templates = cfg_rtemplates().get_all();
  for (config_obj* t : templates) {
    if (!t || !t->covers(object, 0, false)) continue;
    bool emptied = false;
    if (!remove_object_fn(t, object->id(), emptied) || !emptied || !drop_empty) continue;
    // A template left without data sources goes, and every report made from it.
    const int64_t tid = t->id();
    cfg_rtemplates().remove(tid);
    config_delete_object_file(t->type_id(), tid);
    config_obj_array reports = cfg_reports().get_all();
    for (config_obj* r : reports) {
      sz_ptr text;
      int64_t rid = 0;
      if (!r || !r->base_get_property("rtemplate", text) || !text || !config_read_decimal_id(text.get(), rid) ||
          rid != tid)
        continue;
      cfg_reports().remove(r->id());
      config_delete_object_file(r->type_id(), r->id());
    }
  }
}

void config_changeset::drop_from_listings(config_obj* object) {
  // Reports keep their monitors and groups in lists of their own.
  config_obj_array reports = cfg_reports().get_all();
  for (config_obj* r : reports)
    if (auto* report = dynamic_cast<kx6_report_obj*>(r)) {
      const bool monitor = report->monitor_listing.remove(object->id());
      if (report->group_listing.remove(object->id()) || monitor) write_now(r);
    }
  auto listing_of = config_changeset_hooks_table().listing_of;
  if (!listing_of) return;
  for (config_obj_collection* registry : {&cfg_maints(), &cfg_profiles()}) {
    config_obj_array holders = registry->get_all();
    for (config_obj* h : holders) {
      if (!h || !h->covers(object, 0, false)) continue;
      config_obj_collection* listing = listing_of(h);
      if (listing && listing->remove(object->id())) write_now(h);
    }
  }
}

bool config_changeset::remove_object(config_obj* group, config_obj* object, bool delete_flag) {
  id_set entered;
  return remove_object_walk(group, object, delete_flag, entered, false);
}

bool config_changeset::remove_object_walk(config_obj* group, config_obj* object, bool delete_flag, id_set& entered,
                                          bool nested) {
  if (!object || (!group && !delete_flag)) return false;
  const uint32_t type = object->type_id();
  const bool monitor = is_monitor(object);
  if (!monitor && type != config_typeid::subnet && type != config_typeid::device &&
      type != config_typeid::smart_group && type != config_typeid::group)
    return false;
  // The record must outlive its registry entry while it is being taken apart.
  config_ref hold = config_ref_add(object);
  const int64_t id = object->id();
  config_ref parent = container(parent_of(object));

  if (monitor) {
    // The parent it had: taken out of that group, remove_member sends it to the orphaned objects.
    const int64_t parent_id = monitor_parent(object);
    const bool group_is_parent = group && group->id() == parent_id &&
                                 (is_type(group, config_typeid::device) || is_orphaned_group(group));
    const bool deleted = parent_id == 0 || group_is_parent ||
                         (delete_flag && (!group || is_type(group, config_typeid::group)));
    // One whose file stays would be back at the next start: it stays, named by the call where it
    // is, below a container that goes where the next start puts it.
    if (deleted && !file_gone(object)) {
      if (nested && group) remove_member(group, object);
      return nested;
    }
    if (group) remove_member(group, object);
    if (!deleted) return true;  // it lives on elsewhere
    netscan_pending_updates_add(parent_id);
    drop_from_listings(object);  // while it is registered: the listings' covers look it up
    cfg_monitors().remove(id);
    mark_deleted(object);
    config_obj_array containers = cfg_containers().get_all();
    for (config_obj* c : containers) {
      kx6_group_obj* g = config_as_group(c);
      if (!g) continue;
      const bool child = g->remove_child(id);
      const bool member = g->remove_member(id);
      if (child || member) queue(c);
    }
    report_cleanup(object);
    return true;
  }

  kx6_group_obj* self = config_as_group(object);
  if (!self || !entered.insert(id).second) return false;
  if (type == config_typeid::device && !delete_flag) {
    if (group) remove_member(group, object);
    return false;
  }
  if (!file_gone(object)) {
    // Kept with all it holds; the next start puts one whose parent went where remove_member does
    // (a subnet stays below the subnets container whatever its file says).
    if (nested && group && type != config_typeid::subnet) remove_member(group, object);
    return false;
  }
  if (type == config_typeid::device) {
    config_obj_array containers = cfg_containers().get_all();
    for (config_obj* c : containers) {
      kx6_group_obj* g = config_as_group(c);
      if (g && c != object && g->covers(object, 0, false)) {
        g->remove_child(id);
        queue(c);
      }
    }
  }

  if (type == config_typeid::smart_group || type == config_typeid::subnet) {
    // Schedules, profiles and reports may list it as they list groups; the next start drops an id
    // that names nothing, so they lose it now.
    drop_from_listings(object);
    report_cleanup(object);
  } else {
    if (type == config_typeid::device) netscan_pending_updates_add(id);
    config_obj_array children = self->list_children(false);
    for (config_obj* child : children)
      if (child) remove_object_walk(object, child, delete_flag, entered, true);
    drop_from_listings(object);
    report_cleanup(object);
  }
  if (kx6_group_obj* p = config_as_group(parent.get()); p && parent.get() != object) {
    p->remove_child(id);
    queue(parent.get());
  }
  cfg_containers().remove(id);
  mark_deleted(object);
  return true;
}

bool config_changeset::remove_object_by_id(int64_t group_id, int64_t object_id, bool delete_flag) {
  config_ref group = group_id ? container(group_id) : config_ref();
  if (group_id && !group) return false;
  config_ref object = lookup_object(object_id);
  return object && remove_object(group.get(), object.get(), delete_flag);
}

// ---- clones ----

int64_t config_changeset::clone_group(config_obj* source, bool strip_tags, int64_t target_parent_id,
                                      const kx6_user_obj* user) {
  id_set entered;
  return clone_group_walk(source, strip_tags, target_parent_id, user, entered);
}

int64_t config_changeset::clone_group_walk(config_obj* source, bool strip_tags, int64_t target_parent_id,
                                           const kx6_user_obj* user, id_set& entered) {
  kx6_group_obj* src = config_as_group(source);
  // A source entered before in this clone (a cycle), or a clone made by it, is not copied again.
  if (!src || !entered.insert(source->id()).second) return 0;
  const uint32_t type = source->type_id();
  if (type != config_typeid::device && type != config_typeid::subnet && type != config_typeid::smart_group &&
      type != config_typeid::group)
    return 0;
  const bool device = type == config_typeid::device;
  config_ref managed = cfg_singleton_get(config_typeid::managed_devices);
  if (device && target_parent_id == 0 && managed) target_parent_id = managed->id();

  // The source's contents as they are before the clone joins the hierarchy (it may land inside).
  config_obj_array children = src->list_children(false);
  config_obj_array members = src->dependencies().get_all();

  const int64_t clone_id = kx6_group_obj::clone_record(source, strip_tags);
  if (clone_id == 0) {
    if (platform::last_error() != 0) note_clone_not_written();
    return 0;
  }
  entered.insert(clone_id);
  config_ref clone = container(clone_id);
  if (!clone) return clone_id;  // made but not registered: nothing to place it in
  note_made(clone.get());

  config_ref parent = container(src->parent_id());
  if (!parent && device) parent = container(managed ? managed->id() : 0);
  if (!parent) return clone_id;

  config_ref target = container(target_parent_id);
  // No target named: the copy stays beside its source.
  if (!target) target = device && managed ? container(managed->id()) : std::move(parent);
  if (!target) return clone_id;
  attach_to_group_by_id(target.get(), clone_id);
  queue(target.get());
  queue(clone.get());

  const bool clone_is_device = device;
  for (config_obj* child : children) {
    if (!child) continue;
    if (is_type(child, config_typeid::group) || is_type(child, config_typeid::smart_group)) {
      clone_group_walk(child, strip_tags, clone_id, nullptr, entered);
    } else if (clone_is_device && is_monitor(child)) {
      clone_monitor(child, user, clone_id);
    } else {
      move_to_group(clone.get(), child);
    }
  }
  for (config_obj* m : members)
    if (m) add_member_by_id(clone.get(), m->id());
  return clone_id;
}

void config_clone_credentials(xml_obj* cred, xml_obj* tags, const kx6_user_obj* user) {
  struct slot {
    const char* name;
    const char* reminder;
  };
  for (const slot& s : {slot{"monitoring", "Credential for Monitoring could not be cloned by user."},
                        slot{"alerting", "Credential for Recovery could not be cloned by user."}}) {
    int64_t cred_id = 0;
    const char* text = cred ? xml_get_text(cred, s.name, nullptr) : nullptr;
    if (!text || !config_read_decimal_id(text, cred_id) || cred_id == 0) continue;
    config_ref record = cfg_credentials().find(cred_id);
    auto* credential = dynamic_cast<kx6_credential_obj*>(record.get());
    if (credential && user && credential->usable_by(user->id())) continue;
    xml_set_value(cred, s.name, "0");
    xml_obj* tag = xml_add_new_child(tags, "tag");
    xml_set_value(tag, "name", "reminder(clone)");
    xml_set_value(tag, "value", s.reminder);
  }
}

int64_t config_changeset::clone_monitor(config_obj* source, const kx6_user_obj* user, int64_t parent_id) {
  if (!is_monitor(source)) return 0;
  // An external process runs its command under the clone's credential; one the user may not set
  // would fall back to the service's own account.
  if (!kx6_user_obj::may_set_up_monitor(user, source->type_id())) {
    ++programs_not_copied_;
    return 0;
  }
  xml_ptr tree = source->copy_for_save();
  if (!tree) return 0;
  const bool had_nv = xml_find_child(tree.get(), "nv") != nullptr;
  xml_obj* nv = xml_make_path(tree.get(), "nv");
  xml_make_path(tree.get(), "nv/ui");
  xml_obj* cred = xml_make_path(tree.get(), "nv/cred");
  if (had_nv && source->type_id() == 37) {
    sz_ptr tactic;
    if (source->get_property(".mon.nv/tactic", tactic) && tactic_is_snmp_or_local(tactic.get()))
      while (xml_value* v = xml_find_value(nv, "target")) xml_remove_value(nv, v);
  }

  if (!user || !user->has_access("monitors", 0x22))
    while (xml_obj* tags = xml_find_child(tree.get(), "tags")) xml_free(tags);
  xml_obj* tags = xml_make_path(tree.get(), "tags");

  const int64_t new_id = config_new_object_id();
  xml_set_value(tree.get(), "id", std::to_string(new_id).c_str());
  xml_set_value(tree.get(), "enabled", "false");

  std::string name = trim_right(xml_get_text(tree.get(), "nv/ui/name", ""));
  name += name.empty() ? "[cloned]" : " [cloned]";
  xml_set_value_at_path(tree.get(), "nv/ui/name", name.c_str());

  config_clone_credentials(cred, tags, user);

  const int64_t parent = parent_id ? parent_id : monitor_parent(source);
  xml_set_value(tree.get(), "parentid", std::to_string(parent).c_str());
  config_ref record(config_create_object(source->type_id(), new_id));
  if (!record) return 0;  // the copy goes with `tree`
  if (!record->attach_tree(tree.release(), true)) return 0;
  set_monitor_parent(record.get(), parent);
  xml_ptr image = record->copy_for_save();
  if (!image || !config_write_object_file(std::move(image), new_id)) {
    // Nothing of a clone that could not be stored stays behind; the write's error is the one to tell.
    const uint32_t error = platform::last_error();
    config_delete_object_file(record->type_id(), new_id);
    platform::set_last_error(error ? error : platform::ERROR_WRITE_FAULT);
    note_clone_not_written();
    return 0;
  }
  cfg_monitors().insert(record.get());
  note_made(record.get());
  if (config_ref p = container(parent)) move_to_group(p.get(), record.get());
  return new_id;
}
