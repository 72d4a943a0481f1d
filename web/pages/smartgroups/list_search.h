// The user's search of the monitor list (view state "ui/search", a criteria tree of
// config/list_select.h with "qf" and "name"): filters/load copies a SmartGroup's criteria into it,
// filters/quickload builds it from a quick-search box, monitors/scanfwd from a network scan's id
// or a creation date; each turns the list filter ("ui/lists/monitors/filter") on. monitors/scan2
// only sends the browser to the scan list.
//
// Criteria are built without a lock; the view state changes under the configuration write lock,
// released before the reply.
#pragma once

#include <string>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

// The quick search's criteria tree ("constraints", "start", "devices", "qf", "name") for the text
// (already trimmed) searched by `by` (unknown choices are "name"); `ids` are the form's fields, of
// which the numeric "id" ones name the groups of the "group" choice. Null for an empty text outside
// the group choice.
xml_ptr quicksearch_criteria(const std::string& text, const std::string& devices, const std::string& by,
                             const cgi_fields& ids);

// The text and the field choice a quick search was made of, read back from the title of its
// criteria tree (`search`, as quicksearch_criteria made it: "qf" true); false for any other search
// (a SmartGroup's, the mass edit's fresh filter), leaving both as they were.
bool quicksearch_typed(const xml_obj* search, std::string& text, std::string& by);

bool cgi_filters_load(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_filters_quickload(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                           const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_monitors_scan2(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_monitors_scanfwd(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
