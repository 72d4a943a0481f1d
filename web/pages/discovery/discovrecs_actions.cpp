/*
 * Answers the "list", "save" and "cancel" requests for the discovery recommendations. Edits
 * collect in a copy of the record kept as "object" in the session's view state: posted fields go
 * into it, listing reads it, saving writes it to the file and then to the live record, and
 * cancelling throws it away. The copy's "id" ties it to the record, and discovrecs_edit_copy
 * replaces a copy whose id differs. discovery_records_action holds the write lock around the whole
 * request.
 */
#include "web/pages/discovery/discovrecs_actions.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/strutil.h"
#include "config/config_lock.h"
#include "config/config_obj.h"
#include "config/discovrecs_obj.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/json/json_replies.h"
#include "web/pages/site/site_settings.h"
#include "web/server/cgi_tools.h"

namespace {

struct type_name {
  int64_t id;
  const char* name;
};

// Looked up by a linear search on the id, so gaps are allowed: 43 to 199, 204 and 205 have no
// entry. An id not listed gives an empty name.
constexpr type_name type_names[] = {
    {0, "Active Directory"},
    {1, "DNS over TCP"},
    {2, "DNS over UDP"},
    {3, "Finger"},
    {4, "FTP"},
    {5, "Gopher"},
    {6, "HTML/ASP"},
    {7, "HTTP"},
    {8, "IMAP4"},
    {9, "IRC"},
    {10, "Kerberos 5"},
    {11, "LDAP"},
    {12, "Network Speed"},
    {13, "NNTP"},
    {14, "Lotus Notes"},
    {15, "NTP"},
    {16, "PING"},
    {17, "POP3"},
    {18, "DNS User Experience"},
    {19, "FTP User Experience"},
    {20, "HTTP User Experience"},
    {21, "IMAP4 User Experience"},
    {22, "LINK User Experience"},
    {23, "POP3 User Experience"},
    {24, "SNMP User Experience"},
    {25, "Radius"},
    {26, "RWHOIS"},
    {27, "HTTPS"},
    {28, "SMTP"},
    {29, "SNMP"},
    {30, "SNPP"},
    {31, "Telnet"},
    {32, "WHOIS"},
    {33, "Kestrix"},
    {34, "SNMP Trap"},
    {35, "Memory Usage"},
    {36, "CPU Usage"},
    {37, "Bandwidth"},
    {38, "Battery"},
    {39, "Temperature"},
    {40, "Humidity"},
    {41, "Fan"},
    {42, "Printer"},
    {200, "Drive Space"},
    {201, "Event log"},
    {202, "External Process"},
    {203, "File"},
    {206, "Service"},
    {207, "ADO"},
    {208, "ADO User Experience"},
    {209, "Exchange Server 2000/2003 Performance Counters"},
    {210, "SQL Server Performance Counters"},
    {211, "MAPI User Experience"},
    {212, "File Property"},
    {213, "Directory"},
    {214, "Exchange Server 2007/2010 Performance Counters"},
    {215, "Windows Performance Counters"},
    {216, "Windows WMI monitor"},
    {217, "vSphere"},
};

// `reason` keeps the bare pointer, so `why` must outlive the call; the callers here pass string
// literals. `text` goes into the reply and may be built on the spot.
nlohmann::json refuse(int32_t& status, const char*& reason, int32_t code, const char* why, const std::string& text) {
  status = code;
  reason = why;
  return json_error(text);
}

// Descriptions are UTF-8: only the bytes of an invalid sequence become "?".
std::string mend_text(const std::string& text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char* start = p;
    utf8_next(p, end);
    // A valid one-byte character lies below 0x80, so a step of one byte over a higher value marks
    // an invalid sequence. The JSON library by default throws on invalid UTF-8 when it writes text
    // out, so one such description would cost the whole list.
    if (p - start == 1 && *start >= 0x80) out += '?';
    else out.append(reinterpret_cast<const char*>(start), size_t(p - start));
  }
  return out;
}

