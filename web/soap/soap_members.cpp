#include "web/soap/soap_members.h"

#include <unordered_set>

#include "base/logger.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/maintenance_obj.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/record_file.h"
#include "config/report_obj.h"
#include "config/task_routines.h"
#include "config/type_ids.h"
#include "platform/errors.h"
#include "web/soap/soap_records.h"

namespace {

// How a member change names its record, the list it changes and what that list takes.
struct list_words {
  const char* record;  // "group", "alert profile" ...
  const char* list;    // "dependencies", "alerts" ...
  const char* member;  // "monitor", "monitor or group" ...
};

bool no_record(const list_words& w, int64_t id) {
  return soap_refuse(std::string("there is no ") + w.record + " " + std::to_string(id));
}

// Writes the record whose collection changed; when its file cannot be written the collection gets
// the records it held before, in their order, so that what runs is what the file holds.
bool write_or_put_back(config_obj* record, config_obj_collection& c, const config_obj_array& before) {
  if (soap_write_record(record)) return true;
  soap_note_write_failure();
  c.clear();
  for (config_obj* r : before) c.insert(r);
  return false;
}

// Adds the records `pick` finds for every id to the collection of the record, then writes it.
template <class Record, class Collection, class Pick>
bool add_all(config_obj_collection& registry, int64_t record_id, const list_words& w, Collection of, Pick pick,
             const soap_ids& ids) {
  config_store_hold hold("soapmembers", true);
  config_ref r = registry.find(record_id);
  auto* record = dynamic_cast<Record*>(r.get());
  if (!record) return no_record(w, record_id);
  std::vector<config_ref> found;
  for (int64_t id : ids) {
    config_ref f = pick(id);
    if (!f) return soap_refuse("the id " + std::to_string(id) + " names no " + w.member);
    found.push_back(std::move(f));
  }
  config_obj_collection& c = of(record);
  const config_obj_array before = c.get_all();
  for (const config_ref& f : found) c.insert(f.get());
  return write_or_put_back(record, c, before);
}

// Takes every id out of the collection of the record, then writes it; false when one is not in it.
template <class Record, class Collection>
bool remove_all(config_obj_collection& registry, int64_t record_id, const list_words& w, Collection of,
                const soap_ids& ids) {
  config_store_hold hold("soapmembers", true);
  config_ref r = registry.find(record_id);
  auto* record = dynamic_cast<Record*>(r.get());
  if (!record) return no_record(w, record_id);
  config_obj_collection& c = of(record);
  for (int64_t id : ids)
    if (!c.contains(id))
      return soap_refuse("the id " + std::to_string(id) + " is not among the " + w.list + " of " + w.record + " " +
                         std::to_string(record_id));
  const config_obj_array before = c.get_all();
  for (int64_t id : ids) c.remove(id);
  return write_or_put_back(record, c, before);
}

constexpr list_words group_depends{"group", "dependencies", "monitor"};
constexpr list_words profile_alerts{"alert profile", "alerts", "alert"};
constexpr list_words profile_behalfof{"alert profile", "monitors and groups it alerts for", "monitor or group"};
constexpr list_words maint_targets{"maintenance schedule", "monitors and groups", "monitor or group"};
constexpr list_words report_groups{"report", "groups", "group"};
constexpr list_words report_monitors{"report", "monitors", "monitor"};

// False when the record's file stays (a file already gone counts as removed); the first of a call
// (`all` still set) notes why for its fault, and `all` is cleared.
bool file_removed(uint32_t file_type, int64_t id, bool& all) {
  if (config_delete_object_file(file_type, id)) return true;
  const uint32_t error = platform::last_error();
  if (error == platform::ERROR_FILE_NOT_FOUND || error == platform::ERROR_PATH_NOT_FOUND) return true;
  const char* kind = *config_type_name(file_type) ? config_type_name(file_type) : "record";
  service_logger()->error("The {} {} was not deleted: its file {} could not be removed ({})", kind, id,
                          config_record_path(file_type, id), platform::win32_error_message(error));
  platform::set_last_error(error);
  if (all) soap_note_write_failure();
  all = false;
  return false;
}

// False when a record's file stays (a file already gone counts as removed): that record stays too,
// which the next start would bring back, and the call's fault says why; the others go.
template <class Record>
bool delete_records(config_obj_collection& registry, const soap_ids& ids, uint32_t file_type,
                    std::vector<int64_t>* removed = nullptr) {
  bool all = true;
  for (int64_t id : ids) {
    if (!dynamic_cast<Record*>(registry.find(id).get())) continue;
    if (!file_removed(file_type, id, all)) continue;
    registry.remove(id);
    if (removed) removed->push_back(id);
  }
  return all;
}

bool delete_tree_walk(kx6_group_obj* g, config_changeset& cs, std::unordered_set<int64_t>& entered) {
  if (!g || config_is_system_container(g->type_id()) || !entered.insert(g->id()).second) return false;
  if (g->type_id() == config_typeid::device) {
    cs.remove_object_by_id(g->parent_id(), g->id(), true);
    return true;
  }
  for (config_obj* child : g->children().get_all()) {
    if (child->type_id() == config_typeid::smart_group) {
      cs.remove_object(g, child, false);
    } else if (child->type_id() == config_typeid::group) {
      // One kept (its file stayed) keeps all it holds.
      if (cs.remove_object(g, child, false)) delete_tree_walk(config_as_group(child), cs, entered);
    }
  }
  return true;
}

kx6_profile_obj* as_profile(config_obj* r) { return dynamic_cast<kx6_profile_obj*>(r); }

// The planned tasks of deleted records (keyed by their ids) cancelled as the pages' deletes do: after
// the lock, which a maintenance window's finish step takes. An open window of a deleted schedule
// lets its monitors go now; a deleted report is not run again.
void cancel_planned(const std::vector<int64_t>& ids) {
  for (int64_t id : ids) config_task_planner_table().cancel(id);
}

}  // namespace

