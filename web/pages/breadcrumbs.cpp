/*
 * Turns the id of an opened object into up to three stored ids, and those ids back into records
 * when a page draws its trail. crumbs_update is the one function here that changes the caller's
 * view state; crumbs_update_changes runs it on a scratch tree, so the forecast and the real update
 * follow the same rules. Since only ids are kept, crumbs_write_js looks each one up again, and an
 * id whose record is gone drops out of the output.
 */
#include "web/pages/breadcrumbs.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/user_obj.h"

namespace {

constexpr const char* trail_path = "ui2/crumbs";

// A trail value as an id; 0 when missing or not a 64-bit decimal id.
int64_t trail_id(const xml_obj* viewstate, const char* name) {
  const std::string path = std::string(trail_path) + "/" + name;
  const char* text = viewstate ? xml_get_text(viewstate, path.c_str(), nullptr) : nullptr;
  int64_t id = 0;
  if (!text || !config_read_id_digits(text, id)) return 0;
  return id;
}

void set_trail(xml_obj* trail, const char* name, int64_t id) {
  xml_set_value(trail, name, std::to_string(id).c_str());
}

// Fields posted under one name can leave several values, so the loop runs until none is left.
void remove_trail(xml_obj* trail, const char* name) {
  while (xml_value* v = xml_find_value(trail, name)) xml_remove_value(trail, v);
}

int64_t managed_devices_id() {
  config_ref m = cfg_singleton_get(config_typeid::managed_devices);
  return m ? m->id() : 0;
}

// "group" becomes "All Managed Devices" (removed when the store has none).
void set_group_to_managed(xml_obj* trail) {
  const int64_t managed = managed_devices_id();
  if (managed) set_trail(trail, "group", managed);
  else remove_trail(trail, "group");
}

}  // namespace

// A null container holds nothing, so callers may pass the result of config_as_group unchecked.
bool crumbs_group_contains(kx6_group_obj* container, int64_t id) {
  if (!container) return false;
  config_obj_array members = container->list_children(false);
  for (config_obj* r : members)
    if (r && r->id() == id) return true;
  return false;
}

bool crumbs_update(xml_obj* viewstate, int64_t id) {
  if (!viewstate || id == 0) return false;
  config_ref container = cfg_containers().find(id);
  config_ref monitor = container ? nullptr : cfg_monitors().find(id);
  if (!container && !monitor) return false;
  // Made only once the id is known to name a record, so a refused id leaves no empty trail behind.
  xml_obj* trail = xml_make_path(viewstate, trail_path);
  if (!trail) return false;

  if (container && container->type_id() != config_typeid::device) {
    // A container that is not a device starts the trail afresh: group 40 opened after device 7 and
    // monitor 9 leaves only group 40.
    set_trail(trail, "group", id);
    remove_trail(trail, "monitor");
    remove_trail(trail, "device");
    return true;
  }
  if (container) {
    remove_trail(trail, "monitor");
    config_ref group = cfg_containers().find(trail_id(viewstate, "group"));
    // The trail's group stays only while it directly holds the device; a device reached another
    // way gets the managed devices group instead of a group it is not in.
    if (!crumbs_group_contains(config_as_group(group.get()), id)) set_group_to_managed(trail);
    set_trail(trail, "device", id);
    return true;
  }
  auto* mon = dynamic_cast<kx6_monitor_obj*>(monitor.get());
  const int64_t own_device = mon ? mon->parentid : 0;
  const int64_t trail_device = trail_id(viewstate, "device");
  config_ref group = cfg_containers().find(trail_id(viewstate, "group"));
  kx6_group_obj* g = config_as_group(group.get());
  // The test against 0 matters: a trail without a device and a monitor without a parent both give
  // 0 and must not count as the same device.
  if (trail_device != 0 && trail_device == own_device) {
    if (!crumbs_group_contains(g, own_device)) set_group_to_managed(trail);
  } else if (crumbs_group_contains(g, id)) {
    // The group lists the monitor itself, so the trail runs from group to monitor with no device
    // between.
    remove_trail(trail, "device");
  } else {
    // Nothing in the trail leads to the monitor, so it is rebuilt from the monitor's parent. With
    // device 3 in the trail and a group that does not list monitor 9 of device 7, the result is
    // managed devices, 7, 9.
    set_group_to_managed(trail);
    if (own_device) set_trail(trail, "device", own_device);
    else remove_trail(trail, "device");
  }
  set_trail(trail, "monitor", id);
  return true;
}

