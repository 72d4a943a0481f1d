// The statistics interface's own pages ("/stats/cgi"): the monitoring status page in its three
// modes (`stats_status_page`: groups, detail and NOC views, whose script polls ajax/json), the
// redirect to the statistics of one object in the user's preferred mode (`cgi_self_status`) and the
// welcome page reached right after logging in (`self_welcome_page`, leading on to self/firstpage).
//
// Each runs the view-state steps of cgi_page_frame.h under the write lock (the status page also
// stores the mode as "ui/reports/viewpref" and updates the breadcrumb trail) and renders under the
// read lock; no lock is held while the reply is written. The status page gives its script the trail
// of the object shown (none for the groups overview) and the ids of the monitors its summary counts
// (status_member_monitor_ids; empty for every monitor).
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

bool stats_status_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_status(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool self_welcome_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);

// The mode a status request shows: "groups" without an id; with one the action when it is
// "detail" or "noc" (then `store` is set), else the stored preference ("noc" or "detail").
std::string stats_status_mode(bool has_id, const std::string& action, const char* viewpref, bool& store);
// The "id" field when it is an optional "-" followed by decimal digits and nothing else.
bool stats_id_field(const cgi_fields& query, std::string& id);
