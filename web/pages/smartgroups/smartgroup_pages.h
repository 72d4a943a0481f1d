// The SmartGroup pages (area "filters"): add and edit with the criteria editor, clone, delete and
// the SmartGroups list fragment.
//
// A new SmartGroup lives only in the session's edit object ("object") until its first save or
// apply. One constraint at a time is edited in the session's event: sponsor the SmartGroup's id,
// description "viewsubid:<subid>", results { "obj": the working copy, "subkind" }; the sub-editor's
// form posts below "event/results/obj/". The edit page names the group of each membership rule by
// its name, or "Deleted Group (<id>)" once no container has the id. Clone and delete touch
// SmartGroups only, through a change set, so parents and files stay in step.
//
// Any web worker: records, files and the view state change under the configuration write lock, pages
// render under the read lock, and no lock is held while a reply is written.
#pragma once

#include <cstdint>

#include "web/server/cgi_dispatch.h"

class config_obj;

// The answers of smartgroup_constraint_editor.
enum smartgroup_editor_answer : int {
  smartgroup_leave = 1,
  smartgroup_show = 2,
  smartgroup_show_sub = 3,
  smartgroup_save = 4,
  smartgroup_apply = 5,
};

// The edit page's edit object for SmartGroup `id`: 0 when no SmartGroup has the id (`record`
// null); 1 when the session's edit object carries no id; else 2, `edit` being the view state's
// "object" (a fresh save copy of the record when the old one was missing or of another id).
// `record` holds a reference. Under the write lock.
int smartgroup_edit_object(xml_obj* viewstate, int64_t id, xml_obj*& edit, config_obj*& record);

// One request's command on the edit object's constraints (see the header comment); `subid` is -1
// for none, in and out. Under the write lock.
int smartgroup_constraint_editor(kx6_viewstate_obj* session, const cgi_fields& query, const cgi_fields& body,
                                 xml_obj* viewstate, xml_obj* edit, int64_t group_id, int64_t& subid, bool& changed);

bool cgi_filters_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_filters_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_filters_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_filters_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_filters_sublist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                         const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
