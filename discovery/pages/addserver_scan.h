// The device scan of the add-server wizard (monitors/addserver): finds out what the named device is
// through a single-host discovery and the network scan list, tries the given credentials and SNMP
// communities on it with a tactic pool, records the device in the network scan list ("scanned") and
// hands the findings to the session's event, where the wizard and the waiting pages find them. A
// device whose list entry already has a stored scan is shown from that scan unless the scan is
// forced.
//
// The scan runs as a page job (web/pages/page_job.h) described "addserver" with the session as its
// sponsor. It holds no lock while the engine and the pool run; it takes the read lock to look list
// entries up and the write lock to present a stored scan, to apply service instances and to store
// the device's entry. Results of a scan whose event was ended or replaced meanwhile are dropped.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

class kx6_viewstate_obj;
class tactic_pool;

// Starts the scan of `settings` (a copy of the wizard's "addserver", taken over; its credentials
// already filtered to those the user may use) for the session, under the write lock the caller
// holds: a new event replaces the session's. Answers the event id; 0 when no thread could start.
int64_t addserver_scan_start(kx6_viewstate_obj* session, xml_ptr settings, bool forced);

// The scan itself, on the calling thread (the page job's): the results for the event, or null when
// a stored scan was presented in a new event instead.
xml_ptr addserver_scan_run(kx6_viewstate_obj* session, xml_ptr settings, bool forced);

// True when the results hold something usable: a "PING", "TCP" or "UDP" entry, or another entry
// whose first child (or, without a count there, that child's first child) has a non-zero
// "successful_tactics". Services entries are first added to the recommendation settings' catalogue
// (taking the write lock, which the caller must not hold).
bool addserver_scan_has_results(const xml_obj* results);

// Shows the stored scan of list entry `entry` in a new event of the session; its settings become
// the view state's "existingaddserver" with "addr" = `target`. False, with nothing changed, when the
// entry has no stored scan. Under the write lock.
bool addserver_present_stored_scan(const xml_obj* entry, const char* target, kx6_viewstate_obj* session);

// The recommendations of the view state's "event/results" (their "addserver/tactics"), the
// summary of the checked monitors and the wanted list. Under the write lock.
void addserver_rebuild_recommendations(xml_obj* viewstate);

// Ticks the default boxes below `checkboxes` (a "checkboxes" entry whose values are
// "<view-state path>/ischecked"): each becomes a value of the view state's
// "addserver/checkboxes" and its tactic string a "checked" of "addserver/checkedmonitors"; an
// instance of a kind with a chosen tactic only when "addserver/tactics" chose that tactic. A
// monitor the store has at "addserver/addr" now is never ticked (its box shows it as made).
void addserver_mark_default_checks(xml_obj* viewstate, const xml_obj* checkboxes);

// The tactic string of the check box `key` (the text between "addserver/checkboxes/" and
// "/ischecked"): the fixed kinds' strings, else the instance at that view-state path; empty when the
// key names nothing. With `only_chosen`, an instance whose tactic differs from the chosen one of its
// kind gives the empty text.
std::string addserver_box_tactic(const xml_obj* viewstate, const std::string& key, bool only_chosen);

// Fills the pool before it is planned (tests narrow its ports); null: none. Any thread.
void addserver_set_pool_preparer(void (*prepare)(tactic_pool& pool));
