// The status version: a count that every change able to alter what the status views show of the
// store advances, so a text worked out from the store and the monitors' states can be kept between
// requests and reused while the version it was made at is still current.
//
// It advances when a write hold of the configuration lock ends or a long change lets readers in
// between its parts (any change made through the store: trees, names, rights, criteria; a hold
// that changed only web sessions does not count), when a monitor's state changes, when a registry
// or a container's children or dependencies gain, lose or replace a record, and when the whole
// store is loaded or reset. What it does not follow is the
// members a SmartGroup computes from values other than these (its rules may read any property):
// a reader that keeps texts over SmartGroups checks their members itself.
//
// Read it under the configuration read lock, before the reads it stands for; an equal answer later
// under a read lock means none of the changes above happened in between. Any thread, no lock needed
// to advance it.
#pragma once

#include <cstdint>

uint64_t config_status_version();
// Advances the version after a change outside the configuration lock's write holds.
void config_status_advance();

// The records version: the status version without the monitors' state changes. A text worked out
// from the records alone (names, trees, kinds, membership), not from states, is kept under it and
// so outlives the state changes of a large store, which come many times a second. Read it as the
// status version is read.
uint64_t config_records_version();
// Advances the status version alone, for a change of a monitor's state.
void config_status_advance_state();

// The structure version: the records version without the ends of write holds, so it moves when a
// registry or a container's children or dependencies gain, lose or replace a record, when the
// store is loaded or reset and at every config_status_advance, not when a write changed trees
// alone (a name, a setting). What is worked out from which records the collections hold, never
// from the records' trees, is kept under it. Read it as the status version is read.
uint64_t config_structure_version();
