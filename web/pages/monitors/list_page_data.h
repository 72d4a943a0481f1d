// The data of the monitor list page (route ajax/proto, `ajax_proto_request`) for a group, device,
// SmartGroup or the user's saved search: a header describing the object with the breadcrumb trail,
// the display settings and columns, the group tree ("tree2", tree_js.h) with the path of the object
// selected in it, and one row per member, monitors first, then containers, each pass in the sort
// order the user chose.
//
// The reply is a JavaScript object (its "qcrumbs" and "tree2" members are script literals), texts
// through json_escape_string. A chosen sort column is stored as "sorting/..." in the view state's
// "ui" and, for accounts other than guests, in the user's record, whose file is written only when a
// value changed: both under the write lock the request takes first for the trail. Rows render under
// the read lock, released before the reply is sent. The tree, and for a container the object's
// state with its container rows when every column is a list attribute, are kept between requests
// while the store and the states stay (group_tree_kept_text).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "web/server/cgi_dispatch.h"

// The object of a list view as id sets: the session's own id in filter mode is its saved search; a
// SmartGroup gives its computed members; another container its child monitors and containers
// (members) and its dependencies (linked). Under the read lock.
void list_query_members(int64_t id, kx6_viewstate_obj* session, std::unordered_set<int64_t>& members,
                        std::unordered_set<int64_t>& linked);

// Step one of the request under the write lock the caller holds: the trail, the access test and the
// stored sorting. False: refused (the trail is updated all the same). `user_changed`, when given,
// tells whether the user's record took a new sorting; otherwise only the session changed.
bool ajax_proto_prepare(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session,
                        kx6_user_obj* user, bool* user_changed = nullptr);
// The reply text under the read lock the caller holds.
void ajax_proto_text(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user,
                     std::string& out);
bool ajax_proto_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
