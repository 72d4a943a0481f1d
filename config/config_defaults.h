// Default values of new records by type id (`config_apply_defaults`): the one entry point that the
// wizards, pages, loaders and discovery code call on the bare tree of a record they create.
//
//   0 to 999999          monitors: common values (testing intervals, limits) and the kind's own
//   1000000 to 1999999   alert actions: availability, alert map and message templates
//   3899959 ... 3899996  the record kinds with defaults (reports, SmartGroup, network scan, users ...)
//   anything else        nothing
//
// The server settings record (the store's current one, config/singletons.h) can change what new
// monitors and alerts start with; it is held by a counted reference for the call and only read.
// A value that is written replaces one of the same name; list entries and the few values called
// appended are added; elements are created only when missing.
//
// Callers hold the configuration lock or work on a tree that is not in the store yet.
#pragma once

#include <cstdint>

struct xml_obj;

// Fills the defaults of `type_id` into `tree` (its root element). `quick` (monitors only) sets every
// testing interval to 60 seconds. A null tree does nothing.
void config_apply_defaults(uint32_t type_id, xml_obj* tree, bool quick = false);
