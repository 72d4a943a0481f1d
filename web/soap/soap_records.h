// Small record helpers the SOAP operations share. Callers hold the store's lock.
#pragma once

#include <cstdint>
#include <string>

#include "config/config_obj.h"

// Writes the record's saved form as its file; false when there is none or the write failed.
bool soap_write_record(config_obj* record);
// Removes every element and value named `name` from the tree's top level.
void soap_remove_items(xml_obj* tree, const char* name);
// The monitor of the id (a record of the monitor class), or null.
config_ref soap_find_monitor(int64_t id);
// The monitor of the id, else the container of the id, or null.
config_ref soap_find_monitor_or_container(int64_t id);

// What the last add, edit or member change of this thread could not do, for the dispatcher's fault.
// A refusal: why it was refused (a sentence without a full stop, naming the record and what stood
// in the way); soap_refuse sets it and answers false. A write failure: the Windows error of the
// last record file that could not be written (platform::last_error, else ERROR_WRITE_FAULT). Each
// take answers it and clears it (empty, 0) until the next one. A refusal for a right the caller
// lacks names the area of that right (`right_area`, a static text), so it is logged as every refused
// right is; the take hands it on through `right_area` (null for any other refusal).
bool soap_refuse(std::string why, const char* right_area = nullptr);
std::string soap_take_refusal(const char** right_area = nullptr);
void soap_note_write_failure();
uint32_t soap_take_write_error();
