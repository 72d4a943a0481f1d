// The add and edit pages of containers (`groups`/`add`, `groups`/`edit`), the groups list fragment
// (`groups`/`sublist`) and the one redirect behind the "list" rows of groups, filters and monitors.
//
// Add keeps the new container only in the session's edit object ("object" of the view state) until
// save or apply create, register and link it; edit works on a copy of the record's tree the same
// way, while its commands ("cmd" = "del" or "link") change the hierarchy at once through a change
// set. A subnet's edit page always answers with a redirect to `subnets`/`edit`.
//
// Runs on any web worker: records, files and the view state change under the configuration write
// lock, pages render under the read lock, and no lock is held while a reply is written.
#pragma once

#include <cstdint>

#include "config/config_obj.h"
#include "web/server/cgi_dispatch.h"

// Where a container saved with that "parentid" goes: the named container, unless it is missing, no
// container or a SmartGroup; then the orphaned-objects group (null when the store has none). Under
// the configuration lock.
config_ref container_parent_for_new(int64_t parent_id);
// Save or apply of a new container: the view state's edit object ("object", taken out) without its
// "tags" becomes a record of its typeid (a group when the kind cannot be created), written,
// registered, placed by container_parent_for_new and given its posted members. Null when refused or
// not written (nothing registered). Under the configuration write lock.
config_ref container_create_from_edit(xml_obj* vs);

bool cgi_groups_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_groups_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_groups_sublist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
// `devices`/`manage`, no extra query.
bool cgi_list_redirect(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
