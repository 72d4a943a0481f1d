// Small lookups over the loaded store that several subsystems share: whether an account name or an
// object id is taken, the boolean reading of a server setting, and the HTML option list of groups
// that the web pages embed in their forms.
//
// All of them read the shared registries: callers hold the configuration read lock (config_lock.h).
// Record references taken during a lookup are released before returning.
#pragma once

#include <cstdint>

class MemQ;

// True when a user record has "nv/ui/name" equal to `name` ignoring letter case; a null or empty
// name counts as taken.
bool config_user_name_taken(const char* name);
// True when a loaded record of any registry, or a current singleton (the root group, the
// orphaned-objects group and the other system records), has that id.
bool config_id_in_use(int64_t id);
// A server setting read through the server settings record's property lookup: "true" (any case) or
// a text beginning with "1" gives true, "false" (any case) or one beginning with "0" false; any
// other text, a missing key or a missing record gives `def`.
bool server_settings_get_bool(const char* key, bool def);

// Flag bits of config_group_options_html.
constexpr uint32_t CONFIG_GROUP_OPTIONS_DEVICES = 1;   // list devices (never their contents)
constexpr uint32_t CONFIG_GROUP_OPTIONS_SPECIAL = 2;   // list subnets containers, subnets and SmartGroups
// Appends one "<option ...>" line per container below `container_id` (0: the root group), sorted
// by name without case, indented by three non-breaking spaces per depth level, recursively. A
// container id that names no loaded container appends nothing. Always true.
bool config_group_options_html(MemQ& out, uint32_t depth, int64_t container_id, int64_t selected_id, uint32_t flags);
// Appends `text` with & < > " written as entities.
void config_html_escape(const char* text, MemQ& out);
