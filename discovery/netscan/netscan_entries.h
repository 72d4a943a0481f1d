// Entries of the network scan list and their entry files: one file per found device,
// ".\config\netscan\<id>.x" (record type 3899974), holding the device's scan result tree with its
// recommendations and the user's wanted list.
//
// Entry file ids are refused unless they are all decimal digits (and not empty), so a list entry
// can never name a file outside the folder. Callers hold the configuration store's write lock.
#pragma once

#include <cstdint>

#include "base/xml.h"

inline constexpr uint32_t NETSCAN_ENTRY_TYPEID = 3899974;

// A non-empty text of the decimal digits 0 to 9 only.
bool netscan_id_usable(const char* id);

// The entry file's tree; null for an unusable id and a missing, empty or unreadable file.
xml_ptr netscan_load_entry(const char* id);
// Stamps "typeid" and "id" into the tree (which stays the caller's) and writes the file.
bool netscan_save_entry_file(const char* id, xml_obj* tree);
// True when the file was deleted.
bool netscan_delete_entry_file(const char* id);
// Without `keep` deletes the file. With it, a file holding "addserver/wantedlist" is replaced by
// one holding only that list; other files stay. False only for a missing id.
bool netscan_reset_entry_file(const char* id, bool keep);

// Gives the entry its file id (a new one when id is 0), makes sure its file exists (empty), sets
// its state and weight when given, and saves `tree` (with "addserver/file") when given.
int64_t netscan_set_entry_state(xml_obj* entry, const char* state, xml_obj* tree, int64_t id);

// The candidate's names match the entry's "name" / "names" (letter case ignored); an entry without
// names matches a candidate without names.
bool netscan_names_match(const xml_obj* candidate, const xml_obj* entry);
// The first entry with a file that matches by names, else by "ip"; null when the candidate has no
// non-empty name.
xml_obj* netscan_find_entry(const xml_obj* candidate, xml_obj* entries);

// The "entry" of `entries` whose "file" equals `file` (letter case ignored); null when none or
// either is null.
xml_obj* netscan_entry_by_file(xml_obj* entries, const char* file);
