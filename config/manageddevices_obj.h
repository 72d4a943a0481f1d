// The managed-devices group (`kx8_managed_devices_obj`, type id 3899968, "All Managed Devices"): the
// system group that always holds every device of the configuration.
//
// Its membership is not stored but computed on each request from the registries: its members are
// all device records of cfg_containers, its monitors all monitors of cfg_monitors. It covers exactly
// the devices. Name, tags, properties, status and adoption are the group's.
//
// Locking: as every container, read under the configuration read lock; the lists are snapshots of
// the registries taken inside each call.
#pragma once

#include <cstdint>

#include "config/group_obj.h"

class kx8_managed_devices_obj : public kx6_group_obj {
 public:
  explicit kx8_managed_devices_obj(int64_t id);
  ~kx8_managed_devices_obj() override;

  // Non-zero flag: empty; otherwise every device of cfg_containers.
  config_obj_array list_effective_children(int flag) override;
  // Every device of cfg_containers.
  void table_child_containers(config_obj_table& table, bool recurse) override;
  // With recurse every monitor of cfg_monitors; without, nothing.
  void table_child_monitors(config_obj_table& table, bool recurse) override;
  // Adds nothing. True.
  bool collect_monitor_ids(config_id_set& child_set, config_id_set& dependency_set) override;
  // The ids of all devices into child_set; dependency_set untouched. True.
  bool collect_container_ids(config_id_set& child_set, config_id_set& dependency_set) override;

 protected:
  // True exactly when the record is a device, whatever the mode.
  bool covers_walk(config_obj* record, int mode, bool recurse, group_walk& walk) override;
};
