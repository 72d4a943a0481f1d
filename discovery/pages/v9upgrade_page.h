// The upgrade of records from an older version (device/v9upgrade): monitors that belong to no
// device and containers that belong to no group (config_unparented_monitors/_containers, filled at
// start-up) are listed; on request a page job puts each monitor still in the orphaned-objects group
// under a device named after the host it watches (devices made by the run, placed in the
// managed-devices group and given a network scan entry), and gathers the containers still there
// into one new group "Upgraded: MM/dd/yyyy" under the root group. A record that left the orphaned
// group meanwhile (placed by an earlier run or by hand) is not touched, so a second run changes
// nothing. "cancel=true" empties both lists for the rest of the process.
//
// Names are looked up without the configuration lock: the job collects the targets under the
// write lock, resolves them, then places them under the write lock, skipping records that went.
// The page needs the list right on "users" as well: without it a 403 names what only
// administrators may, and the refusal is logged once.
#pragma once

#include <string>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

class kx6_monitor_obj;

bool cgi_device_v9upgrade(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// The host the monitor watches, by its type; false (host untouched) for a type that watches none.
bool v9upgrade_monitor_target(const kx6_monitor_obj* monitor, std::string& host);

// The job's work alone, run on the calling thread (tests): the results tree ("retcode" "1" and
// "upgrade" with "u0", "u1", ... holding the ids of the devices made; "notsaved", the first file not
// written in words, when the upgrade holds in memory only).
xml_ptr v9upgrade_run();
