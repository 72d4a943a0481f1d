#include "web/pages/site/site_export.h"

#include <strings.h>

#include <ctime>
#include <string>

#include "base/local_time.h"
#include "base/socket.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/profile_obj.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/file.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/tpl_tables.h"
#include "web/server/access_refusal.h"

namespace {
constexpr const char* site_export_templates_names[] = {"v8_site.export"};
}  // namespace
const tpl_name_table site_export_templates{site_export_templates_names};

namespace {

constexpr uint32_t flush_at = 4096;

// A record's clean copy taken under the read lock.
xml_ptr clean_copy(config_obj* record) {
  config_lock_guard guard("site export");
  guard.lock_read();
  xml_ptr copy = record->copy_for_save();
  guard.unlock();
  return copy;
}

config_obj_array snapshot(const config_obj_collection& registry) {
  config_lock_guard guard("site export");
  guard.lock_read();
  config_obj_array all = registry.get_all();
  guard.unlock();
  return all;
}

// A profile's copy with its actions below "alerts" (none when it has no actions).
xml_ptr profile_copy(config_obj* record) {
  xml_ptr copy = clean_copy(record);
  auto* profile = dynamic_cast<kx6_profile_obj*>(record);
  if (!copy || !profile) return copy;
  config_obj_array members = snapshot(profile->alerts);
  bool any = false;
  for (config_obj* m : members) any = any || m;
  if (!any) return copy;
  xml_obj* alerts = xml_add_new_child(copy.get(), "alerts");
  for (config_obj* m : members)
    if (m)
      if (xml_ptr action = clean_copy(m)) xml_add_child(alerts, "alert", action.release());
  return copy;
}

// The kinds ticked on the export form, as it posts them ("pending/export_monitors" ...).
site_export_options posted_options(const cgi_fields& body) {
  xml_ptr posted(xml_new());
  for (const char* name : {"export_monitors", "export_groups", "export_profiles", "export_maints", "export_reports"})
    if (const std::string* v = cgi_field_find((std::string("pending/") + name).c_str(), body))
      xml_set_value(posted.get(), name, v->c_str());
  return site_export_options_of(posted.get());
}

bool any_kind(const site_export_options& o) { return o.monitors || o.groups || o.profiles || o.maints || o.reports; }

// The download's name: the instance's moment, so that exports of one day sort by time, in the
// zone the pages show it in.
std::string download_name() { return local_time_text(std::time(nullptr), "kestrix-export-%Y%m%d-%H%M%S.xml"); }

bool send_queued(MemQ& out, void* arg) {
  auto& c = *static_cast<wsTcp*>(arg);
  if (out.count() < flush_at) return true;
  return c.Send(-1) >= 0 && c.send_queue.empty();
}

bool stream_export(wsTcp& c, const site_export_options& options, const char* attachment) {
  const http_streamed_reply streamed(c);
  std::string head = site_text_stream_head();
  if (attachment) head.insert(head.size() - 2, std::string("Content-Disposition: attachment; filename=\"") + attachment + "\"\r\n");
  c.send_queue.append(head);
  if (c.Send(-1) < 0) return false;
  c.send_queue.append("<export>\r\n");
  if (!site_export_records(options, c.send_queue, send_queued, &c)) return false;
  c.send_queue.append("</export>\r\n");
  c.Send(-1);
  return false;
}

}  // namespace

bool site_option_set(const xml_obj* node, const char* name) {
  const char* v = xml_value_text(node, name);
  return v && (::strcasecmp(v, "true") == 0 || v[0] == '1');
}

site_export_options site_export_options_of(const xml_obj* once) {
  site_export_options o;
  o.monitors = site_option_set(once, "export_monitors");
  o.groups = site_option_set(once, "export_groups");
  o.profiles = site_option_set(once, "export_profiles");
  o.maints = site_option_set(once, "export_maints");
  o.reports = site_option_set(once, "export_reports");
  return o;
}

bool site_export_records(const site_export_options& options, MemQ& out, bool (*flush)(MemQ& out, void* arg),
                         void* arg) {
  struct kind {
    bool wanted;
    config_obj_collection& registry;
    const char* element;
  };
  const kind kinds[] = {
      {options.monitors, cfg_monitors(), "monitor"},   {options.groups, cfg_containers(), "group"},
      {options.maints, cfg_maints(), "maintenance"},   {options.reports, cfg_reports(), "report"},
      {options.reports, cfg_rtemplates(), "rtemplate"}, {options.profiles, cfg_profiles(), "profile"},
  };
  // Every snapshot is taken first, as one view of the store.
  config_obj_array snapshots[std::size(kinds)];
  for (size_t k = 0; k < std::size(kinds); ++k)
    if (kinds[k].wanted) snapshots[k] = snapshot(kinds[k].registry);
  for (size_t k = 0; k < std::size(kinds); ++k) {
    const bool profiles = &kinds[k].registry == &cfg_profiles();
    for (config_obj* record : snapshots[k]) {
      if (!record) continue;
      xml_ptr copy = profiles ? profile_copy(record) : clean_copy(record);
      if (!copy) continue;
      xml_write(out, copy.get(), kinds[k].element, true, 0);
      copy.reset();
      if (!flush(out, arg)) return false;
    }
  }
  return true;
}

std::string site_text_stream_head() {
  return std::string("HTTP/1.0 200 OK\r\nServer: ") + http_server_name +
         "\r\nConnection: close\r\nCache-Control: no-cache\r\nContent-Type: text/plain\r\n"
         "X-Content-Type-Options: nosniff\r\nDate: " +
         http_format_date(platform::filetime_now()) + "\r\n\r\n";
}

bool cgi_site_export(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool cancel = cgi_field_bool("cancel", query, false);
  const std::string* cmd = cgi_field_find("cmd", query);
  const bool view = cmd && *cmd == "view";

  config_lock_guard guard("site export");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!vs || !user || !user->has_access("users", 1)) {
    const access_refusal refusal = access_refusal_of(user, "users", "export", USER_RIGHT_VIEW);
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal);
  }
  // The form's Export posts its ticks with cmd=view: the document comes back at once as a file, or
  // the page says that nothing was chosen. The session keeps nothing of it.
  if (view && ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0) {
    const site_export_options chosen = posted_options(body);
    guard.unlock();
    if (any_kind(chosen)) return stream_export(c, chosen, download_name().c_str());
    return cgi_render_page(c, keep_alive, session, user, "Configuration Export", "site", "export",
                           {{"hhint", "site2"}, {"is.config", "true"}, {"nochoice", "true"}}, "v8_site.export");
  }
  const site_export_options options = site_export_options_of(xml_find_child(vs, "once"));
  const bool changed = cgi_viewstate_update(request, query, body, vs, true);
  if (cancel) {
    session->end_event();
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "site", "edit");
  }
  if (changed) {
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "site", "export");
  }
  cgi_pending_to_once(vs);
  guard.unlock();
  if (!view)
    return cgi_render_page(c, keep_alive, session, user, "Configuration Export", "site", "export",
                           {{"hhint", "site2"}, {"is.config", "true"}}, "v8_site.export");

  return stream_export(c, options, nullptr);
}
