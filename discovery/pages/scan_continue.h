// The scan continuation wizard (devices/scancontinue): pages 2 to 5 after a network scan, leading to
// the creation of the scanned devices with their chosen monitors ("createall", then the alert
// wizard), a creation list under a naming convention ("createconv", page 4) or the last page
// ("close", page 5). Needs the "add" right on devices besides the route's; every change answers 303.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

bool cgi_devices_scancontinue(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                              const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// The page a request shows: "n" (digits after at most one "-"; above 5 is 3, missing or not a
// number 0) set by the command ("createall" 2, "createconv" 4, "close" 5, "clearnotice" keeps it),
// then at least 2. `command` is cleared for a command the wizard does not know.
uint32_t scan_continue_page(const std::string* n, std::string& command);
