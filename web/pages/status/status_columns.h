// The column editor of the two status views, shared by the My Settings pages of both CGI paths.
//
// A layout tree holds the column lists "ui/cols/noc" and "ui/cols/detail"; their child elements are
// the columns in display order. A sub-id names one column: "n" (NOC) or "d" (detail) and its 0-based
// position in decimal ("d3"). While one column is open, the session's event holds it: desc
// "viewsubid:<letter><position>", the sponsor id, and results {obj (the working copy), subkind
// ("noc" or "detail"), subid (a new column's)}; the column itself changes only on save or apply,
// and gets "dirty" = "true".
//
// Under the configuration write lock.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

// Step codes of report_layout_edit.
enum : int {
  layout_cancelled = 1,  // cancel without an open column: the caller drops the session's changes
  layout_show = 2,       // nothing further; the sub-id is cleared
  layout_editor = 3,     // show the editor of the returned sub-id
  layout_save = 4,       // save asked (no column open): the caller stores the preferences
  layout_apply = 5,      // apply asked (no column open)
};

// Whether a text is a sub-id: "d" or "n" and digits, or digits alone (which name no list).
bool layout_subid_valid(const std::string& subid);
// The column the sub-id names in `tree`, or null (also for a malformed sub-id).
xml_obj* layout_column_at(xml_obj* tree, const std::string& subid);

// Reads the query's "save", "apply", "cancel", "subid", "moveup", "movedown", "unlink", "addcol" and
// the form's "id" fields; `subid` is set to the sub-id the caller shows (cleared for codes other
// than 3); `changed` is set when the layout or the event changed (the caller redirects).
int report_layout_edit(kx6_viewstate_obj* session, const cgi_fields& query, const cgi_fields& form, xml_obj* tree,
                       int64_t sponsor_id, std::string& subid, bool& changed);