nlohmann::json entry(const std::string& name, const std::string& parameter, const nlohmann::json& member) {
  // Each inner pair begins with a string, which makes the library read these braces as an object
  // and not as a list.
  return {{"name", name}, {"parameter", parameter}, {"value", json_has_recommend(member)}};
}

// Orders the services by "desc" without regard to case, by detaching the elements and adding them
// again in order. Saving clones this copy, so the order reaches the file too.
void sort_services(xml_obj* copy) {
  xml_obj* services = xml_find_path(copy, "nv/services", nullptr, nullptr, false);
  if (!services) return;
  std::vector<std::pair<std::string, xml_obj*>> children;
  while (true) {
    // The search restarts at the head each round because the previous removal changed the list.
    // Items that are no elements stay where they are.
    xml_item* it = services->first;
    while (it && !it->is_element()) it = it->next;
    if (!it) break;
    // The name is copied before the removal, which takes the item holding it out of the list.
    const std::string name = it->name;
    xml_obj* child = xml_remove_child(services, it->child);
    children.emplace_back(name, child);
  }
  std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
    return strcasecmp(xml_get_text(a.second, "desc", ""), xml_get_text(b.second, "desc", "")) < 0;
  });
  for (auto& [name, child] : children) xml_add_child(services, name.c_str(), child);
}

nlohmann::json records_locked(kx6_viewstate_obj* session, const cgi_fields& query, const cgi_fields& body,
                              int32_t& status, const char*& reason) {
  const std::string& event = cgi_field_text("event", query);
  config_ref record = cfg_singleton_get(SI_DISCOV_RECS_TYPEID);
  if (!record) return refuse(status, reason, 404, "Object not found", "Discovery records object not exist");
  xml_obj* vs = session->tree();
  // Cancel is handled before the event name is checked, so it needs no valid "event", and its
  // posted fields are ignored.
  if (cgi_field_bool("cancel", query, false)) {
    xml_free_children(vs, "object");
    return json_job_status(JOB_COMPLETED);
  }
  if (event != "save" && event != "list")
    return refuse(status, reason, 400, "Invalid request", "Unknown event type '" + event + "'");
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  cgi_apply_clearvs(query, vs, changed);
  // Posted values reach "object" before its id is checked. They survive if it is already the copy
  // of this record; otherwise discovrecs_edit_copy puts a fresh copy in its place.
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), nullptr);
  xml_obj* copy = xml_find_child(vs, "object");
  int64_t copy_id = copy ? xml_get_int64(copy, "id", 0) : 0;
  discovrecs_edit_copy(record.get(), vs, copy, record->id(), copy_id);
  if (event == "list") return discovrecs_list_json(copy);
  return discovrecs_save(record.get(), copy, record->id());
}

}  // namespace

const char* monitor_type_display_name(int64_t type_id) {
  for (const type_name& t : type_names)
    if (t.id == type_id) return t.name;
  return "";
}

nlohmann::json json_has_recommend(const nlohmann::json& member) {
  if (member.is_object() && member.contains("recommend")) return member["recommend"];
  return "false";
}

recommend_entries recommend_monitor_entries(const nlohmann::json& monitors) {
  recommend_entries out;
  for (const auto& [name, member] : monitors.items()) {
    int64_t type = 0;
    if (name.size() > 1) {
      const char* last = name.data() + name.size();
      // The first character is skipped and the rest must be a number to its end: a name like "x16"
      // gives 16, shown as "PING", while "x16a" is not accepted as 16.
      const auto [at, ec] = std::from_chars(name.data() + 1, last, type);
      if (ec != std::errc() || at != last) type = 0;
    }
    const std::string shown = monitor_type_display_name(type);
    out[shown] = entry(shown, "object/nv/monitors/" + name + "/recommend", member);
  }
  return out;
}

recommend_entries recommend_service_entries(const nlohmann::json& services) {
  recommend_entries out;
  for (const auto& [name, member] : services.items()) {
    // A service without a "desc" string makes the library throw, which ends the listing. The
    // mended text is also the key, so of two services with the same text the later one remains.
    const std::string shown = mend_text(member.at("desc").get<std::string>());
    out[shown] = entry(shown, "object/nv/services/" + name + "/recommend", member);
  }
  return out;
}

