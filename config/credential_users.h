// Which records name each credential, so a credential's page reads its own users instead of asking
// every monitor and alert action of the store.
//
// The records keep it themselves: every tree a monitor or an alert action takes (loading, adding,
// editing, moving, bulk writes and their undo, a restored configuration) replaces the record's
// entry with the texts its tree holds at the use's path, and a record's destruction removes it.
// A registry's users of a credential are the recorded records that are that registry's current
// record of their id, in registry order: a record removed from its registry, or replaced there by
// another of the same id, drops out at once, whatever still holds it. A use matches exactly the
// property text the record answers for the use's key (credential_use_key), byte for byte. Only
// texts that can be a credential's id text are kept (the decimal form std::to_string writes of a
// nonzero id), so a record that names no credential ("0", nothing) costs nothing here, and asking
// for any other text answers no records.
//
// A tree changed in place (through tree()) instead of given with attach_tree is not seen: the
// credential paths are only ever changed by giving the record a new tree.
//
// The index has a lock of its own (records are released without the configuration lock);
// credential_users_of and credential_users_in_order read the registry, so their callers hold the
// configuration lock (config_lock.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

class config_obj;
class config_obj_collection;

enum credential_use : unsigned {
  credential_use_monitor_logon,     // a monitor's "nv/cred/monitoring": the account it tests with
  credential_use_monitor_recovery,  // a monitor's "nv/cred/alerting": the account of its recovery actions
  credential_use_alert_action,      // an alert action's "nv/cred/alerting"
  credential_use_count
};
constexpr unsigned credential_use_bit(credential_use use) { return 1u << use; }

// The tree path of a use, and the property key whose text it is (".mon.nv/cred/monitoring" ...).
const char* credential_use_path(credential_use use);
const char* credential_use_key(credential_use use);

// Records `record`'s texts: texts[u] for each use u, null when the tree has no value there (or the
// record's kind has no such use). Replaces what the record had.
void credential_users_note(const config_obj* record, const char* const (&texts)[credential_use_count]);
// Drops `record` (nothing when it was never noted).
void credential_users_forget(const config_obj* record);

// The ids of the records of `registry` whose text of `use` is `id_text`, in registry order.
std::vector<int64_t> credential_users_of(const config_obj_collection& registry, credential_use use,
                                         std::string_view id_text);
// `ids` that name records of `registry`, each once, in registry order.
std::vector<int64_t> credential_users_in_order(const config_obj_collection& registry, std::vector<int64_t> ids);
