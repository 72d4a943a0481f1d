// The records each write hold of the store changed, so that what is worked out from records' trees
// (a selection's matches of a pattern over "enabled" or a device's properties) is judged again
// after a write for those records only, not for every record of a large store.
//
// Every new tree a record takes (attach_tree, attach_tree_keeping, a put-back) is noted by the
// record itself; code that edits a tree in place notes the record with config_journal_touched.
// A write hold's end counts as one entry of the journal. The entry says which records changed only
// when the code that took that hold (the thread's outermost write hold) vouched with
// config_journal_vouch that every monitor and container it changes in place is noted; any other
// hold's end is an unknown write, and a reader behind it works out afresh. So does a reader behind
// more noted records than the journal holds, or behind a hold that noted more. Changes outside
// write holds (registries, containers' children, loads: config_structure_version) are not
// journaled: readers key on the structure version for them. A write that lets readers in part-way
// (yield_write) ends an entry there.
//
// Order: an entry is complete before the hold's end counts (config_lock_writes_ended), so a reader
// under a read hold that reads the position reads every entry of the writes it sees. Any thread;
// notes and vouches count only on the thread holding the write lock.
#pragma once

#include <cstdint>
#include <vector>

class config_obj;

// The journal's position now: the number of write holds ended so far (of the store's records).
uint64_t config_journal_now();
// The ids of the records the entries after position `from` changed (an id may come more than
// once), and the position they reach; false when an unknown write lies between, or the journal no
// longer holds them all.
bool config_journal_since(uint64_t from, std::vector<int64_t>& ids, uint64_t& reached);

// Notes that the record changed in this thread's write hold; nothing outside one.
void config_journal_touched(const config_obj* record);
void config_journal_touched_id(int64_t id);
// Says that every monitor and container this write hold changes in place (before or after the
// call) is noted: honoured only when it is the thread's one write hold (true), so an outer hold's
// unnoted edits never pass as noted. Who vouches keeps the promise when the hold's code grows.
bool config_journal_vouch();

// Called by the configuration lock: a write hold taken, and one ended (`counted` false for a hold
// that changed only web sessions, which is no entry).
void config_journal_hold_taken();
void config_journal_hold_ended(bool counted);
