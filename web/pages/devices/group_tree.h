// The container hierarchy for the browser's group tree: the ancestry of an object
// (`group_tree_path`), the JSON nodes of the tree control "grouptree" and the route ajax/gettree
// (`ajax_gettree_request`), a small program that hands the nodes of the requested containers and of
// the path of the object in view to that control.
//
// Only containers become nodes; subnets, devices, SmartGroups and "All Managed Devices" are never
// expanded. Names and posted texts go through json_escape_string. The parent walks stop at a
// container met before, so a parent cycle of a damaged store ends them. Everything runs under the
// configuration read lock its caller holds (the request takes it and releases it before sending).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/config_obj.h"
#include "web/server/cgi_dispatch.h"

class MemQ;
class group_visit_set;

// The four kinds whose children are never listed.
bool group_tree_never_expanded(uint32_t type_id);
// The first container (in registry order) whose child containers include the id; 0 for none or 0.
int64_t group_tree_find_parent(int64_t id);
// The ancestry of an object: the first element is the object's container (a monitor's parent), the
// last the top-most ancestor reached (the root group when the chain reaches it). A device's parent
// is the hint container when the hint is not 0, else group_tree_find_parent. False when no path.
bool group_tree_path(std::vector<int64_t>& stack, int64_t id, int64_t hint);
// The id path of the ancestry's first `levels` ids from the top, each after "." except the root
// group's (1.12.40).
std::string group_tree_path_text(const std::vector<int64_t>& stack, size_t levels);
// The child nodes of a container, comma separated; true when the id names a container.
bool group_tree_write_children_json(MemQ& out, int64_t id, group_visit_set& visit, const kx6_user_obj* reader);
// One node per posted field named "u" and digits whose value (an id path, the id after its last
// ".") names a container.
bool group_tree_write_requested_json(MemQ& out, const cgi_fields& fields, group_visit_set& visit,
                                     const kx6_user_obj* reader);
// One node per container of the object's ancestry, top first; false when there is none.
bool group_tree_write_path_json(MemQ& out, group_visit_set& visit, int64_t id, int64_t hint, const kx6_user_obj* reader);

// The text of a tree request (`kind` and its fields, but the session id and the cache-busting "_")
// as `make` works it out (false: refused, nothing kept), kept between requests while the store, the
// monitors' states and the SmartGroups' members stay as they were (status_rows_stamp_now), so a tree
// polled by many browsers does not judge every container's monitors again at each request. Under
// the read hold its caller holds; off while status_rows_memo_enable(false).
bool group_tree_kept_text(const char* kind, const cgi_fields& query, const cgi_fields& body, int64_t session,
                          std::string& text, const std::function<bool(std::string&)>& make);

// The program of ajax/gettree; false: the user may not read.
bool ajax_gettree_text(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user,
                       std::string& out);
bool ajax_gettree_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                          kx6_viewstate_obj* session, kx6_user_obj* user);

// Shared by the tree writers: "<status>_<kind code>" of a container and its escaped name, as the
// reader reads it (kx6_user_obj::name_shown_to; null: the name).
void group_tree_status_key(MemQ& out, config_obj* container, group_visit_set& visit);
void group_tree_name(MemQ& out, config_obj* container, const kx6_user_obj* reader);
// The account the tree writers name containers for: the user where it may not view them, else null
// (every name as it is). A text kept for every account is kept apart for such a reader.
const kx6_user_obj* group_tree_reader(const kx6_user_obj* user);
// Whether table_child_containers (not recursing) lists any container for the record (false for a
// record that is no container); a plain container's own children are read to the first one.
bool group_tree_has_child_containers(config_obj* container);
// The child containers sorted by sort number, then name.
void group_tree_sorted_children(config_obj* container, std::vector<config_ref>& children);
// The managed-devices container's id, 0 when the store has none.
int64_t group_tree_managed_id();
