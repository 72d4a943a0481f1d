// Small record helpers the SOAP operations share. Callers hold the store's lock.
#pragma once

#include <cstdint>

#include "config/config_obj.h"

// Writes the record's saved form as its file; false when there is none or the write failed.
bool soap_write_record(config_obj* record);
// Removes every element and value named `name` from the tree's top level.
void soap_remove_items(xml_obj* tree, const char* name);
// The monitor of the id (a record of the monitor class), or null.
config_ref soap_find_monitor(int64_t id);
// The monitor of the id, else the container of the id, or null.
config_ref soap_find_monitor_or_container(int64_t id);
