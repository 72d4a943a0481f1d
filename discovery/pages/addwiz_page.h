// The "Add New Monitor" wizard of the resource monitors that watch one instance of a device
// (`monitors`/`addwiz`): step 0 starts a monitor of the query's type under "wiz/addwiz/obj" of the
// view state with the type's defaults; "event=new" lists the device's instances of the type's kind
// on a page job (thread "addwiz", sponsor 4294967295, "performing addwiz"; the results arrive under
// "event/results"); a posted "wiz/addwiz/selectedinstance" (a path below "event/results") picks
// one; "cmd=create" makes the monitor under "wiz/addwiz/groupparentid" (else the add page's device)
// and goes to the device manager. Pages: "v8_addwiz.page1" (no or step 0), "v8_addwiz.event" (step
// 2 with an event), "v8_addwiz.page<step>" otherwise; a step without a page answers 404.
//
// The scan and the create send only credentials the user may use; external process monitors need
// the right 4 on "users" as on the add page. The view state changes under the configuration write
// lock; the scan runs without a lock on its own copy. kx_web links no discovery code: the service
// puts the handler into its route row.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

bool cgi_monitors_addwiz(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);

// The instance kind of a monitor type: 0 interfaces (37), 1 printers (42), 2 processors (36),
// 3 batteries (38), 4 memory (35), 5 drives (200), 6 services (206), 7 temperature (39),
// 8 humidity (40), 9 fans (41); -1 for every other type, which has no instance scan.
int addwiz_instance_kind(uint32_t type_id);

// The job's run on a copy of "wiz/addwiz": the device's instances of the kind, as the kind's
// scanner lists them; an empty tree for kind -1 or without "obj". Takes no lock.
xml_ptr addwiz_scan_thread(xml_ptr wizard, int kind);

// The values a chosen instance gives the wizard's monitor "obj" (under the write lock): its
// "handle" and "desc" as "nv/instance/handle" and "nv/instance/desc", its "ifspeed" as
// "nv/instance/ifspeed" with "nv/nomspeed" (megabits, "%.02f") unless set, and "nv/target" from
// "nv/addr". `group` is the instance's scan entry: its "tactic", "community" and "cred" fill an
// object that has no tactic of its own. A tactic other than "rpc" and "wmi" drops "nv/cred".
void addwiz_apply_instance(xml_obj* obj, const xml_obj* instance, const xml_obj* group);