bool soap_delete_alerts(const soap_ids& ids) {
  config_store_hold hold("soapdelete", true);
  std::vector<int64_t> removed;
  const bool all = delete_records<config_obj>(cfg_alerts(), ids, config_typeid::first_alert, &removed);
  for (config_obj* p : cfg_profiles().get_all()) {
    kx6_profile_obj* profile = as_profile(p);
    if (!profile) continue;
    bool changed = false;
    for (int64_t id : removed) changed |= profile->alerts.remove(id);
    // A profile file that still names a deleted alert loses the name at the next start, whose
    // load finds no file for it (the write logged why).
    if (changed) soap_write_record(profile);
  }
  return all;
}

bool soap_delete_profiles(const soap_ids& ids) {
  config_store_hold hold("soapdelete", true);
  return delete_records<kx6_profile_obj>(cfg_profiles(), ids, config_typeid::alert_profile);
}

bool soap_delete_maintenances(const soap_ids& ids) {
  std::vector<int64_t> removed;
  bool all = true;
  {
    config_store_hold hold("soapdelete", true);
    all = delete_records<kx6_maintenance_obj>(cfg_maints(), ids, config_typeid::maintenance, &removed);
  }
  cancel_planned(removed);
  return all;
}

bool soap_delete_reports(const soap_ids& ids) {
  std::vector<int64_t> removed;
  bool all = true;
  {
    config_store_hold hold("soapdelete", true);
    all = delete_records<kx6_report_obj>(cfg_reports(), ids, config_typeid::email_report, &removed);
  }
  cancel_planned(removed);
  return all;
}

bool soap_delete_monitors(const soap_ids& ids) {
  config_store_hold hold("soapdelete", true);
  config_changeset cs;
  for (int64_t id : ids) {
    if (id == 0) continue;
    config_ref r = soap_find_monitor(id);
    if (!r) continue;
    cs.remove_object_by_id(static_cast<kx6_monitor_obj*>(r.get())->parentid, id, false);
  }
  cs.commit();
  return true;
}

bool soap_group_delete_tree(config_obj* container, config_changeset& changes) {
  std::unordered_set<int64_t> entered;
  return delete_tree_walk(config_as_group(container), changes, entered);
}

bool soap_delete_groups(const soap_ids& ids) {
  config_store_hold hold("soapdelete", true);
  bool all = true;
  for (int64_t id : ids) {
    if (id == 0) continue;
    config_ref r = cfg_containers().find(id);
    kx6_group_obj* g = config_as_group(r.get());
    if (!g) continue;
    const uint32_t type = g->type_id();
    const bool device = type == config_typeid::device;
    const int64_t parent = g->parent_id();
    if (parent != 0 ? !cfg_containers().contains(parent) && !device : !device) continue;
    if (config_is_system_container(type) ||
        (!device && type != config_typeid::group && type != config_typeid::subnet && type != config_typeid::smart_group))
      continue;
    // One whose file stays would be back at the next start: it stays here too, with all it holds;
    // so does each record of its tree whose file stays (top down, its own file first).
    if (!file_removed(type, id, all)) continue;
    config_changeset cs;
    cs.remove_files_first([&all](config_obj* r) { return file_removed(r->type_id(), r->id(), all); });
    if (soap_group_delete_tree(g, cs)) {
      if (!device) cs.remove_object_by_id(parent, id, false);
      cs.commit();
    }
  }
  return all;
}

