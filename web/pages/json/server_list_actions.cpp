/*
 * Answers three requests: the server list of the network, the number of monitors ready to add, and
 * the catalogue of vSphere metrics. The server list works as a job: "start" opens an event on the
 * session and starts or joins the listing, and later "status" calls read that event until the
 * stored result can be returned. servers_action checks the input and takes the lock,
 * servers_locked checks rights and the credential, and the two server_list functions do the
 * starting and the reporting.
 */
#include "web/pages/json/server_list_actions.h"

#include <charconv>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/networklist_obj.h"
#include "config/networkscan_obj.h"
#include "config/singletons.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "config/vsphere_metric_info.h"
#include "web/pages/json/json_replies.h"

namespace {

// True for an empty text as well, so callers have to treat "no credential" separately.
bool digits_only(const std::string& text) {
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// Empty, not a number or beyond 64 bits: 0.
int64_t decimal(const std::string& text) {
  int64_t v = 0;
  const char* last = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), last, v);
  // The whole text must be used up: "12" gives 12, but "12a" gives 0 although its start is a
  // number.
  return ec == std::errc() && at == last ? v : 0;
}

nlohmann::json refuse(int32_t& status, const char*& reason, int32_t code, const char* why, const std::string& text) {
  status = code;
  reason = why;
  return json_error(text);
}

// An id of 0, which is also what an unreadable number yields, is not looked up. A missing record
// or one of another type leaves the cast null and so counts as not usable.
bool credential_ok(const std::string& text, const kx6_user_obj* user) {
  if (text.empty() || !user) return false;
  const int64_t id = decimal(text);
  config_ref found = id ? cfg_credentials().find(id) : config_ref();
  const auto* cred = dynamic_cast<const kx6_credential_obj*>(found.get());
  return cred && cred->usable_by(user->id());
}

// Entered with the write lock held. Early returns leave it held, while the normal path comes back
// with a read lock instead; the caller's one unlock ends either.
nlohmann::json servers_locked(kx6_viewstate_obj* session, const std::string& event, const std::string& cred,
                              kx6_user_obj* user, int32_t& status, const char*& reason, access_refusal& refused,
                              config_lock_guard& guard) {
  // Comes before the checks on rights, record and credential, so a session can end its wait
  // without sending a credential.
  if (event == "cancel") {
    session->end_event();
    return json_job_reply(nullptr, JOB_COMPLETED);
  }
  if (!user || !user->has_access("users", 8)) {
    refused = access_refusal_admin_only(user, "users", "servers", "list the servers on the network");
    return refuse(status, reason, 403, "Access Forbidden", "No access");
  }
  config_ref found = cfg_singleton_get(KX6_NETWORKLIST_TYPEID);
  auto* record = dynamic_cast<kx6_networklist_obj*>(found.get());
  if (!record) return refuse(status, reason, 404, "Object not found", "Network list not found");
  // Applies to "status" as well as "start", so each poll has to send the credential again.
  if (!credential_ok(cred, user)) {
    refused = access_refusal_credential(user, "servers", cred);
    return refuse(status, reason, 403, "Access Forbidden", "Given credentials are not OK for this user to use");
  }
  server_list_start(session, event, cred, record);
  // Only starting needs the write lock; building the reply just reads. Others may take the lock in
  // between, so the reply shows the record as it is at the read lock, perhaps with the listing
  // already finished.
  guard.unlock();
  guard.lock_read();
  return server_list_status_json(session, record);
}

}  // namespace

void server_list_start(kx6_viewstate_obj* session, const std::string& event, const std::string& credential,
                       kx6_networklist_obj* record) {
  if (event != "start" || !session || !record) return;
  // The event must exist before it can be registered, and it is registered before the scan starts,
  // so the record knows this waiter from the outset. A session that joins a running listing does
  // not change the credential that listing uses.
  const int64_t event_id = session->begin_event(record->id(), server_list_description);
  record->add_entry(session->id(), event_id);
  // A listing that runs already is joined, not restarted.
  if (!record->busy()) record->start_scan(uint64_t(decimal(credential)));
}

nlohmann::json server_list_status_json(kx6_viewstate_obj* session, kx6_networklist_obj* record) {
  const int state = session ? session->event_status() : 3;
  // The sponsor is compared because the session's current event may belong to some other job,
  // whose state says nothing about this listing. In that case, as with no session, the stored list
  // is returned as completed, with null data when there is none.
  if (session && record && session->get_event_sponsor() == record->id() && (state == 2 || state == 1))
    return json_job_reply(nullptr, state == 2 ? JOB_IN_PROGRESS : JOB_REJECTED);
  nlohmann::json data;
  if (const xml_obj* network = record ? xml_find_child(record->tree(), "network") : nullptr)
    tree_to_json("", network, data);
  return json_job_reply(std::move(data), JOB_COMPLETED);
}

nlohmann::json servers_action(kx6_viewstate_obj* session, const cgi_fields& query, kx6_user_obj* user,
                              int32_t& status, const char*& reason, access_refusal& refused) {
  const std::string& event = cgi_field_text("event", query);
  std::string cred = cgi_field_text("cred", query);
  // A malformed credential is treated as none, so "start" and "status" end in the 403 for
  // credentials, while "cancel" is not affected.
  if (!digits_only(cred)) cred.clear();
  if (event != "start" && event != "status" && event != "cancel")
    return refuse(status, reason, 404, "Object not found", "Invalid event name '" + event + "'");
  config_lock_guard guard("server list");
  guard.lock_write();
  nlohmann::json reply = servers_locked(session, event, cred, user, status, reason, refused, guard);
  guard.unlock();
  return reply;
}

// Without a scan record or entries the sum stays 0. Entries "scanned" with 3, "scanned" with no
// count and another state with 5 give 3, as an unreadable count adds nothing.
nlohmann::json discovery_monitors_to_add_json() {
  int64_t sum = 0;
  config_lock_guard guard("monitors to add");
  guard.lock_read();
  config_ref scan = cfg_singleton_get(KX6_NETWORKSCAN_TYPEID);
  const xml_obj* entries = scan ? xml_find_child(scan->tree(), "entries") : nullptr;
  for (const xml_item* it = entries ? entries->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* state = xml_get_text(it->child, "state", "");
    if (std::string_view(state) != "scanned") continue;
    sum += decimal(xml_get_text(it->child, "checkcount", ""));
  }
  guard.unlock();
  return {{"MonitorsToAdd", sum}};
}

// Groups with the same display name share one list. Missing texts become "" since a JSON string
// cannot be made from a null pointer. A group key "cpu" and metric key "usage" give the path
// "/[host]/cpu/[instance]/usage", its bracketed parts written literally.
nlohmann::json vsphere_metric_info_json() {
  nlohmann::json out = nlohmann::json::object();
  // The catalogue is constant data: no lock is needed to read it.
  CVSphereMonitorInfo::ForEachMetric([&](const std::string& group_key, const char* group_name,
                                         const std::string& metric_key, const vsphere_metric_info& info) {
    nlohmann::json& list = out[group_name ? group_name : ""];
    if (list.is_null()) list = nlohmann::json::array();
    list.push_back({{"name", info.display_name ? info.display_name : ""},
                    {"description", info.description ? info.description : ""},
                    {"default", info.is_default},
                    {"metric", "/[host]/" + group_key + "/[instance]/" + metric_key}});
  });
  return out;
}
