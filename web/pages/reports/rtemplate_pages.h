// The report template pages of the area "rtemplates": add and edit (the template as the session's
// edit object, changed item by item through rtemplate_editor_step), the four-page wizard that
// builds a template's layout from a selection, clone and delete of checked templates, and the
// list routes.
//
// A template the user may not see (private, and the user can neither edit users nor is on its
// "acl") counts as an unknown id: 404 on the edit page, skipped by clone and delete, left out of
// the lists. A new template is stored only on save or apply; a tree the record refuses stays in the
// session for the user to mend and answers "/editrejected.htm", as does a file not written (the
// stored template then keeps its old tree). Everything changes under the configuration write lock;
// pages render under the read lock taken afterwards.
#pragma once

#include <cstdint>

#include "config/config_obj.h"
#include "web/server/cgi_dispatch.h"

struct xml_obj;
class kx6_user_obj;

// Prepares the edit object of a new template ("object" of the session's view state). A non-zero id
// of a stored template becomes 0 (1); another non-zero id gives 2 only when the edit object is a
// template of that id. Id 0: the event ends, a fresh object with a new id (given back in `id`),
// "typeid" 3899977 and "width" 50 less than "ui2/width" (300..4000, default 1004); `changed` set, 2.
// Under the write lock.
int report_template_new_edit_object(int64_t& id, kx6_viewstate_obj* session, bool& changed);
// The edit object of stored template `id`: 0 when there is no such template; 1 when the edit object
// is a new one (id 0); otherwise 2, with the edit object kept for the same id or replaced by a clean
// copy. `record` is the template (counted). Under the write lock.
int rtemplate_edit_object(xml_obj* viewstate, int64_t id, config_ref& record);
// Whether `user` may see template `record`: a user who may edit users, or the template's own test.
bool rtemplate_visible(const config_obj* record, const kx6_user_obj* user);
// Whether a report may name the template `named` (its "rtemplate" text) when `user` stores it: none
// named, the one the report `stored` (or null) names already, or a stored template the user may
// see. Another account's private template is no choice, whatever id a form or a call gives. Under
// the configuration lock.
bool report_template_allowed(const char* named, const kx6_user_obj* user, const config_obj* stored);

bool cgi_rtemplates_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_rtemplates_sublist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                            const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_rtemplates_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_rtemplates_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_rtemplates_addwiz(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                           const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_rtemplates_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                          kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_rtemplates_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);

// Fills the current list with the templates `arg` (a kx6_user_obj) may see; a render's list filler.
class tpl_list_store;
void rtemplate_fill_visible(tpl_list_store& lists, void* arg);
