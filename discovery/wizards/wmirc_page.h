// The "Tools : WMI Resources" page (area "monitors", action "wmirc"): the namespaces of a server,
// the classes of a namespace or the properties of a class, listed by the WMI resources record
// (config/wmirc_obj.h) on its worker and shown to every session from that record.
//
// The page needs the "area" field (403 without it) and right 2 on that area (401). "event=new"
// (or a post) starts a listing and answers 303; a session waiting for a listing sees
// "v8_tools.gwmi.list", otherwise "v8_tools.event.gwmi.completed" shows the record's listing;
// "cancel" ends the wait with "tools.close". A credential the user may not use is not used.
#pragma once

#include "config/wmirc_obj.h"
#include "web/server/cgi_dispatch.h"

bool cgi_monitors_wmirc(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);

// The listing the service installs in the record (wmirc_obj::set_lister): the WMI browse routines
// of gwmiwiz.h with the job's credential.
void wmirc_list_resources(const wmirc_job& job, xml_obj* tree);