nlohmann::json recommend_entries_to_array(const recommend_entries& entries) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [name, e] : entries) out.push_back(e);
  return out;
}

// Keeps a copy that carries the record's id, edits included. Otherwise it frees the old one and
// adds a sorted fresh copy, or an empty tree if the record gives none. `copy` and `copy_id` are
// updated for the caller, and the view state owns the new tree.
void discovrecs_edit_copy(config_obj* record, xml_obj* vs, xml_obj*& copy, int64_t record_id, int64_t& copy_id) {
  if (copy && copy_id == record_id) return;
  if (copy) xml_free(xml_remove_child(vs, copy));
  copy = nullptr;
  xml_ptr fresh = record ? record->copy_for_save() : nullptr;
  if (!fresh) fresh.reset(xml_new());
  copy_id = record_id;
  sort_services(fresh.get());
  copy = fresh.get();
  xml_add_child(vs, "object", fresh.release());
}

nlohmann::json discovrecs_list_json(const xml_obj* copy) {
  nlohmann::json tree;
  tree_to_json("", copy, tree);
  // Declared outside the lambda because the lambda returns references; an object made inside it
  // would be gone on return.
  const nlohmann::json empty = nlohmann::json::object();
  auto member = [&](const char* name) -> const nlohmann::json& {
    if (!tree.is_object() || !tree.contains("nv") || !tree["nv"].is_object() || !tree["nv"].contains(name)) return empty;
    const nlohmann::json& list = tree["nv"][name];
    // Iterating a list with items() would yield the positions "0", "1" as names and so build wrong
    // parameter paths; anything but an object is therefore raised as a type error.
    if (!list.is_object()) throw nlohmann::json::type_error::create(302, std::string("\"") + name + "\" is not an object", &list);
    return list;
  };
  return {{"monitors", recommend_entries_to_array(recommend_monitor_entries(member("monitors")))},
          {"services", recommend_entries_to_array(recommend_service_entries(member("services")))}};
}

nlohmann::json discovrecs_save(config_obj* record, const xml_obj* copy, int64_t record_id) {
  int state = JOB_REJECTED;
  const char* what = "discovery recommendations";
  // Preset for the two cases that skip the block below: a missing record, or a record without an
  // edit copy.
  std::string why = record ? cgi_form_closed(what) : cgi_record_gone(what);
  if (record && copy) {
    xml_ptr tree(xml_clone(copy));
    // Tags come from the live record, not from the edit copy, so tags changed since the copy was
    // made are not overwritten by older ones.
    xml_free_children(tree.get(), "tags");
    xml_ptr tags;
    if (record->copy_subtree("tags", tags) && tags) xml_add_child(tree.get(), "tags", tags.release());
    // The file first: a record holding a tree its file does not would lose it at the restart.
    xml_ptr image(xml_clone(tree.get()));
    while (xml_value* dirty = xml_find_value(image.get(), "dirty")) xml_remove_value(image.get(), dirty);
    if (!config_write_object_file(image.get(), false, record_id)) why = cgi_not_written(what);
    else if (!record->attach_tree(tree.release(), true)) why = cgi_settings_refused(what);
    else state = JOB_COMPLETED;
  }
  // Runs after a failed save as well as a good one.
  if (site_pages_hooks().recycle_globalrecs) site_pages_hooks().recycle_globalrecs();
  nlohmann::json reply = json_job_status(state);
  if (state != JOB_COMPLETED) reply["error"] = why;
  return reply;
}

nlohmann::json discovery_records_action(kx6_viewstate_obj* session, const cgi_fields& query, const cgi_fields& body,
                                        int32_t& status, const char*& reason) {
  config_lock_guard guard("discovery records");
  guard.lock_write();
  nlohmann::json reply = records_locked(session, query, body, status, reason);
  guard.unlock();
  return reply;
}
