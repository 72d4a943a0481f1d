// The dashboard layout editor (`webr`/`edit`): the server side of a dashboard's edit mode. The page
// that opened the dashboard put a copy of its tree into the view state as "object"; a request with
// "save" changes that copy (add, move, resize and remove cells and columns, or one element's
// settings), stores it into the dashboard record and its file, and answers four flags as a small
// script object. A copy that another session's change overtook is taken again instead, unchanged
// and unstored, and the reply says so. Without "save" it renders the edit fragment of one layout element ("subid").
//
// Layout elements are addressed by their "subid" numbers (kx8_dashboard_obj::normalise_layout).
// Removal acts only on a cell, a new or removed column only on a cell or a column, a move only
// between two cells; anything else changes nothing. Posted "object/" paths never write "subid" and
// take only names the record file can hold. The copy changes under the configuration write lock,
// fragments render under the read lock; any web worker.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

bool cgi_webr_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);

// The flags of a save request. `overtaken`: nothing was changed because another session had changed
// the dashboard since the session's copy was taken (the copy is then taken again).
struct webr_flags {
  bool saved = false, refresh = false, resize = false, remove = false, overtaken = false;
};
// "{saved: 'true', refresh: 'false', resize: 'false', remove: 'false'}" for those flags, with
// ", overtaken: 'true'" before the brace when that flag is set.
std::string webr_reply_text(const webr_flags& flags);

// The save branch over the copy `object` (a dashboard tree) and the view state `vs` (for the chart
// line mode), without storing: answers the flags before the store.
webr_flags webr_apply_save(xml_obj* vs, xml_obj* object, const cgi_fields& query, const cgi_fields& body);
