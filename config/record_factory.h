// The record factory and the type names of type ids.
#pragma once

#include <cstdint>

class config_obj;

// A new record of the class the type id selects, with reference count 1 and no tree; null for id 0.
config_obj* config_create_object(uint32_t type_id, int64_t id);
// The display and type name of a type id; "" when it has none. Never null; not to be freed.
const char* config_type_name(uint32_t type_id);
