#include "web/pages/self/self_pages.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "base/product_version.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/hierarchy_link.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* self_pages_templates_names[] = {
    "v8_tasks.frameroot",
    "v8_tasks.sidemenu.cfg",
    "v8_my.subpage",
    "v8.page.about",
    "v8.page.contact",
    "v8.page.performance_warning",
    "si_config.main",
    "v8.page.yarvel",
};
}  // namespace
const tpl_name_table self_pages_templates{self_pages_templates_names};

namespace {

const std::string* query_field(const char* name, const cgi_fields& f) {
  for (const auto& [n, v] : f)
    if (::strcasecmp(n.c_str(), name) == 0) return &v;
  return nullptr;
}

// A value for a redirect target's query: every byte but the unreserved ones %-encoded, so nothing
// a browser or the session supplied can end the Location field or add to it.
std::string url_part(const std::string& v) {
  MemQ q(256);
  memq_append_url_encoded(q, std::string_view(v));
  return q.to_string();
}

bool all_digits(const std::string& v) { return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos; }

bool local_location(const std::string& v) {
  return v.size() >= 2 && v[0] == '/' && v[1] != '/' && v[1] != '\\' &&
         v.find_first_of("\r\n") == std::string::npos;
}

bool is_guest(const kx6_user_obj* user) { return user && user->is_guest(); }

enum class info_kind { plain, config };

// The information pages: about, contact, performance_warning (save or apply store the preferences),
// config and yarvel (save only, not for guests, and the layout fields).
bool info_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
               kx6_viewstate_obj* session, kx6_user_obj* user, info_kind kind, const char* verb, const char* title,
               const char* part, const cgi_page_vars& extra_vars) {
  const bool save = cgi_field_bool("save", query, false);
  const bool apply = kind == info_kind::plain && cgi_field_bool("apply", query, false);
  const std::string* id = kind == info_kind::config ? query_field("id", query) : nullptr;
  bool changed;
  {
    config_lock_guard guard(verb);
    guard.lock_write();
    xml_obj* vs = session->tree();
    changed = cgi_viewstate_update(request, query, body, vs, kind == info_kind::config);
    const bool store = kind == info_kind::plain ? save || apply : save && !is_guest(user);
    if (store) {
      cgi_ui_save(user, vs);
      changed = true;
    }
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
  }
  if (changed) {
    const std::string q = id ? "id=" + url_part(*id) : std::string();
    return cgi_redirect_action(c, request, keep_alive, "self", kind == info_kind::config ? "config" : verb,
                               id ? q.c_str() : nullptr);
  }
  cgi_page_vars vars = extra_vars;
  if (id) vars.emplace_back("id", *id);
  return cgi_render_page(c, keep_alive, session, user, title, "self", kind == info_kind::config ? "config" : verb, vars,
                         part);
}

bool is_one_of(const std::string& v, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (::strcasecmp(v.c_str(), n) == 0) return true;
  return false;
}

}  // namespace

firstpage_target firstpage_choose(const firstpage_facts& f) {
  const std::string& s = f.startpage;
  if (f.list_users && f.upgrade_pending) return {false, "device", "v9upgrade", ""};
  if (f.list_users && f.startwizard) return {false, "device", "device", "type=initialPage"};
  if (is_one_of(s, {"config"})) return {false, "self", "config", ""};
  if (is_one_of(s, {"whiteboard", "notes"}) && f.list_notes) return {false, "notes", "list", ""};
  if (is_one_of(s, {"serverstatus", "home", "dashboard"}) && f.list_stats) return {false, "dashboard", "view", ""};
  if (is_one_of(s, {"devices", "monitorlist"}) && f.list_monitors) return {false, "devices", "manage", ""};
  if (is_one_of(s, {"reports"}) && f.list_recent) return {false, "recent", "manage", ""};
  if (s.size() >= 7 && ::strncasecmp(s.c_str(), "custom;", 7) == 0) {
    std::string part[3];
    size_t at = 7;
    for (int i = 0; i < 3 && at <= s.size(); ++i) {
      const size_t end = std::min(s.find(';', at), s.size());
      part[i] = s.substr(at, std::min<size_t>(end - at, 62));
      at = end + 1;
    }
    const std::string& a = part[0];
    const std::string& b = part[1];
    const std::string id = part[2].empty() ? "" : "id=" + url_part(part[2]);
    if (is_one_of(a, {"self"}) && f.list_stats && is_one_of(b, {"status"})) return {false, "self", "status", id};
    if (is_one_of(a, {"self"}) && !f.list_stats && f.list_recent && is_one_of(b, {"reports"}))
      return {false, "recent", "manage", ""};
    if (is_one_of(a, {"stats"}) && f.list_stats) {
      if (is_one_of(b, {"groups"})) return {true, "stats", "groups", ""};
      if (is_one_of(b, {"noc"})) return {true, "stats", "noc", id};
      if (is_one_of(b, {"detail"})) return {true, "stats", "detail", id};
    }
  }
  if (f.list_stats) return {false, "dashboard", "view", ""};
  if (f.list_recent) return {false, "recent", "manage", ""};
  return {false, "self", "edit", ""};
}

