#include "discovery/pages/scan_continue.h"

#include <strings.h>

#include <cctype>

#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/networkscan_obj.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/netscan/netscan_actions.h"
#include "discovery/pages/netscan_createlist.h"
#include "web/pages/alerts/alert_wizard.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"

namespace {

uint32_t page_from_n(const std::string* n) {
  if (!n) return 0;
  const char* p = n->c_str();
  const bool negative = *p == '-';
  if (negative) ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
  bool large = false;
  uint64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    if (v <= 5) v = v * 10 + uint64_t(*p - '0');
    if (v > 5) large = true;
  }
  if (*p || negative) return 0;  // trailing text, or below 2 either way
  return large ? 3 : uint32_t(v);
}

bool is_decimal(const std::string& text) {
  if (text.empty() || text.size() > 32) return false;
  for (char ch : text)
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

bool has_value(const xml_obj* vs, const char* path) { return vs && xml_lookup(vs, path); }

// Answers whether the start wizard was on (and turns it off).
bool stop_start_wizard() {
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  if (!site || !site->tree()) return false;
  sz_ptr on;
  if (site->get_property(".site.startwizard", on) && on && strcasecmp(on.get(), "true") != 0) return false;
  xml_set_value(site->tree(), "startwizard", "false");
  config_write_object_file(site->copy_for_save(), site->id());
  return true;
}

}  // namespace

uint32_t scan_continue_page(const std::string* n, std::string& command) {
  uint32_t page = page_from_n(n);
  if (strcasecmp(command.c_str(), "createall") == 0)
    page = 2;
  else if (strcasecmp(command.c_str(), "createconv") == 0)
    page = 4;
  else if (strcasecmp(command.c_str(), "close") == 0)
    page = 5;
  else if (strcasecmp(command.c_str(), "clearnotice") != 0)
    command.clear();
  return page < 2 ? 2 : page;
}

bool cgi_devices_scancontinue(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                              const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* cmd_field = cgi_field_find("cmd", query);
  std::string cmd = cmd_field ? *cmd_field : std::string();
  const uint32_t page = scan_continue_page(cgi_field_find("n", query), cmd);
  const std::string* parentid = cgi_field_find("parentid", query);
  const bool cancel = cgi_field_bool("cancel", query, false);
  bool changed = !cmd.empty() || strcasecmp(xml_get_text(request, "verb", ""), "post") == 0;
  if (!session || !session->tree()) return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);

  config_lock_guard guard("devices scancontinue");
  guard.lock_write();
  if (!user || !user->has_access("devices", USER_RIGHT_ADD)) {
    guard.unlock();
    return http_send_status_page(c, 403, "Access Forbidden", keep_alive, nullptr, -1, false);
  }
  xml_obj* vs = session->tree();
  config_ref hold = cfg_singleton_get(config_typeid::network_scan);
  auto* list = dynamic_cast<kx6_networkscan_obj*>(hold.get());
  if (netscan_check_scan_finished()) kx6_networkscan_obj::save_if_changed(list);
  cgi_apply_layout_fields(query, vs, changed);
  const bool createconv = strcasecmp(cmd.c_str(), "createconv") == 0;
  if (createconv) {
    if (parentid)
      for (const char* path : {"addserver/parentid", "addserver/groupparentid", "addserver2/parentid",
                               "addserver2/groupparentid"})
        xml_set_value_at_path(vs, path, parentid->c_str());
    netscan_prepare_createlist(&body, vs);
  }
  // The layout fields went above; the rest of the view-state steps now.
  bool unused = false;
  cgi_apply_clearvs(query, vs, unused);
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), nullptr);
  if (xml_obj* once = xml_find_child(vs, "once")) xml_free(xml_remove_child(vs, once));

  if (cancel) {
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "dashboard", "view");
  }
  if (strcasecmp(cmd.c_str(), "createall") == 0) {
    if (has_value(vs, "parentid")) xml_set_value_at_path(vs, "addserver2/parentid", xml_get_text(vs, "parentid", ""));
    netscan_add_devices(vs);
    if (list) {
      list->changed = true;
      kx6_networkscan_obj::save_if_changed(list);
    }
    session->end_event();
    alert_wizard_prepare(vs, {"dashboard", "view", ""}, stop_start_wizard());
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "alerts", "newwiz", "cmd=new&fromscan=true&");
  }
  if (changed) {
    guard.unlock();
    std::string extra = "n=" + std::to_string(page) + "&";
    if (parentid && is_decimal(*parentid)) extra += "parentid=" + *parentid + "&";
    return cgi_redirect_action(c, request, keep_alive, "devices", "scancontinue", extra.c_str());
  }
  cgi_pending_to_once(vs);
  guard.unlock();
  cgi_page_vars vars{{"hhint", "scan" + std::to_string(page)}, {"is.devices", "true"}};
  if (parentid) vars.emplace_back("parentid", *parentid);
  MemQ out(4080);
  out.append(cgi_render_text_with(session, user, "Scan Network Wizard", "devices", "scancontinue", vars,
                                  ("v8_scan2." + std::to_string(page)).c_str(), true, {}, cgi_render_options{}));
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}
