// The dashboard viewer page (route dashboard/view): the page into which the browser loads the
// items of a dashboard (ajax/dashboard serves their data). It follows the view-page cycle of
// cgi_page_frame.h and can save the session's layout ("ui") into the account of a user who is not
// a guest ("save"); a POST or a save answers with a redirect back to the page, keeping "id".
#pragma once

#include "web/server/cgi_dispatch.h"

bool dashboard_view_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
