// The mass edit of monitors (`monitors`/`massedit`): the page sets up its own search in the session's
// view state (the mass edit filter), shows the monitors it selects, then the grid over them
// ("next"); with "ajax" the request is the grid's save (massedit_save.h), answered as a small JSON
// text.
//
// The view state changes under the configuration write lock; pages render under the read lock
// taken after the write lock went; no lock is held while a reply is written. Any web worker.
#pragma once

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

// The mass edit filter: a fresh "ui/search" ("start" "empty", "qf" "true", the filter's name), the
// monitor list's filter on, "ui2/massedit" gone, and `object_path` ("object/monitors", or
// "object/tags" for the tag pages) replaced by one empty rule "rules/u0" (empty "field", "vdtype"
// -1). Under the write lock.
void massedit_set_filter(xml_obj* viewstate, const char* object_path);

// The filter cycle of a mass edit page (monitors/<action>), after its rights were checked: "first",
// or a session without the mass edit filter, sets the filter up (massedit_set_filter over
// `object_path`) and redirects; "cancel" ends the session event and goes to the device manager; a
// changed request without "next" redirects; otherwise the page renders the monitors of the search
// in `list_part`, or with "next" in "v8_mass.list.confirm" (the grid).
struct massedit_page {
  const char* action;
  const char* object_path;
  const char* title;
  const char* hhint;
  const char* type;
  const char* list_part;
};
bool massedit_filter_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                          kx6_viewstate_obj* session, kx6_user_obj* user, const massedit_page& page);

bool cgi_monitors_massedit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                           kx6_viewstate_obj* session, kx6_user_obj* user);
// The save: needs ("stats", 8) or ("monitors", 35), else a head-only 403, logged.
bool massedit_ajax(wsTcp& c, const xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
