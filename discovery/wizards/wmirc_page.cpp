#include "discovery/wizards/wmirc_page.h"

#include <strings.h>

#include <string>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/wizards/gwmiwiz.h"
#include "discovery/wizards/sqlwiz.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/page_job.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

namespace {

constexpr const char* kDescription = "refreshing the list of wmi resources";

bool same(const std::string* a, const char* b) { return a && strcasecmp(a->c_str(), b) == 0; }
std::string text_of(const std::string* f) { return f ? *f : std::string(); }

bool usable(int64_t id, int64_t user_id) {
  const config_ref record = cfg_credentials().find(id);
  const auto* credential = dynamic_cast<const kx6_credential_obj*>(record.get());
  return credential && credential->usable_by(user_id);
}

}  // namespace

void wmirc_list_resources(const wmirc_job& job, xml_obj* tree) {
  sqlwiz_credential holder;
  xml_ptr errors;
  // A credential that cannot be opened lists nothing rather than listing as the service.
  if (job.credential_id != 0 && !gwmiwiz_apply_credential(holder, job.credential_id, errors)) return;
  cred_access* login = holder.login();
  const char* server = job.server.c_str();
  if (job.kind == 0) gwmiwiz_get_namespaces(server, tree, login);
  else if (job.kind == 1) gwmiwiz_get_classes(server, job.name_space.c_str(), tree, login);
  else gwmiwiz_get_properties(server, job.name_space.c_str(), job.class_name.c_str(), tree, login);
}

bool cgi_monitors_wmirc(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* area = cgi_field_find("area", query);
  if (!area) return http_send_status_page(c, 403, "Access Forbidden", keep_alive, nullptr, -1, false);
  wmirc_job job;
  job.server = text_of(cgi_field_find("server", query));
  job.name_space = text_of(cgi_field_find("dns", query));
  job.class_name = text_of(cgi_field_find("dclass", query));
  job.property = text_of(cgi_field_find("dprop", query));
  job.credential_id = cgi_field_int64("credid", query, 0);
  const bool sel_ns = cgi_field_bool("sel_ns", query, false), sel_class = cgi_field_bool("sel_class", query, false);
  job.kind = cgi_field_bool("sel_prop", query, false) ? 2 : sel_class ? 1 : sel_ns ? 0 : 2;
  const std::string* event = cgi_field_find("event", query);
  const bool fresh = same(event, "new");
  const bool init = same(event, "init");
  const bool cancel = same(event, "cancel") || cgi_field_bool("cancel", query, false);
  bool changed = fresh;
  if (strcasecmp(xml_get_text(request, "verb", ""), "post") == 0) changed = true;

  config_lock_guard guard("wmirc");
  guard.lock_write();
  if (!user || !user->has_access(area->c_str(), 2)) {
    guard.unlock();
    return http_send_status_page(c, 401, "Access Denied", keep_alive, nullptr, -1, false);
  }
  if (cancel) {
    session->end_event();
    guard.unlock();
    return cgi_send_tools_close(c, keep_alive);
  }
  wmirc_obj* record = wmirc_obj::instance();
  const xml_obj* listing = xml_find_child(record->tree(), "wmirc");
  bool list = fresh || !listing || (init && !xml_find_child(listing, "entry"));
  if (!fresh && xml_find_child(session->tree(), "event") && session->get_event_sponsor() == record->id())
    list = false;  // this session already waits for the running listing
  if (list) {
    if (job.credential_id != 0 && !usable(job.credential_id, user->id())) job.credential_id = 0;
    session->end_event();
    const int64_t event_id = session->begin_event(record->id(), kDescription);
    record->add_waiter(session->id(), event_id);
    if (!record->running()) record->start(job);
  }
  const bool waiting = xml_find_child(session->tree(), "event") != nullptr;
  const char* status = page_job_status_word(session);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "monitors", "wmirc");

  // The record's tree rather than its listing element: a worker may replace the element before the
  // render's read lock is taken, never the tree.
  cgi_render_options options;
  if (!waiting) options.xml_tree = record->tree();
  cgi_page_vars values;
  if (waiting) values.push_back({".eventstatus", status ? status : "inprogress"});
  MemQ out;
  out.append(cgi_render_text_with(session, user, "Tools : WMI Resources", area->c_str(), "wmirc", {},
                                  waiting ? "v8_tools.gwmi.list" : "v8_tools.event.gwmi.completed", false, values,
                                  options)
                 .c_str());
  return http_send_html(c, out, keep_alive, nullptr, false, true, nullptr);
}
