// The discovery recommendations (`si_discov_recs_obj`, type 3899966, "SmartMonitor Settings"): the
// singleton record of the settings with which the discovery wizards recommend monitors for a found
// device. Stored as discovrecs.x; adds nothing to the base but its key prefix.
//
// Keys: a leading ".discovrecs." (any case) is optional; "type" gives the type name, any other key
// is read by the base lookup. Threads: as every record, under the configuration lock.
#pragma once

#include <cstdint>

#include "config/config_obj.h"

constexpr uint32_t SI_DISCOV_RECS_TYPEID = 3899966;

class si_discov_recs_obj final : public config_obj {
 public:
  explicit si_discov_recs_obj(int64_t id) : config_obj(id, SI_DISCOV_RECS_TYPEID) {}

 protected:
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;
};
