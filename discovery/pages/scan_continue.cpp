#include "discovery/pages/scan_continue.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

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
#include "discovery/recommend/monitor_create.h"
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

// Answers whether the start wizard was on (and turns it off); a site settings file that did not take
// the switch is said on the next page.
bool stop_start_wizard(xml_obj* vs) {
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  if (!site || !site->tree()) return false;
  sz_ptr on;
  if (site->get_property(".site.startwizard", on) && on && strcasecmp(on.get(), "true") != 0) return false;
  xml_set_value(site->tree(), "startwizard", "false");
  if (!config_write_object_file(site->copy_for_save(), site->id()))
    cgi_note_not_saved(vs, cgi_not_written("system settings", "the start wizard comes back at the next start"));
  return true;
}

bool item_name(const std::string& name) {
  const size_t start = name.find_first_not_of("\\/");
  return start != std::string::npos && strcasecmp(name.c_str() + start, "item") == 0;
}

// The devices ticked in the scan list: a post that carries ticks keeps them in the session
// ("addserver2/ticked"), so that the wizard's later pages, reached by links, add the same devices.
cgi_fields ticked_items(const cgi_fields& body, xml_obj* vs) {
  cgi_fields ticks;
  for (const auto& [name, value] : body)
    if (item_name(name)) ticks.emplace_back("item", value);
  xml_obj* addserver2 = xml_make_path(vs, "addserver2");
  if (!ticks.empty()) {
    xml_free_children(addserver2, "ticked");
    xml_obj* kept = xml_add_new_child(addserver2, "ticked");
    for (const auto& t : ticks) xml_add_value(kept, "item", t.second.c_str());
    return ticks;
  }
  if (const xml_obj* kept = xml_find_child(addserver2, "ticked"))
    for (const xml_item* it = kept->first; it; it = it->next)
      if (!it->is_element() && std::strcmp(it->name, "item") == 0 && it->text) ticks.emplace_back("item", it->text);
  return ticks;
}

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the creation made, for the page that follows it: the devices by name and the monitors, and
// the words for the proposed monitors that could not be made (`not_made`, may be empty).
std::string added_notice(size_t ticked, size_t devices, size_t monitors, const std::string& names,
                         const std::string& not_made) {
  if (ticked == 0) return "No device was added: none was ticked in the scan list.";
  if (devices == 0) return "No device was added: none of the ticked devices could be created. The service log says more.";
  return "Added " + plural(devices, "device", "devices") + (names.empty() ? "" : " (" + names + ")") + " with " +
         plural(monitors, "monitor", "monitors") + "." + (not_made.empty() ? "" : " " + not_made);
}

// The entry files of the prepared creation list.
std::vector<std::string> createlist_files(const xml_obj* vs) {
  std::vector<std::string> files;
  const xml_obj* created = xml_find_path(vs, "event2/createlist", nullptr, nullptr, false);
  for (const xml_item* it = created ? created->first : nullptr; it; it = it->next)
    if (!it->is_element() && std::strcmp(it->name, "item") == 0 && it->text && *it->text) files.push_back(it->text);
  return files;
}

// The entries of `files` that the creation marked added, by name: their count and "a, b".
size_t added_names(const std::vector<std::string>& files, const kx6_networkscan_obj* list, std::string& names) {
  const xml_obj* entries = list && list->tree() ? xml_find_child(list->tree(), "entries") : nullptr;
  size_t added = 0;
  for (const std::string& file : files) {
    const xml_obj* entry = entries ? xml_find_path(entries, "entry", "file", file.c_str(), true) : nullptr;
    if (!entry || ::strcasecmp(xml_get_text(entry, "state", ""), "added") != 0) continue;
    ++added;
    const char* name = xml_value_text(entry, "name");
    if (!name || !*name) name = xml_value_text(entry, "ip");
    if (!name || !*name) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return added;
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
  const cgi_fields ticks = ticked_items(body, vs);
  if (createconv) {
    if (parentid)
      for (const char* path : {"addserver/parentid", "addserver/groupparentid", "addserver2/parentid",
                               "addserver2/groupparentid"})
        xml_set_value_at_path(vs, path, parentid->c_str());
    netscan_prepare_createlist(&ticks, vs);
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
    // "Create all" straight from the wizard's first page adds the ticked devices as well.
    if (!xml_find_path(vs, "event2/createlist", nullptr, nullptr, false)) netscan_prepare_createlist(&ticks, vs);
    const std::vector<std::string> files = createlist_files(vs);
    const size_t monitors_before = cfg_monitors().count();
    netscan_add_devices(vs);
    // Monitors are made only under the write lock this request holds: the difference is its own.
    const size_t monitors = cfg_monitors().count() - std::min<size_t>(monitors_before, cfg_monitors().count());
    std::string names;
    const size_t devices = added_names(files, list, names);
    xml_set_value_at_path(vs, "pending/scanadded",
                          added_notice(files.size(), devices, monitors, names, monrec_not_made_text(vs)).c_str());
    if (xml_obj* addserver2 = xml_find_child(vs, "addserver2")) xml_free_children(addserver2, "ticked");
    if (list) {
      list->changed = true;
      if (!kx6_networkscan_obj::save_if_changed(list))
        cgi_note_not_saved(vs, cgi_not_written("scan list", "the devices' entries are not marked added there"));
    }
    session->end_event();
    alert_wizard_prepare(vs, {"dashboard", "view", ""}, stop_start_wizard(vs));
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
