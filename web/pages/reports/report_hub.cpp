#include "web/pages/reports/report_hub.h"

#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/rptsrvinfo_obj.h"
#include "config/singletons.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/reports/rtemplate_pages.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"
#include "web/server/access_refusal.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* report_hub_templates_names[] = {
    "si_config.reports",
    "v8_rtemplates.list.sub.pals",
};
}  // namespace
const tpl_name_table report_hub_templates{report_hub_templates_names};

namespace {

std::string query_part(const char* name, const std::string& value) {
  MemQ q;
  q.append_str(name);
  q.append_str("=");
  memq_append_url_encoded(q, value);
  q.append_str("&");
  return q.to_string();
}

bool send_text(wsTcp& c, bool keep_alive, const std::string& text) {
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

}  // namespace

bool cgi_recent_manage(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  {
    config_lock_guard check("recent manage");
    check.lock_read();
    const bool allowed = user && (user->has_access("recent", USER_RIGHT_LIST) ||
                                  user->has_access("rtemplates", USER_RIGHT_LIST));
    const access_refusal refusal = allowed ? access_refusal{} : access_refusal_of(user, "recent", "manage", USER_RIGHT_LIST);
    check.unlock();
    if (!allowed) return access_refuse(c, request, keep_alive, refusal);
  }
  const std::string* id = cgi_field_find("id", query);
  const std::string* showall = cgi_field_find("showall", query);
  config_lock_guard guard("recent manage");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  bool changed = cgi_viewstate_update(request, query, body, vs, true);
  if (cgi_field_bool("save", query, false) && user && !user->is_guest()) {
    cgi_ui_save(user, vs);
    changed = true;
  }
  if (session) session->end_event();
  if (vs) xml_set_value(xml_make_path(vs, "wiz/rtempl"), "ord", "0");
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed)
    return cgi_redirect_action(c, request, keep_alive, "recent", "manage", id ? query_part("id", *id).c_str() : nullptr);
  cgi_page_vars vars{{"hhint", "rpts10"}, {"showall", showall && !showall->empty() ? *showall : "false"}};
  if (id) vars.emplace_back("id", *id);
  cgi_render_options options;
  options.fill_lists = rtemplate_fill_visible;
  options.fill_arg = user;
  return send_text(c, keep_alive,
                   cgi_render_text_with(session, user, "Reports", "recent", "manage", vars, "si_config.reports", false,
                                        {}, options));
}

bool cgi_recent_pals(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* selected = cgi_field_find("selected", query);
  if (!selected) selected = cgi_field_find("selected", body);
  config_lock_guard guard("recent pals");
  guard.lock_write();
  const bool changed = cgi_viewstate_update(request, query, body, session ? session->tree() : nullptr, true);
  if (!changed) cgi_pending_to_once(session ? session->tree() : nullptr);
  guard.unlock();
  if (changed)
    return cgi_redirect_action(c, request, keep_alive, "recent", "pals",
                               selected ? query_part("selected", *selected).c_str() : nullptr);
  // A copy of the palettes: a "cinfo.1" merged while the page renders replaces the record's.
  config_ref info = cfg_singleton_get(KX8_RPTSRVINFO_TYPEID);
  xml_ptr pals;
  guard.lock_read();
  if (info && info->tree())
    if (const xml_obj* p = xml_find_child(info->tree(), "pals")) pals.reset(xml_clone(p));
  guard.unlock();
  if (!pals) pals.reset(xml_new());
  cgi_page_vars vars{{"hhint", "rtem0"}};
  if (selected) vars.emplace_back("selected", *selected);
  cgi_render_options options;
  options.record = info.get();
  options.named_tree = pals.get();
  options.named_prefix = ".qxml.";
  return send_text(c, keep_alive,
                   cgi_render_text_with(session, user, "Report Palettes List", "recent", "pals", vars,
                                        "v8_rtemplates.list.sub.pals", false, {}, options));
}
