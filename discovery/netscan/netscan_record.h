// Recording a device's scan result in its network scan entry: the recommendations are computed
// (keeping the wanted list the entry file already holds), the entry and the answering result
// entries get the number of checked monitors, and the result is saved as the entry file.
#pragma once

#include "base/xml.h"

// Mode 1 records a device scan; mode 0 makes the add-server wizard's first recommendations (the
// summary of the checked monitors). `id` (may be null) names the entry file to keep the wanted
// list from and to save to; `target` stands in for the address when the entry has no name. False
// without a result tree, and for another mode.
bool netscan_record_scan_result(xml_obj* result, xml_obj* entry, const char* id, const char* target, int mode,
                                xml_obj* settings);

// A scan kind's entry found something: the "successful_tactics" of its first child element with
// such a value is non-zero, looking one level further down when no child has one.
bool netscan_tactics_succeeded(const xml_obj* entry);
