// The pending network-scan updates (`netscan_pending_updates`): the ids of the network-scan entries
// whose check count the periodic task "updaterecs" recomputes. The table exists while the service
// runs: start-up creates it, shut-down frees it; removing devices and monitors adds ids to it.
//
// Guarded by the configuration write lock (config_lock.h), like the records whose removal fills it.
// Owned by the service core (start-up, the periodic task); the store's object removal fills it.
#pragma once

#include <cstdint>
#include <unordered_set>

// The table, or null while it does not exist.
std::unordered_set<int64_t>* netscan_pending_updates();
// Creates the table when it does not exist.
void netscan_pending_updates_create();
// Clears and frees the table.
void netscan_pending_updates_free();
// Adds an id when the table exists; false when it does not.
bool netscan_pending_updates_add(int64_t id);