bool crumbs_update_changes(const xml_obj* viewstate, std::initializer_list<int64_t> ids) {
  if (!viewstate) return false;
  // The updates run on a copy of the trail, found as the updates find it.
  xml_obj* trail = nullptr;
  xml_lookup(viewstate, (std::string(trail_path) + "/-").c_str(), &trail);
  // crumbs_update reads and writes only this branch of the view state, so cloning the branch is
  // enough.
  xml_ptr scratch(xml_new());
  if (trail) xml_add_child(xml_add_new_child(scratch.get(), "ui2"), "crumbs", xml_clone(trail));
  bool updated = false;
  // The call stands left of the ||, so later ids are still applied after one has succeeded.
  for (int64_t id : ids) updated = crumbs_update(scratch.get(), id) || updated;
  if (!updated) return false;
  if (!trail) return true;
  xml_obj* after = nullptr;
  xml_lookup(scratch.get(), (std::string(trail_path) + "/-").c_str(), &after);
  // Only the end state is compared: ids that lead back to the starting trail count as no change.
  return xml_to_string(trail, nullptr, true, -1) != xml_to_string(after, nullptr, true, -1);
}

void crumbs_write_js(const xml_obj* viewstate, const kx6_user_obj* user, MemQ& out) {
  // Filled from the monitor upward and written in reverse: monitor 9, device 7, group 40 and its
  // parent 2 come out as 2, 40, 7, 9.
  std::vector<config_ref> stack;
  if (config_ref m = cfg_monitors().find(trail_id(viewstate, "monitor"))) stack.push_back(std::move(m));
  if (config_ref d = cfg_containers().find(trail_id(viewstate, "device"))) stack.push_back(std::move(d));
  if (config_ref g = cfg_containers().find(trail_id(viewstate, "group"))) {
    // The ancestors: a parent id of 0 or of the record just pushed ends the walk, and so does a
    // record already on the stack (a damaged store's longer cycle).
    std::unordered_set<int64_t> pushed{g->id()};
    stack.push_back(std::move(g));
    for (;;) {
      kx6_group_obj* last = config_as_group(stack.back().get());
      const int64_t parent = last ? last->parent_id() : 0;
      if (parent == 0 || parent == stack.back()->id() || !pushed.insert(parent).second) break;
      config_ref p = cfg_containers().find(parent);
      if (!p) break;
      stack.push_back(std::move(p));
    }
  }
  out.append_byte('[');
  bool first = true;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    config_obj* r = it->get();
    if (!first) out.append_byte(',');
    first = false;
    out.append_str("{qid:'");
    out.append(std::to_string(r->id()));
    out.append_str("',qt:'");
    out.append(std::to_string(r->type_id()));
    out.append_str("',qn:'");
    json_escape_string(out, kx6_user_obj::name_shown_to(r, user).c_str());
    out.append_str("'}");
  }
  out.append_byte(']');
}

// Device 7 in group 40 gives "#tab_listview_sel_7_40". The ids are not looked up, so the key may
// name records that no longer exist.
bool crumbs_tab_key(const xml_obj* viewstate, std::string& key) {
  key.clear();
  const int64_t group = trail_id(viewstate, "group");
  const int64_t device = trail_id(viewstate, "device");
  if (!group && !device) return false;
  key = "#tab_listview_sel_";
  if (device) key += std::to_string(device);
  if (device && group) key += "_";
  if (group) key += std::to_string(group);
  return true;
}
