// The route ajax/json: the status views' data (ajax_json_text, web/pages/status/status_data.h) for
// the status pages and the monitor pickers' walk (kxmonpick.js), which asks for the rows of one
// container at a time. The states of the containers among the named container's children are
// given by what is kept of them at the store's stamp (kept_judgments.h), so the step of a container
// of large groups (the root's) does not walk every monitor below them at each request; the reply is
// the one judging afresh gives. Under a read hold of its own, released before the reply is sent.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

// The reply body alone, under a read hold the caller holds (tests, benchmarks). False: refused.
bool ajax_json_view_text(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session,
                         kx6_user_obj* user, std::string& text);
bool ajax_json_view_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                            const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