namespace {

// Why the id cannot be placed under the container (empty: it can); checked for every id before
// anything moves, so a refused call changes nothing.
std::string placement_refusal(const kx6_group_obj* g, bool device, int64_t id) {
  const std::string target = "group " + std::to_string(g->id());
  if (soap_find_monitor(id)) return {};
  config_ref r = cfg_containers().find(id);
  if (!r) return "the id " + std::to_string(id) + " names no monitor" + (device ? "" : " or group");
  const std::string what = std::string(config_type_name(r->type_id())) + " " + std::to_string(id);
  if (device) return target + " is a device, which holds monitors only; " + what + " is none";
  if (r->type_id() == config_typeid::device) return {};
  if (config_is_system_container(r->type_id())) return what + " is a system group, which stays where it is";
  if (id == g->id()) return what + " cannot hold itself";
  const kx6_group_obj* sub = config_as_group(r.get());
  if (sub && sub->encloses_id(g->id())) return what + " holds " + target + ", which cannot hold it in turn";
  return {};
}

}  // namespace

bool soap_group_add_members(const soap_ids& ids, int64_t container_id) {
  config_store_hold hold("soapmembers", true);
  config_ref r = cfg_containers().find(container_id);
  kx6_group_obj* g = config_as_group(r.get());
  if (!g) return no_record({"group", "", ""}, container_id);
  const uint32_t t = g->type_id();
  const bool device = t == config_typeid::device;
  if (!device && t != config_typeid::group && t != config_typeid::root_group)
    return soap_refuse("group " + std::to_string(container_id) + " is a " + config_type_name(t) +
                       "; members are added to groups, devices and the root group only");
  for (int64_t id : ids)
    if (std::string why = placement_refusal(g, device, id); !why.empty()) return soap_refuse(std::move(why));
  // All or nothing: a move that its files did not all take is undone, in memory and on disk.
  config_changeset cs;
  cs.keep_for_undo();
  for (int64_t id : ids) cs.attach_to_group_by_id(g, id);
  cs.queue_for_save(g);
  if (cs.commit()) return true;
  soap_note_write_failure();
  return false;
}

bool soap_group_del_members(const soap_ids& ids, int64_t container_id) {
  config_store_hold hold("soapmembers", true);
  config_ref r = cfg_containers().find(container_id);
  kx6_group_obj* g = config_as_group(r.get());
  if (!g) return no_record({"group", "", ""}, container_id);
  // What the orphaned objects hold names them as its parent, so the next start puts it back there:
  // taken out, it would run in no container until then.
  if (g->type_id() == config_typeid::orphaned_group && !ids.empty())
    return soap_refuse("group " + std::to_string(container_id) +
                       " holds the orphaned objects, which leave it only by being added to another group");
  for (int64_t id : ids)
    if (!g->children().contains(id))
      return soap_refuse("the id " + std::to_string(id) + " is not a member of group " + std::to_string(container_id));
  // A record links to its parent by its own "parentid": one whose parent this container was goes to
  // the orphaned objects, or the next start would put it back here.
  config_ref orphans = cfg_containers().find(cfg_orphaned_group_id());
  kx6_group_obj* orphan_group = config_as_group(orphans.get());
  // All or nothing, as adding is.
  config_changeset cs;
  cs.keep_for_undo();
  cs.keep(g);
  if (orphan_group) cs.keep(orphan_group);
  for (int64_t id : ids) {
    config_ref child = g->find_child(id);
    if (!child) continue;
    // A device is listed, not parented: the change set keeps one this group listed alone in the root.
    if (child->type_id() == config_typeid::device) {
      cs.remove_member(g, child.get());
      continue;
    }
    cs.keep(child.get());
    if (!g->remove_child(id)) continue;
    auto* m = dynamic_cast<kx6_monitor_obj*>(child.get());
    kx6_group_obj* sub = config_as_group(child.get());
    const bool parented_here = (m && m->parentid == g->id()) || (sub && sub->parent_id() == g->id());
    if (parented_here && orphan_group && orphan_group != g && orphan_group->adopt(child.get())) {
      if (m) m->parentid = orphan_group->id();
      if (sub) sub->set_parent_id(orphan_group->id());
      cs.queue_for_save(child.get());
      cs.queue_for_save(orphan_group);
    }
  }
  cs.queue_for_save(g);
  if (cs.commit()) return true;
  soap_note_write_failure();
  return false;
}

