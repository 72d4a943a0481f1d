// Small services of area "self" about records: "relations" (how one record of any kind relates to
// others, with the session's history of records shown), "viewobject" (the session's edit object as
// XML, for users who may view the users area) and "scanstatus" (the network scan's state as JSON).
//
// relations takes the write lock only to update the history; the others read under the read lock.
// Handlers of the CGI dispatcher (web/server/cgi_dispatch.h).
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_tables.h"

class kx6_user_obj;

bool cgi_self_relations(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_viewobject(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_scanstatus(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);

// The relations tree of record `id` ("object", "reltype", "reltypelabel", and for a credential
// "backupid" and the form's secret flags "init"), and the area its view right is checked on; null
// when no registry holds the id. Under the lock the caller holds.
xml_ptr relations_find_record(int64_t id, kx6_user_obj* user, std::string& area);

// Puts (id, type) first in the history node's "entry" list (moving an entry of that id, exact
// compare) and keeps at most 11 entries. Nothing when an argument is missing.
void relations_history_add(xml_obj* history, const char* id, const char* type);

// The template functions of the relations page: "within(a,b[,c])" evaluates its arguments and writes
// nothing; "children(id)" and "children_deep(id)" fill the list store's current list, when still
// empty, with the direct / all members of container `id`. User data unused.
bool relations_template_functions(char* expression, void* user, MemQ& out, tpl_context& context, int32_t depth);

// The element name viewobject writes a tree of that "typeid" under (null: "object").
const char* viewobject_element_name(const xml_obj* object);
// What viewobject writes for the edit object: hidden values included, the secrets of a user record
// left out, a profile's alerts in full. Under the read lock.
std::string viewobject_text(const xml_obj* object);
