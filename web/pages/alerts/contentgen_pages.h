// The content generator pages (alerts/cgen): list, add, edit, delete and clone the generators of
// the content generator settings (one singleton record, cgensettings.x). The user works on a copy in
// the view state's "object"; add, edit, delete and clone change only the copy, and a save of the
// list view writes the record with its generators sorted by name.
//
// A generator is addressed by its position "n" among the children of "generators". Without the
// rights attrib and modify (34) on "alerts" every request is a plain view; the save also needs them
// on the area the query names ("area"; an administrator always has them). Changes run under the
// configuration write lock, pages render under the read lock.
#pragma once

#include <cstdint>

#include "web/server/cgi_dispatch.h"

struct xml_obj;

bool alerts_cgen_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);

// A new generator id: the high half of a new object id with the current time in seconds as the low.
int64_t contentgen_new_generator_id();
