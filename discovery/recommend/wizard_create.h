// What the add-server wizard and the add-device action make of a user's choice: the device with the
// checked monitors, and the monitor kinds of a choice as recommendation settings.
//
// The caller holds the configuration store's write lock.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "discovery/recommend/monitor_recs.h"

// Creates the device of the view state's "addserver" and the monitors of its "checkedmonitors"
// that the recommendations of "event/results" know, and answers the device's id (0 when no device
// could be made). A non-zero `device_id` is the device's id; with 0 the container named by
// "newgroupname" (else "addr"), else the one of "scanid", else a new device gets the monitors
// (monrec_ensure_device). The device's id is added to "wiz/newalert/items". Monitors whose tree is
// refused are skipped; the others are stored and filed under the device.
int64_t monrec_create_monitors(xml_obj* viewstate, int64_t device_id);

// The monitor type a tactic string names ("type:35;...", "PING:16;"); 0 for any other text.
uint32_t monrec_tactic_type(const char* tactic);

// For every "checked" value of `checked` that `index` knows: its monitor type is added to `kinds`
// and turned on ("nv/monitors/u<type>/recommend" = "true") in `settings`, so that a later choice of
// instances with these settings proposes the kinds the user chose. Answers the number of kinds
// added. `viewstate` supplies nothing further today and may be null.
int monrec_summary_items(xml_obj* viewstate, const xml_obj* checked, monrec_table* index, xml_obj* settings,
                         monrec_table* kinds);
