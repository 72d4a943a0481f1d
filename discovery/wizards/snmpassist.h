// The SNMP Monitor Wizard page (area "monitors", action "snmpassist"): a device and an OID or MIB
// name in, a background scan (page job "snmpassistscan" on the thread "snmpassist"), the value or
// table (also transposed), the analysis of the picked value, and at last a new "snmp: user
// experience" monitor (type 24) in an existing or a new device.
//
// State lives in the view state's "ui2/snmpassist" (snmpwiz_scan.h), the scan outcome in the
// session's "event/results". Every change answers 303 back to the page with the step in the query
// ("cmd=analysis&", "cmd=done&", ...); the templates "v8_snmp.main", "v8_snmp.event",
// "v8_snmp.analysis" and "v8_snmp.done" render it (no header or footer). The create step answers a
// redirect to devices/manage, or to "/editrejected.htm" when the record refuses its tree.
//
// The view state changes under the configuration write lock; the scan talks to the device without
// any lock. kx_web links no discovery code: the service puts the handler into its route row.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

bool cgi_monitors_snmpassist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                             const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// The device the wizard's analysis names ("analysis/newgroupname"), created under the wizard's
// "parentid" when that is a container; the analysis then names it as the existing device
// ("createingroup" "existing", "groupparentid"), so a repeated create reuses it. Under the write
// lock. The new id (its record is registered only when its file was written). 0 when the file of
// its container did not take it: it is then taken out again (no record, no file), the analysis is
// left as it was and `why` (may be null) says so.
int64_t snmpassist_new_device(xml_obj* viewstate, std::string* why = nullptr);
