// Three small requests of the JSON action handler: the list of servers on the Windows network
// ("tools"/"servers": start, poll and cancel the network list record's listing), how many
// recommended monitors the network scan has ready to add ("dashboard"/"monitorsToAdd"), and the
// vSphere metrics a vSphere monitor can watch ("vsphere"/"info").
//
// The listing belongs to the network list record: sessions that start while one runs join it, each
// waiting through its own event. Any web worker; the locks are taken here.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "web/server/access_refusal.h"
#include "web/server/cgi_dispatch.h"

class kx6_viewstate_obj;
class kx6_user_obj;
class kx6_networklist_obj;

// A job reply, or {"error": text} with `status` and `reason` set (404 unknown event or no record,
// 403 no right or a credential the user may not use, `refused` then saying which for the log).
nlohmann::json servers_action(kx6_viewstate_obj* session, const cgi_fields& query, kx6_user_obj* user,
                              int32_t& status, const char*& reason, access_refusal& refused);

// For the event "start" only: a new event of the session sponsored by the record, registered with
// it; the listing starts with the credential unless one runs. Under the write lock.
void server_list_start(kx6_viewstate_obj* session, const std::string& event, const std::string& credential,
                       kx6_networklist_obj* record);

// "in_progress" or "rejected" while the session's own listing event waits or failed, else
// "completed" with the record's "network" as JSON. Under a lock.
nlohmann::json server_list_status_json(kx6_viewstate_obj* session, kx6_networklist_obj* record);

// {"MonitorsToAdd": n}: the "checkcount" of every scan entry in state "scanned", summed in 64 bits.
nlohmann::json discovery_monitors_to_add_json();

// {group display name: [{"name", "description", "default", "metric"}...]} of the catalogue.
nlohmann::json vsphere_metric_info_json();

// The description of a session's listing event.
inline constexpr const char* server_list_description = "refreshing the list of servers on the network";
