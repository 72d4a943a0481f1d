// The SOAP status service "kx7Status" at "/soap/status.asmx": the state of every container
// ("GetGroups"), of one ("GetGroup"), of a container's monitors ("GetMonitors") and of one monitor
// ("GetMonitor"). Callers need the list right on "stats"; guests are welcome. A monitor the caller
// may not view is named by its id, as the status pages name it.
//
// A container's summary counts the monitors the status pages count for it (every monitor below it;
// all monitors for the root group and "All Managed Devices") and the dependencies of it and of the
// containers below it (kx6_group_obj::judge), every count written, zeros too; its status is
// "lost", "down", "warn", "up" or "unknown" (no monitors, or only those the pages call
// maintenance, suspended, uninitialized or disabled). GetMonitors lists the monitors that summary
// counts, members and dependencies, so its lines add up to the counts. The builders copy names and
// states under the store's read lock; replies are written after it is released.
#pragma once

#include <cstdint>

#include "base/xml.h"

class wsTcp;
class MemQ;
class kx6_user_obj;

bool soap_status_match(const xml_obj* request, void* context);
bool soap_status_dispatch(xml_obj* request, wsTcp& c, bool keep_alive, MemQ& body);
// The resource handler: the dispatch inside the crash guard "soapstatus".
bool soap_status_guarded(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void* context);

// "rtGroup" per container, sorted worst first, then by name (case ignored).
xml_ptr soap_groups_status();
// The summary of one container, preceded by its rank "s", its name as the caller reads it
// (kx6_user_obj::name_shown_to); false and no tree for an unknown id.
bool soap_group_status(xml_ptr& out, int64_t container_id, const kx6_user_obj* caller = nullptr);
// "rtMonitor" per member and dependency monitor; null for an unknown container. A monitor the
// caller may not view is named by its id, as the status pages name it (no caller: every name).
xml_ptr soap_group_monitors_status(bool trouble_only, int64_t container_id, const kx6_user_obj* caller = nullptr);
// "GetMonitorResult", "name", "type" and "status" of a monitor; false for an unknown id. The name
// as GetMonitors gives it to the caller.
bool soap_monitor_status(xml_ptr& out, int64_t monitor_id, const kx6_user_obj* caller = nullptr);
