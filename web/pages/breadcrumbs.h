// The breadcrumb trail of a web session: the group, device and monitor the user last opened, kept
// as decimal ids in "ui2/crumbs" ("group", "device", "monitor") of the session's view state.
//
// Pages of one object update it (`crumbs_update`), the status pages write it as a JavaScript array
// from the top-most ancestor down (`crumbs_write_js`), and pages returning to a list pick their tab
// from it (`crumbs_tab_key`). Trail values can be posted into the view state, so they are read as
// 64-bit decimal ids and anything else counts as absent.
//
// Callers hold the configuration lock: the write lock for crumbs_update, at least the read lock for
// the others. Record references taken here are released before returning.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

class MemQ;
class kx6_user_obj;
class kx6_group_obj;
struct xml_obj;

// Sets the trail for the page of the object with that id. False (nothing changed) for id 0 or an
// id that names neither a container nor a monitor.
bool crumbs_update(xml_obj* viewstate, int64_t id);
// Whether crumbs_update with each id in turn would change the view state (creating the trail
// counts); it changes nothing itself, so the read lock suffices.
bool crumbs_update_changes(const xml_obj* viewstate, std::initializer_list<int64_t> ids);
// Appends [{qid:'..',qt:'..',qn:'..'},...]: ancestors of the group, the group, the device, the
// monitor; names as `user` reads them (kx6_user_obj::name_shown_to) through json_escape_string. An
// empty trail gives "[]".
void crumbs_write_js(const xml_obj* viewstate, const kx6_user_obj* user, MemQ& out);
// "#tab_listview_sel_<device>_<group>", or with only one of them that id; false (key cleared) when
// the trail has neither.
bool crumbs_tab_key(const xml_obj* viewstate, std::string& key);
// Whether the id is among the container's direct members (its content listing, not deeper).
bool crumbs_group_contains(kx6_group_obj* container, int64_t id);
