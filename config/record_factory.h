// The record factory: the one place that turns a type id into a record object of the right class.
//
// Every record built from a stored or submitted tree comes from here (loaders, change sets, pages,
// the SOAP API, wizards); the caller then attaches the tree and puts the record into its registry.
// The class of each type id is fixed by the type-id table (type_ids.h); there is no registration at
// run time. Thread-safe: it touches no shared state.
#pragma once

#include <cstdint>

#include "config/type_ids.h"

class config_obj;

// A new record of the class the type id selects, reference count 1 (the caller owns that
// reference) and no tree; null for object id 0 and for the root report (3899983), which only the
// report loader builds. Type ids outside the tables give a record of the plain class.
config_obj* config_create_object(uint32_t type_id, int64_t id);
