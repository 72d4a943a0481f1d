// The alert list and the alert profile form: alerts/list and alerts/sublist (the profile list, its
// sorting and paging kept in the view state), alerts/new and alerts/edit (a profile's form; an id
// that is not a profile goes to the action form, alert_action_pages.h), and the helpers that carry
// an edited profile's lists into its record.
//
// A profile being created or edited lives in the view state's "object" until save or apply; its
// "id", "typeid" and "tags" never come from the form. Each handler changes the view state and the
// records under the configuration write lock, renders under the read lock taken afterwards and
// answers once: a page, a 303 after a change, 404 for an unknown profile, or "/editrejected.htm"
// when the record refused the tree or its file was not written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/server/cgi_dispatch.h"

class config_obj;
struct xml_obj;

bool alerts_list_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool alerts_sublist_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
bool alerts_new_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
// A profile id goes to alert_profile_edit_page, any other to alert_action_edit_page.
bool alerts_edit_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool alert_profile_edit_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                             const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// Drops from "col", and separately from "listing", every value whose id appeared earlier in it.
void alert_profile_dedupe_lists(xml_obj* tree);
// Removes each listed id that is a member action of the profile from its members and cfg_alerts
// and deletes its record and state files; writes the profile's file again when one went. Under the
// write lock. An action whose file stays is kept, and `kept` says so (cgi_remove_record_file).
void alert_profile_delete_actions(config_obj* profile, const std::vector<int64_t>& ids, std::string& kept);
