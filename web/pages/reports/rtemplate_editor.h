// The item editor of report templates: the one step that carries out a template page's commands on
// the template being edited (the session's edit object) and says what the page shows next.
//
// Items (time spans "ts", data sources "ds", cells "cell" and the columns "col" of table cells) are
// edited on a copy kept in the session's event ("event/results/obj", its kind "subkind"); the
// copy reaches the template only when its sub-editor saves or applies, and the template reaches the
// store only when the page saves it. Every item the editor adds or changes is marked "dirty"; the
// template record drops the marks when it takes the tree. Called under the configuration write
// lock; never fails (unknown sub-ids, kinds and cell types are ignored).
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

struct xml_obj;
class kx6_viewstate_obj;

enum rtemplate_step : int {
  rtemplate_step_cancelled = 1,  // main page cancelled: drop the edit object, back to the hub
  rtemplate_step_main = 2,       // show the template's main page (sub-id cleared)
  rtemplate_step_item = 3,       // show the sub-editor of the item `subid` names
  rtemplate_step_save = 4,       // store the template, then leave
  rtemplate_step_apply = 5,      // store the template and stay on it
};

// The query's "subid" when it is an optional minus sign and digits, else "".
std::string rtemplate_query_subid(const cgi_fields& query);

// `subid` is "" on the main page; the step may change it (cleared or another item's) and sets
// `changed` when the request changed the template or the event.
int rtemplate_editor_step(kx6_viewstate_obj* session, const cgi_fields& query, const cgi_fields& body,
                          xml_obj* template_tree, int64_t template_id, std::string& subid, bool& changed);

// A new cell of `type` with sub-id `subid` and the type's defaults, or null for a type the editor
// does not know. The caller owns it.
xml_obj* rtemplate_new_cell(const char* type, uint32_t subid);
