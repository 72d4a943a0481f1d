// The generic WMI monitor wizard's page (area "monitors", action "gwmiwiz"): the WMI browse steps
// of gwmiwiz.h over the view state's "wiz/gwmiwiz" (namespaces, classes, properties, instances,
// the value), then the "generic wmi" monitor (type 216) under its container, or under the device
// named after the wizard's server, and the device manager.
//
// Templates "v8_gwmiwiz.page1" to "page7" and "v8_gwmiwiz.event" (a browse step's wait or failure).
// Every change answers 303; the redirects carry only numbers and URL-encoded texts. The monitor
// keeps only a credential the user may use. kx_web links no discovery code: the service fills the
// route row.
#pragma once

#include "web/server/cgi_dispatch.h"

bool cgi_monitors_gwmiwiz(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
