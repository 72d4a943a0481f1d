#include "web/pages/dashboard/dashboard_view.h"

#include <string>

#include "base/memq.h"
#include "config/config_lock.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* dashboard_view_templates_names[] = {"si_config.home"};
}  // namespace
const tpl_name_table dashboard_view_templates{dashboard_view_templates_names};

bool dashboard_view_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false);
  const std::string* id = cgi_field_find("id", query);
  bool changed = false;
  if (session) {
    config_store_hold hold("dashboard view", true);
    xml_obj* vs = session->tree();
    changed = cgi_viewstate_update(request, query, body, vs, true);
    if (save && user && !user->is_guest()) {
      cgi_ui_save(user, vs);
      changed = true;
    } else {
      if (!changed) cgi_pending_to_once(vs);
      hold.release_sessions_only();  // the session's view state alone
    }
  }
  if (changed) {
    std::string q;
    if (id) {
      MemQ encoded(256);
      memq_append_url_encoded(encoded, std::string_view(*id));
      q = "id=" + encoded.to_string();
    }
    return cgi_redirect_action(c, request, keep_alive, "dashboard", "view", id ? q.c_str() : nullptr);
  }
  cgi_page_vars vars{{"hhint", "dash0"}};
  if (id) vars.emplace_back("id", *id);
  // The object in view, so the page asks for its dashboard.
  if (const std::string* tid = cgi_field_find("tid", query)) vars.emplace_back("tid", *tid);
  return cgi_render_page(c, keep_alive, session, user, "Dashboard Viewer", "dashboard", "view", vars, "si_config.home");
}
