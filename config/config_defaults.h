// Default values of new records, by type id: one entry point for every creator of records.
//
// This is the least form the store's start-up needs (internal maintenance, whiteboard, discovery
// recommendations, the root report); the default-values work completes it for every kind (monitors,
// alert actions, reports, filters, accounts ...). Type ids it does not know get nothing.
//
// Works on a tree the caller owns; no lock, no shared state.
#pragma once

#include <cstdint>

struct xml_obj;

// Fills the defaults of a new record of `type_id` into `tree` (a value of the same name is
// replaced; missing elements are created). A null tree does nothing.
void config_apply_defaults(uint32_t type_id, xml_obj* tree, bool quick);
