#include "web/pages/self/self_sessions.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/log_line.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/runtime_event_switches.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/file.h"
#include "web/pages/users/account_forms.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/access_refusal.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/remember_cookies.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* self_sessions_templates_names[] = {
    "v8_my.dashboard.sessions",
    "v8_my.dashboard.signout",
    "login.logout",
};
}  // namespace
const tpl_name_table self_sessions_templates{self_sessions_templates_names};

namespace {

bool is_on(const std::string* v) { return v && ::strcasecmp(v->c_str(), "on") == 0; }

// A component may become an element name of the user's file.
bool name_ok(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char ch : n)
    if (ch <= 0x20 || ch == 0x7F || std::strchr("<>&\"'", ch)) return false;
  return true;
}

// "a/b" as a tree path whose every component is a usable name; "" otherwise.
std::string item_path(const std::string& item) {
  std::string_view rest(item);
  if (rest.empty()) return {};
  for (;;) {
    const size_t slash = rest.find('/');
    if (!name_ok(rest.substr(0, slash))) return {};
    if (slash == std::string_view::npos) return item;
    rest.remove_prefix(slash + 1);
  }
}

// A category or tab name: leading blanks and tabs skipped, cut before the first character that
// cannot stand in it, at most 62 characters.
std::string group_name(const std::string& v) {
  size_t at = v.find_first_not_of(" \t");
  if (at == std::string::npos) return {};
  std::string n = v.substr(at);
  n = n.substr(0, std::min(n.find_first_of(" /\\<>&\"'"), n.size()));
  if (n.size() > 62) n.resize(62);
  return name_ok(n) ? n : std::string();
}

// The deviation of one item from its default: set when it differs, removed when it equals it.
void set_deviation(xml_obj* group, const std::string& path, bool on, bool default_on) {
  if (on == default_on) xml_remove_values_at_path(group, path.c_str());
  else xml_set_value_at_path(group, path.c_str(), on ? "on" : "off");
}

const std::string* either(const char* name, const cgi_fields& query, const cgi_fields& body) {
  return cgi_field_find_either(name, query, body);
}

bool either_bool(const char* name, const cgi_fields& query, const cgi_fields& body) {
  if (cgi_field_find(name, query)) return cgi_field_bool(name, query, false);
  return cgi_field_bool(name, body, false);
}

}  // namespace

std::string uichange_apply(const cgi_fields& query, xml_obj* vs) {
  const std::string* ihelp = cgi_field_find("ihelp", query);
  const std::string* iexpand = cgi_field_find("iexpand", query);
  const std::string* slpage = cgi_field_find("slpage", query);
  const std::string* item = cgi_field_find("item", query);
  const std::string* cat = cgi_field_find("cat", query);
  const std::string* tab = cgi_field_find("tab", query);
  xml_obj* ui = xml_find_child(vs, "ui");
  if (!ui) ui = xml_add_new_child(vs, "ui");
  auto group = [&](const char* name) {
    xml_obj* g = xml_find_child(ui, name);
    return g ? g : xml_add_new_child(ui, name);
  };
  if (ihelp && item) {
    const bool on = is_on(ihelp);
    xml_obj* g = group("ihelp");
    const bool default_on = ::strcasecmp(xml_get_text(g, "default", ""), "on") == 0;
    const std::string path = item_path(*item);
    if (!path.empty()) set_deviation(g, path, on, default_on);
    return on ? "v8\\button_help_greyedout.png" : "v8\\button_help.png";
  }
  if (iexpand && item) {
    const bool on = is_on(iexpand);
    xml_obj* g = group("iexpand");
    const bool default_on = ::strcasecmp(xml_get_text(g, "default", ""), "off") != 0;
    const std::string path = item_path(*item);
    if (!path.empty()) set_deviation(g, path, on, default_on);
    const char* kind = cgi_field_bool("small", query, false) ? "small_" : cgi_field_bool("tree", query, false) ? "tree_" : "";
    return std::string("v8\\button_") + kind + (on ? "collapse.png" : "expand.png");
  }
  if ((cat || tab) && item) {
    xml_obj* g = group(cat ? "status" : "tabs");
    const std::string name = group_name(cat ? *cat : *tab);
    if (!name.empty()) xml_set_value(g, name.c_str(), item->c_str());
    return "blank.gif";
  }
  if (slpage) xml_set_value(group("status"), "lastpage", slpage->c_str());
  return "blank.gif";
}

