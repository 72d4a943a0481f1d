// Subnet records (`kx8_subnet_obj`, type id 3899971): containers whose members are computed, not
// stored: every device (kx8_device_obj) of cfg_containers with an address in the subnet's range.
//
// The range is read from the tree's "start" and "end" (dotted IPv4, both ends included) each time it
// is needed; when either is missing or not a dotted IPv4 address the subnet has no members. Nothing
// is cached, so a device whose address changes moves between subnets at once. The subnet keeps the
// group's tree handling, links, adoption and status; the listing and collecting operations answer
// from the range. A subnet covers nothing (covers is always false), not even its member devices.
//
// Locking: as every container, read under the configuration read lock; the member lists are
// snapshots of cfg_containers taken inside each call.
#pragma once

#include <cstdint>
#include <string>

#include "config/group_obj.h"

class kx8_subnet_obj : public kx6_group_obj {
 public:
  explicit kx8_subnet_obj(int64_t id);
  ~kx8_subnet_obj() override;

  // The range [low, high] in host byte order; false when "start" or "end" is missing or no address.
  bool address_range(uint32_t& low, uint32_t& high) const;
  // Whether the record is a device whose address lies in the range.
  bool holds(config_obj* record) const;
  // The member devices, in cfg_containers order (a new snapshot).
  config_obj_array member_devices() const;

  // Non-zero flag: empty; otherwise the member devices.
  config_obj_array list_effective_children(int flag) override;
  // Every member device (recurse is ignored).
  void table_child_containers(config_obj_table& table, bool recurse) override;
  // With recurse, the direct monitors of every member device; without, nothing.
  void table_child_monitors(config_obj_table& table, bool recurse) override;
  // The member devices' ids into child_set; dependency_set untouched. True.
  bool collect_container_ids(config_id_set& child_set, config_id_set& dependency_set) override;

 protected:
  bool covers_walk(config_obj* record, int mode, bool recurse, group_walk& walk) override;
  // With monitors or containers: every member device; with recurse and monitors also each member
  // device's direct monitors.
  bool collect_children_walk(config_obj_collection& collection, bool recurse, bool monitors, bool containers,
                             group_walk& walk) override;
  // With containers the member devices; with recurse and monitors their direct monitors.
  void collect_children_table_walk(config_obj_table& table, bool recurse, bool monitors, bool containers,
                                   group_walk& walk) override;
  // ".subnet.<path>" reads <path> from the tree; other keys are the group's.
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;
};

// The record as a subnet, or null when it is none.
kx8_subnet_obj* config_as_subnet(config_obj* record);
