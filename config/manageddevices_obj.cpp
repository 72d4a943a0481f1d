/*
 * Answers each membership question by scanning the container and monitor registries at the time of
 * the call, so no member list has to be kept in step when a device comes or goes. The two listing
 * methods work on snapshots, while the id query reads the registry entries directly.
 */
#include "config/manageddevices_obj.h"

#include "config/collection.h"
#include "config/type_ids.h"

namespace {

// The device records of cfg_containers, in registry order (a new snapshot).
config_obj_array all_devices() {
  config_obj_array devices;
  config_obj_array all = cfg_containers().get_all();
  for (config_obj* record : all) {
    if (record->type_id() != config_typeid::device) continue;
    // The snapshot `all` holds its own references; `devices` adopts one per record, so an extra
    // one is taken first.
    record->add_ref();
    devices.adopt(record);
  }
  return devices;
}

}  // namespace

kx8_managed_devices_obj::kx8_managed_devices_obj(int64_t id) : kx6_group_obj(id, config_typeid::managed_devices) {}

kx8_managed_devices_obj::~kx8_managed_devices_obj() = default;

config_obj_array kx8_managed_devices_obj::list_effective_children(int flag) {
  if (flag != 0) return {};
  return all_devices();
}

void kx8_managed_devices_obj::table_child_containers(config_obj_table& table, bool) {
  config_obj_array devices = all_devices();
  for (config_obj* device : devices) table.insert(device);
}

void kx8_managed_devices_obj::table_child_monitors(config_obj_table& table, bool recurse) {
  // Without recurse the direct members are wanted, and those are devices. The registry is not
  // filtered by parent.
  if (!recurse) return;
  config_obj_array monitors = cfg_monitors().get_all();
  for (config_obj* monitor : monitors) table.insert(monitor);
}

bool kx8_managed_devices_obj::collect_monitor_ids(config_id_set&, config_id_set&) { return true; }

bool kx8_managed_devices_obj::collect_container_ids(config_id_set& child_set, config_id_set&) {
  for (const config_obj_collection::entry& e : cfg_containers().entries())
    if (e.type_id == config_typeid::device) child_set.insert(e.id);
  return true;
}

bool kx8_managed_devices_obj::covers_walk(config_obj* record, int, bool, group_walk&) {
  // A null record answers false.
  return record && record->type_id() == config_typeid::device;
}
