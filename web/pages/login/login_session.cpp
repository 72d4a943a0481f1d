#include "web/pages/login/login_session.h"

#include <strings.h>

#include "base/log_line.h"
#include "base/logger.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/runtime_event_switches.h"
#include "config/tpl_list_store.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/server/cgi_dispatch.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_list_provider.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_tables.h"
#include "web/server/web_session.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* login_session_templates_names[] = {
    "login.redir",
    "login.challenge",
};
}  // namespace
const tpl_name_table login_session_templates{login_session_templates_names};

namespace {

const char* user_name(const config_obj* u) {
  const char* n = u && u->tree() ? xml_get_text(u->tree(), "nv/ui/name", nullptr) : nullptr;
  return n ? n : "";
}

}  // namespace

void split_account_name(const std::string& name, std::string& domain, std::string& user) {
  domain.clear();
  user.clear();
  if (const size_t bs = name.find('\\'); bs != std::string::npos) {
    domain = name.substr(0, bs);
    user = name.substr(bs + 1);
  } else if (const size_t at = name.rfind('@'); at != std::string::npos) {
    user = name.substr(0, at);
    domain = name.substr(at + 1);
  }
}

config_ref user_find_by_login_name(const char* name) {
  if (!name || !*name) return nullptr;
  std::string domain, user;
  split_account_name(name, domain, user);
  config_ref found;
  config_lock_wait_read();
  const config_obj_array all = cfg_users().get_all();
  for (const config_obj* u : all) {
    if (::strcasecmp(user_name(u), name) == 0) {
      found = cfg_users().find(u->id());
      break;
    }
  }
  if (!found && !user.empty()) {
    for (const config_obj* u : all) {
      std::string d, n;
      split_account_name(user_name(u), d, n);
      if (!n.empty() && ::strcasecmp(d.c_str(), domain.c_str()) == 0 && ::strcasecmp(n.c_str(), user.c_str()) == 0) {
        found = cfg_users().find(u->id());
        break;
      }
    }
  }
  config_lock_done_reading();
  return found;
}

void login_debug(const std::string& text) {
  if (runtime_event_switch_on(runtime_event_debug)) service_logger()->debug("{}", text);
}

std::string login_render(tpl_context& context, const char* part_name) {
  tpl_part_ref part = tpl_find_part(part_name);
  if (!part) return "";
  context.add_provider(tpl_template_provider, nullptr);
  MemQ out;
  tpl_render_part(*part.get(), context, out, 0);
  return out.to_string();
}

bool session_login(bool keep_alive, wsTcp& c, kx6_viewstate_obj* session, const config_obj* user,
                   int32_t login_method, xml_obj* extra_fields) {
  if (!session_bind_user(&c, session, user)) return false;
  if (runtime_event_switch_on(runtime_event_weblogin)) {
    config_lock_wait_read();
    const std::string name = user_name(user);
    config_lock_done_reading();
    static const char* const methods[] = {"digest", "form", "sso"};
    log_line line("session login");
    line.add_field("user", name);
    line.add_field("method", methods[login_method >= 0 && login_method <= 2 ? login_method : 0]);
  }
  static const tpl_table_entry vars[] = {
      {".uristem", "/cfg/cgi?"}, {".area", "self"}, {".action", "firstpage"}, {".id", ""}, {nullptr, nullptr}};
  std::string page;
  {
    tpl_list_store store;
    tpl_context ctx;
    ctx.add_provider(tpl_list_provider, &store);
    ctx.add_provider(tpl_object_provider, session);
    ctx.add_provider(tpl_object_provider, const_cast<config_obj*>(user));
    ctx.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(vars));
    config_lock_wait_read();
    page = login_render(ctx, "login.redir");
    config_lock_done_reading();
  }
  MemQ body;
  body.append(page);
  return http_send_html(c, body, keep_alive, nullptr, false, true, extra_fields);
}

bool login_challenge_page(wsTcp& c, xml_obj*, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user,
                          const std::string& newloc) {
  std::string page;
  {
    tpl_context ctx;
    ctx.add_provider(tpl_object_provider, session);
    ctx.add_provider(tpl_object_provider, static_cast<config_obj*>(user));
    ctx.set_var("newloc", newloc);
    config_lock_wait_read();
    page = login_render(ctx, "login.challenge");
    config_lock_done_reading();
  }
  MemQ body;
  body.append(page);
  return http_send_html(c, body, keep_alive, nullptr, false, true, nullptr);
}

void login_pages_install() { cgi_set_challenge_page(login_challenge_page); }
