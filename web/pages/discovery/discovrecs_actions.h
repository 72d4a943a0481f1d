// The discovery recommendation settings in the browser front end ("site"/"discovery_records"):
// "list" answers the monitor types and Windows services with their recommend flags, "save" stores
// the edited flags and restarts the recommendations worker, "cancel" drops the edit copy.
//
// The edit copy is the session's "object" while its "id" is the settings record's; a fresh copy has
// its services sorted by description. Posted "parameter" paths of the list change the copy. All
// under the configuration write lock taken here.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

class config_obj;
class kx6_viewstate_obj;

nlohmann::json discovery_records_action(kx6_viewstate_obj* session, const cgi_fields& query, const cgi_fields& body,
                                        int32_t& status, const char*& reason);

// Keeps `copy` when `copy_id` is the record's id; otherwise frees it and attaches a fresh sorted
// copy of the record's tree to the view state as "object" (both out values updated).
void discovrecs_edit_copy(config_obj* record, xml_obj* viewstate, xml_obj*& copy, int64_t record_id,
                          int64_t& copy_id);

// {"monitors": [...], "services": [...]}, each ordered by name; a list element that is not an
// object, or a service without a text "desc", raises the JSON library's error.
nlohmann::json discovrecs_list_json(const xml_obj* copy);

// {"status": "completed"} when the record took the copy (with its own current "tags") and its file
// was written, else "rejected" with "error" saying why; the recommendations worker is restarted
// either way.
nlohmann::json discovrecs_save(config_obj* record, const xml_obj* copy, int64_t record_id);

// The name the list shows for a monitor type; empty for any id it does not know.
const char* monitor_type_display_name(int64_t type_id);

// The entries of one list, keyed by name.
using recommend_entries = std::map<std::string, nlohmann::json>;
recommend_entries recommend_monitor_entries(const nlohmann::json& monitors);
recommend_entries recommend_service_entries(const nlohmann::json& services);
nlohmann::json recommend_entries_to_array(const recommend_entries& entries);
// The member's "recommend" as it is, or the string "false" without one.
nlohmann::json json_has_recommend(const nlohmann::json& member);
