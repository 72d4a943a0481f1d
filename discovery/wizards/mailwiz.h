// The round-trip e-mail monitor wizard (area "monitors", action "emailtrip"): four pages of answers
// kept in the view state's "wiz/emailtrip", a trial of the round trip (page job "performing email
// roundtrip wizard", thread "emailtrip", results "elapsed", or "errorcode" and "errortext"), and at
// last a new "imap4", "mapi" or "pop3: user experience" monitor (types 21, 211, 23) opened on its
// edit page.
//
// Templates "v8_emailtrip.page1" to "page4" and "v8_emailtrip.event" (while the session has an
// event). Answers 404 for a page other than "1" to "4"; every change answers 303 back to the page;
// a create that the record refuses or whose file cannot be written goes to "/editrejected.htm"
// with the answers kept. The trial and the create send only a credential the user may use.
//
// The view state changes under the configuration write lock; the trial runs without any lock on
// its own copy of the settings. kx_web links no discovery code: the service puts the handler into
// its route row.
#pragma once

#include <cstdint>

#include "web/server/cgi_dispatch.h"

bool cgi_monitors_emailtrip(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                            const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// The monitor type of a wizard's "connecttype": 21 for "IMAP4", 211 for "MAPI" (case ignored), else 23.
uint32_t emailtrip_type_of(const char* connecttype);
