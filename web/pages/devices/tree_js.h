// The group tree as a JavaScript array literal (`tree_js_write`): the listed containers, their
// ancestors when asked, expanded nodes followed by their children, and a trailing control entry
// with the selection and the map of device nodes to their parents' positions. The route
// ajax/treeinfo (`ajax_treeinfo_request`) sends it in parentheses; the list page and dashboard data
// embed it as "tree2".
//
// Node shapes: {id:'7',ico:'6_4',e:1,lbl:'Name',t:'g'} collapsed; expanded nodes add c:'<child ids>'
// and k:'<MD5 of the children>'; the minimal form keeps id, ico, e (and k). Each container is
// written once; the parent walk ends at a container listed before, so a parent cycle cannot hang it.
// Under the configuration read lock the caller holds.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

class MemQ;
class group_visit_set;

// `list1` and `list2`: decimal ids separated by ";" (blanks and tabs trimmed, others skipped);
// names as `reader` reads them (group_tree_reader).
void tree_js_write(group_visit_set& visit, MemQ& out, const char* list1, const char* list2, bool add_parents,
                   bool minimal, bool expand_parents, const char* selection, const kx6_user_obj* reader);

// The reply of ajax/treeinfo; false: the user may not read.
bool ajax_treeinfo_text(const cgi_fields& query, const cgi_fields& body, kx6_user_obj* user, std::string& out);
bool ajax_treeinfo_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                           kx6_viewstate_obj* session, kx6_user_obj* user);
