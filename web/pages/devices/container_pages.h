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
// not written (nothing registered), with `why` saying so for the page. Under the configuration
// write lock.
config_ref container_create_from_edit(xml_obj* vs, std::string& why);

// The add cycle of a container kind's route (groups/add, subnets/add): a fresh edit object of the
// kind with a drawn id and the asked parent, carried in the query ("id") over the requests; an id
// that is now a container, or that no longer matches the edit object, restarts the add. Save or
// apply create the record through container_create_from_edit; apply continues on groups/edit,
// save and cancel return to the device manager.
struct container_add_kind {
  const char* area;       // the route's area: the add's own redirects go back to <area>/add
  const char* lock_name;
  uint32_t type;          // the kind every add of the route makes; 0: the kind "type" asks for
  bool layout_first;      // the layout fields apply before a stale add restarts (else with the fields)
  bool member_lists;      // posted children and members append, repeated ids dropped before a save
  // The add page of an edit object of kind `type`, rendered under the read lock.
  bool (*render)(wsTcp& c, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user, uint32_t type);
};
bool container_add_cycle(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user, const container_add_kind& kind);

bool cgi_groups_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_groups_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_groups_sublist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
// `devices`/`manage`, no extra query.
bool cgi_list_redirect(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