bool cgi_self_frame(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user) {
  // Only a path of this server may become the frame's page: "javascript:" or another site's address
  // would run in the interface's origin or take the user away from it.
  const std::string* loc = query_field("loc", query);
  if (loc && !local_location(*loc)) loc = nullptr;
  bool changed;
  {
    config_lock_guard guard("frame");
    guard.lock_write();
    xml_obj* vs = session->tree();
    changed = cgi_viewstate_update(request, query, body, vs, true);
    xml_set_value_at_path(vs, "ui2/docked", "true");
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
  }
  if (changed) return cgi_redirect_action(c, request, keep_alive, "self", "frame");
  cgi_page_vars vars;
  if (loc) vars.emplace_back("loc", *loc);
  return cgi_render_page(c, keep_alive, session, user, "Tabbed Interface", "self", "frame", vars,
                         "v8_tasks.frameroot");
}

bool cgi_self_sidemenu(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* item = query_field("item", query);
  const bool stats = item && ::strcasecmp(item->c_str(), "stats") == 0;
  // The menu alone, without the page around it: the error pages put it around their message.
  return cgi_render_page(c, keep_alive, session, user, "Tabbed Menu", "self", "sidemenu",
                         {{".item", stats ? "stats" : "cfg"}}, "v8_tasks.sidemenu.cfg", false);
}

bool cgi_self_subpage(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false);
  const bool skipforward = cgi_field_bool("skipforward", query, false);
  const std::string* page_field = query_field("page", query);
  const bool has_page = page_field && all_digits(*page_field);
  const std::string* id = query_field("id", query);
  bool changed;
  {
    config_lock_guard guard("subpage");
    guard.lock_write();
    xml_obj* vs = session->tree();
    changed = cgi_viewstate_update(request, query, body, vs, true);
    if (save) {
      cgi_ui_save(user, vs);
      changed = true;
    } else if (!changed) {
      cgi_pending_to_once(vs);
    }
    guard.unlock();
  }
  if (changed && !skipforward) {
    const std::string p = has_page ? "page=" + *page_field + "&" : std::string();
    const std::string i = id ? "id=" + url_part(*id) + "&" : std::string();
    return cgi_redirect_action(c, request, keep_alive, "self", "subpage", p.c_str(), i.c_str());
  }
  cgi_page_vars vars{{"page", has_page ? std::to_string(std::strtoull(page_field->c_str(), nullptr, 10)) : "0"},
                     {"hhint", "self6"}};
  if (id) vars.emplace_back("id", *id);
  return cgi_render_page(c, keep_alive, session, user, "", "self", "subpage", vars, "v8_my.subpage");
}

bool cgi_self_firstpage(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool tabbed = cgi_field_bool("tabbed", query, false);
  bool changed;
  {
    config_lock_guard guard("firstpage");
    guard.lock_write_sessions();
    xml_obj* vs = session->tree();
    changed = cgi_viewstate_update(request, query, body, vs, true);
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock_sessions_only();  // the session's view state alone
  }
  if (changed) return cgi_redirect_action(c, request, keep_alive, "self", "firstpage", tabbed ? "tabbed=true&" : nullptr);

  firstpage_facts f;
  {
    config_lock_guard guard("firstpage");
    guard.lock_read();
    f.startpage = xml_get_text(session->tree(), "ui/startpage", "");
    if (user) {
      f.list_stats = user->has_access("stats", USER_RIGHT_LIST);
      f.list_monitors = user->has_access("monitors", USER_RIGHT_LIST);
      f.list_notes = user->has_access("notes", USER_RIGHT_LIST);
      f.list_recent = user->has_access("recent", USER_RIGHT_LIST);
      f.list_users = user->has_access("users", USER_RIGHT_LIST);
    }
    if (f.list_users) {
      config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
      sz_ptr wizard;
      f.startwizard = !site || !site->get_property(".site.startwizard", wizard) || !wizard ||
                      ::strcasecmp(wizard.get(), "true") == 0;
      f.upgrade_pending = !config_unparented_monitors().empty() || !config_unparented_containers().empty();
    }
    guard.unlock();
  }
  const firstpage_target t = firstpage_choose(f);
  const char* extra = t.extra.empty() ? nullptr : t.extra.c_str();
  if (t.stats_path) return cgi_redirect_stats_action(c, request, keep_alive, t.area.c_str(), t.action.c_str(), extra);
  return cgi_redirect_action(c, request, keep_alive, t.area.c_str(), t.action.c_str(), extra);
}

bool cgi_self_to_config(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields&,
                        kx6_viewstate_obj*, kx6_user_obj*) {
  return cgi_redirect_action(c, request, keep_alive, "self", "config");
}

bool cgi_self_about(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user) {
  return info_page(c, request, keep_alive, query, body, session, user, info_kind::plain, "about", "About",
                   "v8.page.about", {{"version", kx_product_version}});
}

bool cgi_self_contact(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  return info_page(c, request, keep_alive, query, body, session, user, info_kind::plain, "contact", "Contact Us",
                   "v8.page.contact", {});
}

bool cgi_self_performance_warning(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                                  const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  return info_page(c, request, keep_alive, query, body, session, user, info_kind::plain, "performance_warning",
                   "Warning", "v8.page.performance_warning", {});
}

bool cgi_self_config(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  return info_page(c, request, keep_alive, query, body, session, user, info_kind::config, "config", "Configuration",
                   "si_config.main", {{"hhint", "site10"}});
}

bool cgi_self_yarvel(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  return info_page(c, request, keep_alive, query, body, session, user, info_kind::config, "yarvel", "Configuration",
                   "v8.page.yarvel", {{"hhint", "site10"}, {"is.yarvel", "true"}});
}