bool cgi_self_uichange(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  std::string picture;
  {
    config_lock_guard guard("uichange");
    guard.lock_write();
    xml_obj* vs = session->tree();
    picture = uichange_apply(query, vs);
    // A guest may not store settings: the choice lasts as long as the session.
    if (cgi_field_bool("save", query, false) && user && !user->is_guest()) {
      if (xml_obj* cols = xml_find_path(vs, "ui/cols", nullptr, nullptr, false)) {
        config_tree_strip_dirty(xml_find_child(cols, "detail"));
        config_tree_strip_dirty(xml_find_child(cols, "noc"));
      }
      cgi_ui_save(user, vs);
    }
    guard.unlock();
  }
  const int fd = platform::file_open(".\\wwwroot\\cfg\\" + picture, 1, 1, 0);
  if (fd < 0) return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  http_add_field(fields.get(), "Expires", "-1");
  http_add_field(fields.get(), "Content-Type", picture.find(".png") != std::string::npos ? "image/png" : "image/gif");
  const bool kept = http_send_status_page(c, 200, "ok", keep_alive, fields.get(), fd, false);
  platform::file_close(fd);
  return kept;
}

bool cgi_self_sessions(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* cmd_field = either("cmd", query, body);
  const std::string cmd = cmd_field ? *cmd_field : std::string();
  const bool expire = ::strcasecmp(cmd.c_str(), "expire") == 0;
  bool changed = false;
  xml_ptr list(xml_new());
  bool may_expire = false;
  {
    config_lock_guard guard("sessions");
    guard.lock_write();
    may_expire = user && user->has_access("users", USER_RIGHT_VIEW);
    // Ending sessions is not offered without the right: one asked for anyway is refused and said so.
    if (expire && !may_expire) {
      const access_refusal refusal = access_refusal_admin_only(user, "users", "sessions", "end web sessions");
      guard.unlock();
      return access_refuse(c, request, keep_alive, refusal);
    }
    if (expire)
      for (const auto& [raw, value] : body) {
        const char* name = raw.c_str();
        while (*name == '/' || *name == '\\') ++name;
        int64_t id = 0;
        if (::strcasecmp(name, "id") != 0 || !config_read_id_digits(value.c_str(), id)) continue;
        if (id != session->id()) cfg_sessions().remove(id);
      }
    xml_obj* vs = session->tree();
    changed = cgi_viewstate_update(request, query, body, vs, true);
    if (!changed) {
      cgi_pending_to_once(vs);
      struct row {
        int64_t sid, uid;
        std::string name;
        uint32_t first, last;
        bool guest;
      };
      std::vector<row> rows;
      for (config_obj* s : cfg_sessions().get_all()) {
        auto* live = static_cast<kx6_viewstate_obj*>(s);
        // Without the right to end them, a user sees only the own sessions.
        if (!live || (!may_expire && live->user_id != user->id())) continue;
        config_ref owner = cfg_users().find(live->user_id);
        if (!owner || (owner->type_id() != KX6_USER_TYPEID && owner->type_id() != KX6_ADMIN_TYPEID)) continue;
        rows.push_back({live->id(), live->user_id, account_name(owner.get()), live->created_time,
                        live->last_access_time, static_cast<kx6_user_obj*>(owner.get())->is_guest()});
      }
      std::sort(rows.begin(), rows.end(), [](const row& a, const row& b) {
        if (a.guest != b.guest) return !a.guest;
        return ::strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
      });
      xml_set_value(list.get(), "sessions", std::to_string(rows.size()).c_str());
      xml_obj* all = xml_add_new_child(list.get(), "sessionlist");
      for (const row& r : rows) {
        xml_obj* e = xml_add_new_child(all, "session");
        // A session's id is its key: only those who may end sessions see it.
        if (may_expire) xml_set_value(e, "sessionid", std::to_string(r.sid).c_str());
        xml_set_value(e, "userid", std::to_string(r.uid).c_str());
        xml_set_value(e, "name", r.name.c_str());
        xml_set_value(e, "firstacc", std::to_string(r.first).c_str());
        xml_set_value(e, "lastacc", std::to_string(r.last).c_str());
        xml_set_value(e, "isguest", r.guest ? "1" : "0");
      }
    }
    guard.unlock();
  }
  if (changed) {
    MemQ q(64);
    if (cmd_field) {
      q.append("cmd=");
      memq_append_url_encoded(q, std::string_view(cmd));
      q.append("&");
    }
    const std::string extra = q.to_string();
    return cgi_redirect_action(c, request, keep_alive, "self", "sessions", extra.empty() ? nullptr : extra.c_str());
  }
  cgi_render_options options;
  options.xml_tree = list.get();
  cgi_page_vars vars{{"hhint", "self0"}, {"is.config", "true"}};
  if (may_expire) vars.emplace_back("mayexpire", "true");
  const std::string text =
      cgi_render_text_with(session, user, "Sessions", "self", "sessions", vars, "v8_my.dashboard.sessions", true, {}, options);
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

bool cgi_self_logout(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  return self_logout_because(c, request, keep_alive, query, body, session, user, {});
}

bool self_logout_because(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user, const std::string& why) {
  const bool all = either_bool("all", query, body);
  const bool save = either_bool("save", query, body);
  const bool guest = !user || user->is_guest();
  // A link or a picture of another page must not sign the user out: a GET only asks.
  if (::strcasecmp(xml_get_text(request, "verb", ""), "post") != 0) {
    cgi_page_vars vars{{"hhint", "self0"}, {"all", all ? "true" : "false"}, {"save", save ? "true" : "false"}};
    const std::string text =
        cgi_render_text(session, user, "Sign out", "self", "logout", vars, "v8_my.dashboard.signout", true);
    MemQ out(4080);
    out.append(text);
    return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
  }
  std::string page;
  {
    config_lock_guard guard("logout");
    guard.lock_write();
    // What did not reach the account's file, for the signed-out page: the sessions end either way.
    std::string not_stored;
    // A guest account is shared: its remembered logins stay.
    if (all && !guest) {
      user->refresh_digest2(false);
      if (!account_write_file(user)) not_stored = self_signout_not_stored(cgi_last_error_reason());
    }
    if (save && !guest && !cgi_ui_save(user, session->tree()))
      if (const char* said = xml_get_text(session->tree(), "pending/notsaved", nullptr))
        not_stored += (not_stored.empty() ? "" : " ") + std::string(said);
    if (!all || guest) {
      // Every session this browser's sign-in opened ends with it (a second window's as well).
      std::vector<int64_t> ids{session->id()};
      if (!session->browser_login.empty())
        for (config_obj* s : cfg_sessions().get_all()) {
          const auto* other = static_cast<kx6_viewstate_obj*>(s);
          if (other && other->user_id == session->user_id && other->browser_login == session->browser_login)
            ids.push_back(s->id());
        }
      for (int64_t id : ids) cfg_sessions().remove(id);
    } else {
      std::vector<int64_t> ids;
      for (config_obj* s : cfg_sessions().get_all())
        if (s && static_cast<kx6_viewstate_obj*>(s)->user_id == user->id()) ids.push_back(s->id());
      for (int64_t id : ids) cfg_sessions().remove(id);
    }
    if (runtime_event_switch_on(runtime_event_weblogout)) {
      log_line line("session logout");
      line.add_field("user", account_name(user));
      line.add_field("all", all ? "true" : "false");
    }
    tpl_context ctx;
    ctx.add_provider(tpl_template_provider, nullptr);
    if (!not_stored.empty()) ctx.set_var("notstored", not_stored);
    if (!why.empty()) ctx.set_var("signedoutwhy", why);
    if (tpl_part_ref part = tpl_find_part("login.logout")) {
      MemQ out;
      tpl_render_part(*part.get(), ctx, out, 0);
      page = out.to_string();
    }
    guard.unlock();
  }
  MemQ out(4080);
  out.append(page);
  xml_ptr cookies = remember_cookies_clear(request);
  return http_send_html(c, out, keep_alive, "text/html", false, true, cookies.get());
}
