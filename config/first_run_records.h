// The identities of the records kxConfig's first run writes (type id and object id), kept in
// .\config\firstrun.ids (one "<type id> <object id>" a line; no record file, so no backup carries it).
// They tell the installation's defaults apart from the records its users made, whatever was renamed
// or edited since: a record of a listed identity is a default. An installation made before the
// list existed has none, and then no record counts as a default.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

using first_run_identity = std::pair<uint32_t, int64_t>;  // type id, object id

// Notes a record the first run has written; saved by first_run_save (one run, one thread).
void first_run_note_record(uint32_t type_id, int64_t id);
// Writes the noted identities whole (temporary file, rename) and forgets them. False when the file
// cannot be written.
bool first_run_save_records();
// The identities of the installation's first run; false when there is no readable list.
bool first_run_records(std::set<first_run_identity>& out);
