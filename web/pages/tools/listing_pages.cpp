#include "web/pages/tools/listing_pages.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "base/digest.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/networklist_obj.h"
#include "config/singletons.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "monitors/service_monitor.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/page_job.h"
#include "web/server/access_refusal.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

namespace {
constexpr const char* tools_listing_templates_names[] = {
    "v8_tools.servers.list",
    "v8_tools.event.servers.completed",
    "v8_tools.services.list",
};
}  // namespace
const tpl_name_table tools_listing_templates{tools_listing_templates_names};

namespace {

constexpr const char* servers_description = "refreshing the list of servers on the network";
// The time budget the instance listing gets, as the scan job gives it.
constexpr int32_t listing_budget = 300;

bool is(const std::string* v, const char* word) { return v && ::strcasecmp(v->c_str(), word) == 0; }

// A credential text is kept only as an optional "-" followed by decimal digits.
bool credential_text_valid(const std::string& t) {
  size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

// Under the lock: a credential other than the service's account must be one the user may use.
bool credential_usable(int64_t id, const kx6_user_obj* user) {
  if (id == 0) return true;
  const config_ref record = cfg_credentials().find(id);
  const auto* credential = dynamic_cast<const kx6_credential_obj*>(record.get());
  return credential && user && credential->usable_by(user->id());
}

void drop_once(xml_obj* vs) {
  xml_free_children(vs, "once");
}

// `name=value&` with the value URL-encoded (a redirect's query part).
std::string query_part(const char* name, const std::string& value) {
  MemQ q;
  q.append_str(name);
  q.append_str("=");
  memq_append_url_encoded(q, value);
  q.append_str("&");
  return q.to_string();
}

}  // namespace

std::string service_listing_key(std::string_view credential, std::string_view target) {
  std::string key;
  key.append(credential).append(";services;").append(target);
  for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return key;
}

int64_t service_listing_sponsor(std::string_view key) {
  return static_cast<int64_t>(crc32_compute(key.data(), key.size(), 0xFFFFFFFF));
}

xml_ptr service_listing_job(const std::string& target, int64_t credential_id) {
  xml_ptr device(xml_new());
  xml_obj* nv = xml_add_new_child(device.get(), "nv");
  xml_set_value(nv, "target", target.c_str());
  if (credential_id) xml_set_value_at_path(nv, "cred/monitoring", std::to_string(credential_id).c_str());
  xml_ptr out;
  mon_service_test_instance(device.get(), listing_budget, out);
  if (!out) out.reset(xml_new());
  const xml_obj* set = xml_find_child(out.get(), "set");
  const xml_item* first = set ? set->first : nullptr;
  while (first && !first->is_element()) first = first->next;
  if (first) {
    for (const char* name : {"errorcode", "errortext"})
      if (const char* v = xml_value_text(first->child, name)) xml_set_value(out.get(), name, v);
  }
  xml_set_value(out.get(), "target", target.c_str());
  return out;
}

bool cgi_tools_servers(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* event = cgi_field_find("event", query);
  const bool cancel = is(event, "cancel") || cgi_field_bool("cancel", query, false);
  const bool init = is(event, "init");
  const bool force = is(event, "new");
  const std::string* cred_field = cgi_field_find("cred", query);
  const std::string cred = cred_field && credential_text_valid(*cred_field) ? *cred_field : std::string();
  const int64_t cred_id = cred.empty() ? 0 : std::strtoll(cred.c_str(), nullptr, 10);

  bool changed = ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0;
  config_ref record;
  {
    config_lock_guard guard("tools servers");
    guard.lock_write();
    if (!user || !user->has_access("users", 8)) {
      const access_refusal refusal = access_refusal_admin_only(user, "users", "servers", "list the servers on the network");
      guard.unlock();
      return access_refuse(c, request, keep_alive, refusal);
    }
    xml_obj* vs = session->tree();
    cgi_apply_layout_fields(query, vs, changed);
    record = cfg_singleton_get(KX6_NETWORKLIST_TYPEID);
    auto* list = dynamic_cast<kx6_networklist_obj*>(record.get());
    if (!list) {
      guard.unlock();
      return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
    }
    if (!credential_usable(cred_id, user)) {
      const access_refusal refusal = access_refusal_credential(user, "servers", cred);
      guard.unlock();
      return access_refuse(c, request, keep_alive, refusal);
    }
    if (cancel) {
      session->end_event();
      guard.unlock();
      return cgi_send_tools_close(c, keep_alive);
    }
    const xml_obj* network = list->tree() ? xml_find_child(list->tree(), "network") : nullptr;
    // "init" lists again only when the stored listing found nothing (no container).
    bool listing = force || !network || (init && !xml_find_child(network, "container"));
    if (force) changed = true;
    if (listing && (force || session->get_event_sponsor() != list->id())) {
      const int64_t event_id = session->begin_event(list->id(), servers_description);
      list->add_entry(session->id(), event_id);
      if (!list->busy()) list->start_scan(static_cast<uint64_t>(cred_id));
    }
    drop_once(vs);
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
  }
  if (changed)
    return cgi_redirect_action(c, request, keep_alive, "tools", "servers",
                               cred.empty() ? nullptr : ("credid=" + cred).c_str());

  const char* status = nullptr;
  {
    config_lock_guard guard("tools servers page");
    guard.lock_read();
    if (session->get_event_sponsor() == record->id()) status = page_job_status_word(session);
    guard.unlock();
  }
  const cgi_page_vars vars{{"is.config", "true"}};
  if (status)
    return cgi_render_page(c, keep_alive, session, user, "Tools: Server Listing", "tools", "servers", vars,
                           "v8_tools.servers.list", false, {{".eventstatus", status}});
  // The stored listing, read under the render's lock.
  cgi_render_options options;
  options.no_xml = true;
  options.named_record = record.get();
  options.named_child = "network";
  const std::string text = cgi_render_text_with(session, user, "Tools: Server Listing", "tools", "servers", vars,
                                                "v8_tools.event.servers.completed", false, {}, options);
  MemQ body(4080);
  body.append(text);
  return http_send_html(c, body, keep_alive, "text/html", false, true, nullptr);
}

bool cgi_tools_services(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* target_field = cgi_field_find_either("target", query, body);
  const std::string* cred_field = cgi_field_find_either("cred", query, body);
  const std::string* xmldest = cgi_field_find_either("xmldest", query, body);
  const std::string* event = cgi_field_find("event", query);
  const bool cancel = is(event, "cancel") || cgi_field_bool("cancel", query, false);
  const bool force = is(event, "new");
  const std::string target = target_field ? *target_field : std::string();
  const std::string cred = cred_field && credential_text_valid(*cred_field) ? *cred_field : std::string();
  const int64_t cred_id = cred.empty() ? 0 : std::strtoll(cred.c_str(), nullptr, 10);

  bool changed = ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0;
  {
    config_lock_guard guard("tools services");
    guard.lock_write();
    if (!user || !user->has_access("users", 8) || !credential_usable(cred_id, user)) {
      const access_refusal refusal = user && user->has_access("users", 8)
                                         ? access_refusal_credential(user, "services", cred)
                                         : access_refusal_admin_only(user, "users", "services", "list the services of a server");
      guard.unlock();
      return access_refuse(c, request, keep_alive, refusal);
    }
    xml_obj* vs = session->tree();
    cgi_apply_layout_fields(query, vs, changed);
    if (cancel) {
      session->end_event();
      guard.unlock();
      return cgi_send_tools_close(c, keep_alive);
    }
    const std::string key = service_listing_key(cred, target);
    const bool keep = session->event_desc_is(key.c_str()) && !force && !target.empty();
    if (!keep) {
      session->end_event();
      if (target.empty()) {
        guard.unlock();
        return http_send_status_page(c, 200, "ok", keep_alive, nullptr, -1, false);
      }
      page_job_start(session, service_listing_sponsor(key), key.c_str(), "networkcontrol",
                     [target, cred_id] { return service_listing_job(target, cred_id); });
      changed = true;
    }
    drop_once(vs);
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
  }
  if (changed) {
    const std::string t = query_part("target", target);
    const std::string x = xmldest ? query_part("xmldest", *xmldest) : std::string();
    const std::string k = cred.empty() ? std::string() : query_part("cred", cred);
    return cgi_redirect_action(c, request, keep_alive, "tools", "services", t.c_str(),
                               xmldest ? x.c_str() : nullptr, cred.empty() ? nullptr : k.c_str());
  }

  const char* status = nullptr;
  {
    config_lock_guard guard("tools services page");
    guard.lock_read();
    status = page_job_status_word(session);
    guard.unlock();
  }
  cgi_page_vars vars{{"is.config", "true"}};
  if (xmldest) vars.emplace_back("xmldest", *xmldest);
  cgi_page_vars values{{".target", target}};
  if (!cred.empty()) values.emplace_back(".credid", cred);
  if (status) values.emplace_back(".eventstatus", status);
  return cgi_render_page(c, keep_alive, session, user, "Tools: Service Listing", "tools", "services", vars,
                         "v8_tools.services.list", false, values);
}
