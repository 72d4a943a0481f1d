// The subnet pages (`subnets`/`add`, `subnets`/`edit`). Add builds the new subnet as the session's
// edit object ("object" of the view state) over several requests, its id drawn when the add starts
// and carried in the query ("id"); edit works on a copy of an existing subnet's tree. Save or apply
// creates or rewrites the record and its file and places it under the container its "parentid"
// names, or under the orphaned-objects group when that is missing or a SmartGroup. Edit keeps the
// record's own tags (the tags editor owns them) and answers 404 for a container that is no subnet.
//
// Records, files and the view state change under the configuration write lock, pages render under
// the read lock; no lock is held while a reply is written. Any web worker.
#pragma once

#include "web/server/cgi_dispatch.h"

bool cgi_subnets_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_subnets_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
