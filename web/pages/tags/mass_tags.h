// The mass tagging of monitors (`monitors`/`masstags`): the page sets up the mass edit filter in the
// session's view state, shows the monitors it selects and then the tag grid ("next"), whose cells
// go through the mass edit save. With "tags" the request is a data request of the page's script:
// the tag names in use (`tag_names_json`) or, with "rename", a tag renamed on every monitor
// (`monitor_tags_update`).
//
// The view state and the records change under the configuration write lock, pages and lists are
// read under the read lock; no lock is held while a reply is written. Any web worker.
#pragma once

#include "base/memq.h"
#include "web/server/cgi_dispatch.h"

class config_obj;

bool cgi_monitors_masstags(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                           const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// Needs ("stats", 8) or ("monitors", 34), else a head-only 403 logged once (access_refuse). One
// JSON object: "AJAXHeader", "Disp" with no columns and "rs" with one entry per distinct tag name
// (case-sensitive, sorted) of the monitors, or of the containers with the form field "grouptags".
bool tag_names_json(wsTcp& c, const xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_user_obj* user);
// The reply text of tag_names_json for these names at `utc`.
void tag_names_reply(MemQ& out, const std::vector<std::string>& names, uint64_t utc);

// Needs ("stats", 8) or ("monitors", 35), and the list right on monitors, else a head-only 403
// logged once (access_refuse). Every tag named "tag" exactly (the
// query's, then the form's; a later field wins) on every monitor gets the name "renameto" (empty
// when missing). Only monitors carrying the tag change: each is renamed on its current tree under
// the write lock, so an edit made meanwhile stays, and its file is written. 200 "ok"; 500 "Err"
// when a file could not be written (that monitor keeps its former tree, the others are saved).
bool monitor_tags_update(wsTcp& c, const xml_obj* request, bool keep_alive, const cgi_fields& query,
                         const cgi_fields& body, kx6_user_obj* user);
