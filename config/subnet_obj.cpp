/*
 * Computes a subnet's members from its address range instead of from stored children. The listing
 * and collecting methods go through member_devices, which reads the range and filters a snapshot
 * of cfg_containers, so each call pays for a full scan. No walk goes further than the direct
 * monitors of the member devices, which is why the group_walk arguments stay unused.
 */
#include "config/subnet_obj.h"

#include "config/collection.h"
#include "config/device_obj.h"
#include "config/type_ids.h"

kx8_subnet_obj::kx8_subnet_obj(int64_t id) : kx6_group_obj(id, config_typeid::subnet) {}

kx8_subnet_obj::~kx8_subnet_obj() = default;

kx8_subnet_obj* config_as_subnet(config_obj* record) { return dynamic_cast<kx8_subnet_obj*>(record); }

bool kx8_subnet_obj::address_range(uint32_t& low, uint32_t& high) const {
  sz_ptr start, end;
  return base_get_property("start", start) && base_get_property("end", end) &&
         config_ipv4_host_order(start.get(), low) && config_ipv4_host_order(end.get(), high);
}

bool kx8_subnet_obj::holds(config_obj* record) const {
  uint32_t low = 0, high = 0;
  const kx8_device_obj* device = config_as_device(record);
  return device && address_range(low, high) && device->address_in_range(low, high);
}

config_obj_array kx8_subnet_obj::member_devices() const {
  config_obj_array members;
  uint32_t low = 0, high = 0;
  if (!address_range(low, high)) return members;
  config_obj_array all = cfg_containers().get_all();
  for (config_obj* record : all) {
    const kx8_device_obj* device = config_as_device(record);
    if (!device || !device->address_in_range(low, high)) continue;
    // The added reference is the one adopt hands to members; the snapshot keeps its own until it
    // goes out of scope.
    record->add_ref();
    members.adopt(record);
  }
  return members;
}

config_obj_array kx8_subnet_obj::list_effective_children(int flag) {
  if (flag != 0) return {};
  return member_devices();
}

void kx8_subnet_obj::table_child_containers(config_obj_table& table, bool) {
  config_obj_array members = member_devices();
  for (config_obj* device : members) table.insert(device);
}

void kx8_subnet_obj::table_child_monitors(config_obj_table& table, bool recurse) {
  // A subnet has no monitors of its own, only those of its devices one level down.
  if (!recurse) return;
  config_obj_array members = member_devices();
  for (config_obj* record : members)
    if (kx6_group_obj* device = config_as_group(record)) device->table_child_monitors(table, false);
}

bool kx8_subnet_obj::collect_container_ids(config_id_set& child_set, config_id_set&) {
  config_obj_array members = member_devices();
  for (config_obj* device : members) child_set.insert(device->id());
  return true;
}

bool kx8_subnet_obj::covers_walk(config_obj*, int, bool, group_walk&) { return false; }

bool kx8_subnet_obj::collect_children_walk(config_obj_collection& collection, bool recurse, bool monitors,
                                           bool containers, group_walk&) {
  // Asking for monitors alone still inserts the member devices; only when both are false is
  // nothing collected.
  if (!monitors && !containers) return true;
  config_obj_array members = member_devices();
  for (config_obj* record : members) {
    if (!collection.contains(record->id())) collection.insert(record);
    if (!recurse || !monitors) continue;
    kx6_group_obj* device = config_as_group(record);
    if (!device) continue;
    config_obj_array watched = device->list_child_monitors(false);
    for (config_obj* monitor : watched)
      if (!collection.contains(monitor->id())) collection.insert(monitor);
  }
  return true;
}

void kx8_subnet_obj::collect_children_table_walk(config_obj_table& table, bool recurse, bool monitors,
                                                 bool containers, group_walk&) {
  // Unlike collect_children_walk, this adds devices only when containers is set, so monitors alone
  // yields no devices.
  if (containers) table_child_containers(table, recurse);
  if (recurse && monitors) table_child_monitors(table, true);
}

const char* kx8_subnet_obj::class_property(const char* key, bool for_write, std::string& scratch,
                                           bool& handled) const {
  // For ".subnet.start" the path "start" is returned with handled false, for reading and writing
  // alike.
  if (const char* path = strip_prefix(key, ".subnet.")) {
    handled = false;
    return path;
  }
  return kx6_group_obj::class_property(key, for_write, scratch, handled);
}
