// Creating the monitors a user kept from the recommendations: the device record is made (or
// found) once per run, each checked tactic string is looked up in the tactic index, the kind's
// settings are built from the scan node, and the monitor is named, written to its file and filed
// under the device.
//
// The caller holds the configuration store's write lock for the whole run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/xml.h"
#include "discovery/recommend/monitor_recs.h"

// The monitor's display name by the wizard's naming convention ("addserver/nameconvention",
// "nameseperator"); `instance` may be null.
std::string monrec_instance_name(const xml_obj* addserver, const char* server, const char* instance, const char* type);

// The device the run's monitors go into: the recorded one, a container of the same name, or a new
// device record under the managed-devices group (and in the express discovery alert profile's
// listing). 0 when none could be made (no network scan list), and when the file of the new device's
// container did not take it: the device is then taken out again (no record, no file), `withdrawn`
// is set, the view state `tree` names no device and its next page says why (pending/notsaved).
int64_t monrec_ensure_device(xml_obj* tree, int64_t scan_id, bool* withdrawn = nullptr);

// The monitor type of a recommendation kind word ("memory", "cpu", "services", "PING", "exchange",
// "windows", ...; letter case ignored), or of its scan's name ("memoryscan"); 0 for no such kind.
uint32_t monrec_kind_type(const std::string& word);

// The id of the alert profile "Express Discovery Alert" that the discovery page made when the user
// asked for alerts about discovered devices; 0 when there is none. New devices join its listing.
std::atomic<int64_t>& express_discovery_alert_profile_id();

// Stores one monitor (tree M, always consumed): the record is made, its file written, and it is
// filed under the device (with `member` also in the device's members). False, with nothing stored
// and nothing reported in "event2", when the record refuses M or its file, or a file that places it
// under the device, cannot be written.
// `out_id` (may be null) receives the id given to the monitor.
bool monrec_create_monitor(xml_obj* tree, xml_ptr monitor, uint32_t type_id, bool member, int64_t* out_id = nullptr);

// Adds the record of one created monitor to the "montypes" element (nothing when it is null).
void monrec_note_montype(xml_obj* montypes, uint32_t type_id, const char* name, const char* address,
                         const xml_obj* monitor);

// Creates one monitor per "checked" value of `checked` that the index knows, in order. Without
// settings a copy of the stored discovery settings is used. Each that cannot be made is logged and
// noted as a value "monitor" of "event2/notmade" (its kind, what it watches and why). True.
bool monrec_create_checked(xml_obj* tree, const xml_obj* checked, const xml_obj* settings, monrec_table* index);

// The words for the proposals of "event2/notmade" in `tree` ("1 proposed monitor was not made: CPU
// Processor 1 (why)."), or "" when every one was made.
std::string monrec_not_made_text(const xml_obj* tree);

// The "tags" element with the "createdate" tag (local time, English month abbreviation).
void monrec_add_createdate(xml_obj* record_tree);

// Replaces "event/createsummary" by the description of the "checked" values of
// "addserver/checkedmonitors" that the index knows; answers the number of entries written.
int monrec_create_summary(xml_obj* tree, monrec_table* index);
