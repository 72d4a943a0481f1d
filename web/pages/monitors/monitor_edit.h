// The monitor edit page (`monitors`/`edit`): the monitor's tree is copied into "object" of the
// session's view state, posted fields change that copy, and only save or apply hand it back to the
// record and write the record's file. "event=new" starts the type's settings scan on a job thread
// ("monitoredit"), "event=commit" takes its findings over; "duration" suspends the monitor (or, with
// 0, ends a suspension) without touching its file, for a user with the attributes right on monitors
// (403 otherwise, as the list's suspend command answers).
//
// Runs on any web worker; the view state, the record and its file change under the configuration
// write lock, the page renders under the read lock, and no lock is held while a reply is written.
#pragma once

#include <cstdint>

#include "web/server/cgi_dispatch.h"

#include <memory>
#include <string>

#include "base/xml.h"

class config_obj;
class kx6_monitor_obj;
struct monitor_scan_job;

bool cgi_monitors_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);

// The job thread's run of a settings scan: the job's settings under "nv" of a tree of their own,
// the routine on a clone of it; answers the results tree.
xml_ptr monitor_scan_thread(monitor_scan_job& job);
// Under the write lock: copies "object/nv" of the session's view state into the job, checks its
// credential references as a save would (the monitor's own as fallback), begins the session's
// event with the monitor as sponsor and starts the scan on a "monitoredit" job thread. False when
// there is nothing to scan or no thread started.
bool monitor_scan_start(kx6_viewstate_obj* session, std::unique_ptr<monitor_scan_job> job, int64_t monitor_id,
                        kx6_user_obj* user, config_obj* monitor);

// Where a saved monitor returns: the container holding it (its device or group), or 0 for the root
// group, no parent or one that is gone. Under the store's lock.
int64_t monitor_return_container(int64_t parent_id);
// The answer of a save: 303 to that container's page, or with 0 to the device manager (`tab`: the
// breadcrumbs' list-view key). Without the lock.
bool monitor_to_container(wsTcp& c, const xml_obj* request, bool keep_alive, int64_t container, const std::string& tab);

// A posted suspension: digits alone (the empty text is 0) read as seconds, saturating; false for any
// other text.
bool monitor_read_duration(const char* text, uint64_t& seconds);
// Applies it: 0 makes the monitor uninitialized (a suspension ends), else suspended until now plus
// the seconds, the end capped at 0xFFFFFFFE. Under the write lock.
void monitor_apply_duration(kx6_monitor_obj* monitor, uint64_t seconds);
