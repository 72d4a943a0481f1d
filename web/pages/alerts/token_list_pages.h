// The token help lists (alerts/tokenlist and maints/tokenlist): the tokens alert and maintenance
// texts may use, or with "dateonly" only the date and time tokens. "numeric" and "dateonly" are
// booleans read from the query and, when not true there, from the posted fields. Renders under the
// read lock, without the page's header and footer.
#pragma once

#include "web/server/cgi_dispatch.h"

bool alerts_tokenlist_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                           const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