bool soap_group_add_depends(const soap_ids& ids, int64_t container_id) {
  return add_all<kx6_group_obj>(cfg_containers(), container_id, group_depends,
                                [](kx6_group_obj* g) -> config_obj_collection& { return g->dependencies(); }, soap_find_monitor,
                                ids);
}

bool soap_group_del_depends(const soap_ids& ids, int64_t container_id) {
  return remove_all<kx6_group_obj>(cfg_containers(), container_id, group_depends,
                                   [](kx6_group_obj* g) -> config_obj_collection& { return g->dependencies(); }, ids);
}

bool soap_add_members(const soap_ids& ids, int64_t profile_id) {
  return add_all<kx6_profile_obj>(cfg_profiles(), profile_id, profile_alerts,
                                  [](kx6_profile_obj* p) -> config_obj_collection& { return p->alerts; },
                                  [](int64_t id) { return cfg_alerts().find(id); }, ids);
}

bool soap_profile_del_members(const soap_ids& ids, int64_t profile_id) {
  return remove_all<kx6_profile_obj>(cfg_profiles(), profile_id, profile_alerts,
                                     [](kx6_profile_obj* p) -> config_obj_collection& { return p->alerts; }, ids);
}

bool soap_profile_add_behalfof(const soap_ids& ids, int64_t profile_id) {
  return add_all<kx6_profile_obj>(cfg_profiles(), profile_id, profile_behalfof,
                                  [](kx6_profile_obj* p) -> config_obj_collection& { return p->listing; },
                                  soap_find_monitor_or_container, ids);
}

bool soap_profile_del_behalfof(const soap_ids& ids, int64_t profile_id) {
  return remove_all<kx6_profile_obj>(cfg_profiles(), profile_id, profile_behalfof,
                                     [](kx6_profile_obj* p) -> config_obj_collection& { return p->listing; }, ids);
}

// A window of the schedule that is open holds its new targets at once: the write hold (re-entrant)
// spans the change and the window's new set.
bool soap_maint_add_members(const soap_ids& ids, int64_t maint_id) {
  config_store_hold hold("soapmembers", true);
  const bool done = add_all<kx6_maintenance_obj>(cfg_maints(), maint_id, maint_targets,
                                                 [](kx6_maintenance_obj* m) -> config_obj_collection& { return m->listing; },
                                                 soap_find_monitor_or_container, ids);
  config_maintenance_targets_changed(maint_id);
  return done;
}

bool soap_maint_del_members(const soap_ids& ids, int64_t maint_id) {
  config_store_hold hold("soapmembers", true);
  const bool done = remove_all<kx6_maintenance_obj>(
      cfg_maints(), maint_id, maint_targets,
      [](kx6_maintenance_obj* m) -> config_obj_collection& { return m->listing; }, ids);
  config_maintenance_targets_changed(maint_id);
  return done;
}

bool soap_report_add_groups(const soap_ids& ids, int64_t report_id) {
  return add_all<kx6_report_obj>(cfg_reports(), report_id, report_groups,
                                 [](kx6_report_obj* r) -> config_obj_collection& { return r->group_listing; },
                                 [](int64_t id) { return cfg_containers().find(id); }, ids);
}

bool soap_report_del_groups(const soap_ids& ids, int64_t report_id) {
  return remove_all<kx6_report_obj>(cfg_reports(), report_id, report_groups,
                                    [](kx6_report_obj* r) -> config_obj_collection& { return r->group_listing; }, ids);
}

bool soap_report_add_monitors(const soap_ids& ids, int64_t report_id) {
  return add_all<kx6_report_obj>(cfg_reports(), report_id, report_monitors,
                                 [](kx6_report_obj* r) -> config_obj_collection& { return r->monitor_listing; },
                                 soap_find_monitor, ids);
}

bool soap_report_del_monitors(const soap_ids& ids, int64_t report_id) {
  return remove_all<kx6_report_obj>(cfg_reports(), report_id, report_monitors,
                                    [](kx6_report_obj* r) -> config_obj_collection& { return r->monitor_listing; }, ids);
}
