// Store initialisation: the singleton records and the first step of loading the store.
//
// Besides the folders of per-id records the store keeps one current record per singleton kind
// (server settings, log settings, network list, content generators, network scan, whiteboard,
// internal maintenance, quirks, the orphaned-objects, managed-devices and subnets groups, the four
// default dashboards, discovery recommendations, update settings, and the two kept only in memory:
// the report connection info and the tasks index). `cfg_singletons` holds them; replacing one
// releases the previous record.
//
// `config_store_init` runs once at start-up, on the start-up thread, before the folder loaders
// (store_load.h): it loads every singleton file of .\config, replaces a missing, unreadable or
// unusable one by its default (one line in the load message queue, and the default is written),
// brings a few of them up to date and answers the build number the previous run recorded.
//
// Thread safety: cfg_singletons has its own small lock, so get/set are safe from any thread; the
// records themselves are read under the configuration read lock and changed under the write lock
// (config_lock.h). config_new_id is safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "config/config_obj.h"

class MemQ;

// A new record id (see config_new_object_id).
inline int64_t config_new_id() { return config_new_object_id(); }
// A new id whose low half is the current time instead of the start time (content generators and
// the report connection info are given such ids).
int64_t config_new_id_now();

// The current singleton record of each kind, keyed by type id.
class config_singletons {
 public:
  config_singletons() = default;
  ~config_singletons() { clear(); }
  config_singletons(const config_singletons&) = delete;
  config_singletons& operator=(const config_singletons&) = delete;

  // The current record of that kind with a reference for the caller; null when none.
  config_ref get(uint32_t type_id) const;
  // The current record's object id; 0 when none.
  int64_t id(uint32_t type_id) const;
  // Makes `record` the current record of its kind (a reference is added; the previous record of
  // the kind is released). Null is ignored.
  void set(config_obj* record);
  // Whether `id` is the object id of a current singleton record.
  bool holds_id(int64_t id) const;
  // Releases every record.
  void clear();

 private:
  mutable std::mutex lock_;
  std::vector<config_obj*> records_;  // one reference each, at most one per type id
};

config_singletons& cfg_singletons();

// Loads the singletons (see above). `queue` (may be null) receives one line per problem.
// `previous_build` is set to 0 at entry and then to the update settings' "lastbuild" (0 when
// missing). Always true.
bool config_store_init(MemQ* queue, uint32_t& previous_build);

// Completes a content-generator settings tree with the default generators it lacks ("SNMP Trap",
// "Event Log", "File Watching", names compared exactly). Answers the same tree.
xml_obj* cgen_add_default_generators(xml_obj* tree);

// The running build, recorded in the update settings as "lastbuild".
inline constexpr uint32_t config_running_build = 110;
