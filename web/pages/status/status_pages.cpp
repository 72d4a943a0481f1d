#include "web/pages/status/status_pages.h"

#include <strings.h>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/config_obj.h"
#include "config/group_obj.h"
#include "config/store_load.h"
#include "config/tpl_list_store.h"
#include "config/viewstate_obj.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/login/login_session.h"
#include "web/pages/status/status_data.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_list_provider.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_system_provider.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* status_pages_templates_names[] = {
    "v8_status.status",
    "login.redir",
};
}  // namespace
const tpl_name_table status_pages_templates{status_pages_templates_names};

namespace {

constexpr const char* viewpref_path = "ui/reports/viewpref";

const std::string* query_field(const char* name, const cgi_fields& f) {
  for (const auto& [n, v] : f)
    if (::strcasecmp(n.c_str(), name) == 0) return &v;
  return nullptr;
}

bool is_noc(const char* v) { return v && ::strcasecmp(v, "noc") == 0; }

// The ids of the monitors the page's summary counts, as an id list of the data request: empty for
// every monitor of the store, "0" (which names nothing) when a container answers for none; an id
// that names no container (a monitor, the session's own search) stands for itself. Under the read
// lock.
std::string counted_monitors(int64_t id) {
  config_ref found = cfg_containers().find(id);
  kx6_group_obj* container = config_as_group(found.get());
  if (!container) return std::to_string(id);
  if (status_counts_every_monitor(container)) return {};
  std::string out;
  for (int64_t m : status_member_monitor_ids(container)) {
    if (!out.empty()) out.push_back(',');
    out += std::to_string(m);
  }
  return out.empty() ? "0" : out;
}

}  // namespace

bool stats_id_field(const cgi_fields& query, std::string& id) {
  const std::string* v = query_field("id", query);
  if (!v) return false;
  const size_t digits = !v->empty() && (*v)[0] == '-' ? 1 : 0;
  if (v->size() <= digits || v->find_first_not_of("0123456789", digits) != std::string::npos) return false;
  id = *v;
  return true;
}

std::string stats_status_mode(bool has_id, const std::string& action, const char* viewpref, bool& store) {
  store = false;
  if (!has_id) return "groups";
  if (::strcasecmp(action.c_str(), "detail") == 0 || ::strcasecmp(action.c_str(), "noc") == 0) {
    store = true;
    return ::strcasecmp(action.c_str(), "noc") == 0 ? "noc" : "detail";
  }
  return is_noc(viewpref) ? "noc" : "detail";
}

bool stats_status_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* action = query_field("action", query);
  std::string id;
  const bool has_id = stats_id_field(query, id);
  const std::string* page = query_field("page", query);
  const bool cancel = cgi_field_bool("cancel", query, false);
  int64_t object_id = 0;
  if (has_id && !config_read_decimal_id(id.c_str(), object_id)) object_id = 0;
  bool changed;
  std::string mode;
  {
    config_lock_guard guard("stats status");
    guard.lock_write();
    xml_obj* vs = session->tree();
    changed = cgi_viewstate_update(request, query, body, vs, true);
    if (!changed) cgi_pending_to_once(vs);
    bool store = false;
    mode = stats_status_mode(has_id, action ? *action : "", xml_get_text(vs, viewpref_path, nullptr), store);
    if (store) xml_set_value_at_path(vs, viewpref_path, mode.c_str());
    if (object_id) crumbs_update(vs, object_id);
    guard.unlock();
  }
  if (changed) {
    if (cancel)
      return has_id ? cgi_redirect_stats_action(c, request, keep_alive, "stats", "groups")
                    : cgi_redirect_action(c, request, keep_alive, "self", "status");
    const std::string q = "id=" + id;
    return cgi_redirect_stats_action(c, request, keep_alive, "stats", mode.c_str(), has_id ? q.c_str() : nullptr);
  }
  cgi_page_vars vars{{"hhint", "self0"}, {"mode", mode}};
  if (has_id) vars.emplace_back("id", id);
  if (mode == "noc") vars.emplace_back("nocview", "true");
  if (page) vars.emplace_back("page", *page);
  {
    // The trail as the page's script reads it: the shown object's; the groups overview and an id
    // that names nothing have none.
    config_lock_guard guard("stats crumbs");
    guard.lock_read();
    MemQ crumbs(512);
    if (has_id && (cfg_monitors().contains(object_id) || cfg_containers().contains(object_id)))
      crumbs_write_js(session->tree(), user, crumbs);
    else
      crumbs.append_str("[]");
    const std::string counted = has_id ? counted_monitors(object_id) : std::string();
    guard.unlock();
    vars.emplace_back("crumbs", crumbs.to_string());
    vars.emplace_back("countq", counted);
  }
  return cgi_render_page(c, keep_alive, session, user, "Monitoring Status", "stats", mode.c_str(), vars,
                         "v8_status.status", false);
}

bool cgi_self_status(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj*) {
  std::string id;
  const bool has_id = stats_id_field(query, id);
  bool noc;
  {
    config_lock_guard guard("self status");
    guard.lock_write();
    xml_obj* vs = session->tree();
    cgi_viewstate_update(request, query, body, vs, true);
    noc = is_noc(xml_get_text(vs, viewpref_path, nullptr));
    guard.unlock();
  }
  if (!has_id) return cgi_redirect_stats_action(c, request, keep_alive, "stats", "groups");
  const std::string q = "id=" + id;
  return cgi_redirect_stats_action(c, request, keep_alive, "stats", noc ? "noc" : "detail", q.c_str());
}

bool self_welcome_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  {
    config_lock_guard guard("welcome");
    guard.lock_write();
    xml_obj* vs = session->tree();
    if (!cgi_viewstate_update(request, query, body, vs, true)) cgi_pending_to_once(vs);
    guard.unlock();
  }
  const tpl_table_entry fixed[] = {
      {".uristem", "/cfg/cgi?"}, {".area", "self"}, {".action", "firstpage"}, {".id", ""}, {nullptr, nullptr}};
  std::string text;
  {
    config_lock_guard guard("welcome page");
    guard.lock_read();
    tpl_list_store lists;
    tpl_context ctx;
    ctx.add_provider(tpl_list_provider, &lists);
    ctx.add_provider(tpl_object_provider, static_cast<config_obj*>(session));
    ctx.add_provider(tpl_system_provider, user);
    ctx.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(fixed));
    text = login_render(ctx, "login.redir");
    guard.unlock();
  }
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}
