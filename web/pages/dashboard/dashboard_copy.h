// The editor copy of a dashboard in a session's view state ("object") and the record it was made
// from. The copy remembers how many trees its record had had when it was made ("objectfrom", the
// record's tree_changes()), so a session whose copy another session's change has overtaken shows
// the record again instead of its old copy, and does not store the old copy over that change.
// Called under the configuration lock (the view state changed only by its session's request or
// under the write lock).
#pragma once

#include "config/config_obj.h"

struct xml_obj;

// The record a copy is stored into, by the copy's "typeid" (a default dashboard) or "typeid" and
// "id" (a user's dashboard); null for any other copy.
config_ref dashboard_copy_record(const xml_obj* copy);
// The view state's copy becomes a copy of `record`'s tree, made from its current tree; without a
// record it is removed.
void dashboard_copy_take(xml_obj* vs, const config_obj* record);
// `record`'s current tree is the one the view state's copy was made from (or stored into). A copy
// that never said (one put there by an older release) counts as current.
bool dashboard_copy_current(const xml_obj* vs, const config_obj* record);
// The copy was just stored into `record`: it is current again.
void dashboard_copy_stored(xml_obj* vs, const config_obj* record);
