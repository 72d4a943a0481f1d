// The store's current singleton records (`cfg_singletons`): one record per singleton kind (server
// settings, report connection info, log settings, quirks, network scan, whiteboard ...), keyed by its
// type id.
//
// The store sets a kind's record when it loads or creates it; readers take a counted reference for
// as long as they use it, so replacing a record never pulls it from under a reader. The table has its
// own small lock (readers such as config_apply_defaults may run on trees outside the store, without
// the configuration lock); the records themselves are read under the configuration lock as usual.
#pragma once

#include <cstdint>

#include "config/config_obj.h"

// The current record of the kind with a reference for the caller; null when the store has none.
config_ref cfg_singleton_get(uint32_t type_id);
// Makes `record` the kind's current record (taking its own reference) and releases the previous
// one; null removes the kind's record.
void cfg_singleton_set(uint32_t type_id, config_obj* record);
// Releases every record (end of the process, tests).
void cfg_singletons_clear();
