#include "discovery/pages/device_pages.h"

#include <strings.h>

#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/networkscan_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/netscan/netscan_actions.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/devices/device_manager.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"

namespace {

constexpr size_t template_name_limit = 63;

// Drops every "manual" value of "wiz/discover"; answers whether one went. Makes no elements.
bool drop_manual_mode(xml_obj* tree) {
  xml_obj* discover = tree ? xml_find_path(tree, "wiz/discover", nullptr, nullptr, false) : nullptr;
  bool dropped = false;
  while (xml_value* v = discover ? xml_find_value(discover, "manual") : nullptr) {
    xml_remove_value(discover, v);
    dropped = true;
  }
  return dropped;
}

kx6_networkscan_obj* scan_record(config_ref& hold) {
  hold = cfg_singleton_get(config_typeid::network_scan);
  auto* list = dynamic_cast<kx6_networkscan_obj*>(hold.get());
  return list && list->tree() ? list : nullptr;
}

// "clearnotice": the scan list returns to its regular form, a finished scan's notice goes, and the
// discovery wizard's manual mode is forgotten. Under the write lock.
void clear_notice(xml_obj* vs) {
  config_ref hold;
  if (kx6_networkscan_obj* list = scan_record(hold)) {
    list->express = false;
    if (list->scan_status != kx6_networkscan_obj::scanning && list->want_notice) {
      list->want_notice = false;
      xml_set_value_at_path(list->tree(), "config2/wantnotice", "false");
      list->changed = true;
    }
    if (drop_manual_mode(list->tree())) list->changed = true;
    kx6_networkscan_obj::save_if_changed(list);
  }
  drop_manual_mode(vs);
}

// The user's stored list sorting, shown by the page's lists. Under the write lock.
void copy_sorting(kx6_user_obj* user, xml_obj* vs) {
  xml_obj* ui = vs ? xml_find_child(vs, "ui") : nullptr;
  if (!ui || !user) return;
  for (const char* name : {"sort_field", "sort_order", "data_type", "sort_caption"}) {
    sz_ptr value;
    const std::string key = std::string(".user.sorting/") + name;
    if (user->get_property(key.c_str(), value) && value)
      xml_set_value_at_path(ui, (std::string("sorting/") + name).c_str(), value.get());
  }
}

bool is_decimal_id(const std::string& text) {
  int64_t id = 0;
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && config_read_id_digits(text.c_str(), id);
}

bool send_page(wsTcp& c, bool keep_alive, const std::string& text) {
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

bool is_post(const xml_obj* request) { return strcasecmp(xml_get_text(request, "verb", ""), "post") == 0; }

}  // namespace

bool cgi_devices_manage(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* cmd = cgi_field_find_either("cmd", query, body);
  const std::string* id = cgi_field_find_either("id", query, body);
  config_lock_guard guard("devices manage");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  bool changed = false;
  // Whether a record of the store changed, not only the session: the texts kept under the store's
  // version (the page's own lists among them) stay valid otherwise.
  bool store_changed = false;
  if (netscan_check_scan_finished()) {
    config_ref hold;
    kx6_networkscan_obj::save_if_changed(scan_record(hold));
    changed = store_changed = true;
  }
  if (cmd) {
    changed = true;
    if (strcasecmp(cmd->c_str(), "clearnotice") == 0) {
      // The notice is every user's: only who may scan the network (the page offers it only to them)
      // takes it away.
      if (user && !user->has_access("devices", 12)) {
        cgi_note_not_saved(vs, "The scan notice stays: dismissing it needs the right to scan the network.");
      } else {
        clear_notice(vs);
        store_changed = true;
      }
    }
  }
  if (cgi_viewstate_update(request, query, body, vs, true)) changed = true;
  if (cgi_field_bool("save", query, false) && user && !user->is_guest()) {
    cgi_ui_save(user, vs);
    changed = store_changed = true;
  }
  if (!changed) {
    cgi_pending_to_once(vs);
    copy_sorting(user, vs);
  }
  if (store_changed) guard.unlock();
  else guard.unlock_sessions_only();
  if (changed) {
    const std::string extra = id && is_decimal_id(*id) ? "id=" + *id + "&" : std::string();
    return cgi_redirect_action(c, request, keep_alive, "devices", "manage", extra.empty() ? nullptr : extra.c_str());
  }
  cgi_page_vars vars{{"hhint", "devices0"}};
  if (id) vars.emplace_back("id", *id);
  return send_page(c, keep_alive, device_manager_text(session, user, vars));
}

std::string device_sublist_template(const cgi_fields& query, const cgi_fields& body) {
  const std::string* checks = cgi_field_find("checks", query);
  if (!checks) checks = cgi_field_find("checks", body);
  const std::string* input_type = cgi_field_find("input_type", query);
  std::string name = checks ? "v8_grp.devices.subchecks" : "v8_grp.devices.sub";
  if (input_type) name += "_" + *input_type;
  return name.size() > template_name_limit ? std::string() : name;
}

bool cgi_devices_sublist(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string name = device_sublist_template(query, body);
  if (name.empty()) return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
  const std::string* selected = cgi_field_find("selected", query);
  cgi_page_vars vars;
  if (selected) vars.emplace_back("selected", *selected);
  cgi_render_options options;
  options.no_xml = true;
  return send_page(c, keep_alive,
                   cgi_render_text_with(session, user, "Devices List", "devices", "sublist", vars, name.c_str(), false,
                                        {}, options));
}

bool cgi_devices_unmanaged(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                           const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* filter = cgi_field_find_either("filter", query, body);
  const bool listed = cgi_field_bool("unmanaged", query, false);
  if (filter) {
    config_lock_guard guard("devices unmanaged");
    guard.lock_write();
    if (xml_obj* vs = session ? session->tree() : nullptr) {
      xml_obj* groups = xml_make_path(vs, "lists/groups");
      xml_set_value(groups, "filter", filter->c_str());
      if (strcasecmp(filter->c_str(), "unmanaged") == 0) {
        xml_free_children(groups, "unmanaged");
        xml_obj* list_out = xml_add_new_child(groups, "unmanaged");
        config_ref hold;
        kx6_networkscan_obj* list = scan_record(hold);
        const xml_obj* entries = list ? xml_find_child(list->tree(), "entries") : nullptr;
        for (const xml_item* it = entries ? entries->first : nullptr; it; it = it->next) {
          if (!it->is_element() || strcasecmp(it->name, "entry") != 0) continue;
          int64_t id = 0;
          if (!config_read_id_digits(xml_value_text(it->child, "file"), id) || id == 0) continue;
          if (cfg_containers().find(id)) continue;
          xml_add_child(list_out, "device", xml_clone(it->child));
        }
      }
    }
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "devices", "unmanaged", "unmanaged=true&");
  }
  if (is_post(request))
    return cgi_redirect_action(c, request, keep_alive, "devices", "unmanaged", listed ? "unmanaged=true&" : nullptr);
  return send_page(c, keep_alive,
                   cgi_render_text_with(session, user, "Unmanaged Devices List", "devices", "unmanaged",
                                        {{"unmanaged", listed ? "true" : "false"}}, "v8_device.list.unmanaged", true,
                                        {}, cgi_render_options{}));
}
