#include "discovery/pages/addwiz_page.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/memq.h"
#include "base/socket.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/tactics/addwiz_scans.h"
#include "discovery/wizards/wizard_monitor.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/monitors/monitor_add.h"
#include "web/pages/monitors/program_monitors.h"
#include "web/pages/page_job.h"
#include "web/pages/record_listings.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_tables.h"

namespace {

constexpr int64_t kSponsor = 4294967295;
constexpr const char* kDescription = "performing addwiz";

struct kind_row {
  uint32_t type;
  int kind;
};
constexpr kind_row kinds[] = {{37, 0}, {42, 1}, {36, 2}, {38, 3}, {35, 4}, {200, 5}, {206, 6}, {39, 7}, {40, 8}, {41, 9}};

xml_obj* wizard(xml_obj* vs) { return xml_find_path(vs, "wiz/addwiz", nullptr, nullptr, false); }
void drop_wizard(xml_obj* vs) {
  if (xml_obj* w = wizard(vs)) xml_free(xml_remove_child(xml_find_child(vs, "wiz"), w));
}

bool flag(const xml_obj* node, const char* name) {
  const char* v = xml_get_text(node, name, "");
  return strcasecmp(v, "true") == 0 || v[0] == '1';
}

// The query's step when it is all digits, else "0".
std::string step_of(const cgi_fields& query) {
  const std::string* step = cgi_field_find("step", query);
  if (!step || step->empty()) return "0";
  for (char ch : *step)
    if (ch < '0' || ch > '9') return "0";
  return *step;
}
bool is_step_zero(const std::string& step) { return step.find_first_not_of('0') == std::string::npos; }

uint32_t type_of(const xml_obj* obj) {
  int64_t type = -1;
  return obj && monitor_add_decimal_id(xml_get_text(obj, "typeid", nullptr), type) && type < UINT32_MAX
             ? uint32_t(type)
             : UINT32_MAX;
}

bool redirect(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& part) {
  return cgi_redirect_action(c, request, keep_alive, "monitors", "addwiz", part.c_str());
}

// Step 0: the object cleared and started again for the type with its defaults.
void restart(xml_obj* vs, const cgi_fields& query) {
  xml_obj* obj = xml_make_path(vs, "wiz/addwiz/obj");
  uint32_t type = type_of(obj);
  xml_clear(obj);
  int64_t asked = 0;
  if (const std::string* t = cgi_field_find("typeid", query); t && monitor_add_decimal_id(t->c_str(), asked) &&
                                                               asked < UINT32_MAX)
    type = uint32_t(asked);
  if (type != UINT32_MAX) xml_set_value(obj, "typeid", std::to_string(type).c_str());
  if (const std::string* ip = cgi_field_find("deviceip", query); ip && !ip->empty())
    xml_set_value_at_path(obj, "nv/addr", ip->c_str());
  if (type != UINT32_MAX) config_apply_defaults(type, obj);
  // The defaults leave the switch to the form; a record refuses a tree without it.
  if (!xml_get_text(obj, "enabled", nullptr)) xml_set_value(obj, "enabled", "true");
}

// The scan's copy of the wizard, with only the credentials the user may use.
std::shared_ptr<xml_obj> scan_copy(const xml_obj* w, const kx6_user_obj* user) {
  std::shared_ptr<xml_obj> copy(xml_clone(w), xml_free);
  if (xml_obj* cred = xml_find_path(copy.get(), "obj/nv/cred", nullptr, nullptr, false))
    set_monitor_credentials_from_fields(cred, nullptr, user ? user->id() : 0);
  return copy;
}

void start_scan(kx6_viewstate_obj* session, xml_obj* w, const kx6_user_obj* user) {
  xml_obj* obj = xml_find_child(w, "obj");
  if (xml_obj* nv = obj ? xml_find_child(obj, "nv") : nullptr)
    xml_free_children(nv, "instance");
  if (obj) xml_set_value_at_path(obj, "nv/tactic", "");
  const int kind = addwiz_instance_kind(type_of(obj));
  std::shared_ptr<xml_obj> copy = scan_copy(w, user);
  page_job_start(session, kSponsor, kDescription, "addwiz",
                 [copy, kind] { return addwiz_scan_thread(xml_ptr(xml_clone(copy.get())), kind); });
}

// The chosen instance: a path below "event/results" naming an element; its scan entry is the
// element two levels up (".../<entry>/instances/<instance>").
const xml_obj* chosen(const xml_obj* vs, const char* path, const xml_obj** group) {
  *group = nullptr;
  if (!path || std::strncmp(path, "event/results/", 14) != 0 || std::strstr(path, "..")) return nullptr;
  const xml_obj* node = xml_find_path(vs, path, nullptr, nullptr, false);
  std::string p(path);
  for (int up = 0; up < 2 && node; ++up) {
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return node;
    p.resize(slash);
  }
  if (node) *group = xml_find_path(vs, p.c_str(), nullptr, nullptr, false);
  return node;
}

bool create(wsTcp& c, const xml_obj* request, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user) {
  config_lock_guard guard("addwiz create");
  guard.lock_write();
  xml_obj* vs = session->tree();
  xml_obj* w = wizard(vs);
  xml_obj* obj = xml_find_child(w, "obj");
  if (!obj) {
    drop_wizard(vs);
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "monitors", "new");
  }
  const uint32_t type = type_of(obj);
  const int64_t id = config_new_object_id();
  xml_set_value(obj, "id", std::to_string(id).c_str());
  int64_t parent = 0;
  if (!monitor_add_decimal_id(xml_get_text(w, "groupparentid", nullptr), parent)) parent = wizard_remembered_parent(vs);

  if (addwiz_instance_kind(type) >= 0) {
    const xml_obj* group = nullptr;
    const xml_obj* instance = chosen(vs, xml_get_text(w, "selectedinstance", nullptr), &group);
    addwiz_apply_instance(obj, instance, group);
  }
  xml_ptr tree(xml_clone(obj));
  if (xml_obj* cred = xml_find_path(tree.get(), "nv/cred", nullptr, nullptr, false))
    set_monitor_credentials_from_fields(cred, nullptr, user ? user->id() : 0);
  xml_remove_values_at_path(tree.get(), "parentid");
  // The "Orphaned Objects" group takes a monitor without a parent by its parent id alone.
  const int64_t holder = parent ? parent : cfg_orphaned_group_id();
  xml_set_value(tree.get(), "parentid", std::to_string(holder).c_str());
  const wizard_filing filed = type == UINT32_MAX ? wizard_filing::refused
                                                 : wizard_file_monitor(std::move(tree), type, id, holder, parent, user);
  if (filed != wizard_filing::filed) {
    const std::string why = filed == wizard_filing::unwritten ? cgi_not_written("new monitor", "it was not added")
                                                              : cgi_settings_refused("new monitor");
    guard.unlock();
    return cgi_redirect_rejected(c, request, keep_alive, why);
  }
  session->end_event();
  drop_wizard(vs);
  std::string tab;
  crumbs_tab_key(vs, tab);
  guard.unlock();
  return cgi_redirect_action(c, request, keep_alive, "devices", "manage", tab.empty() ? nullptr : tab.c_str());
}

}  // namespace

int addwiz_instance_kind(uint32_t type_id) {
  for (const kind_row& r : kinds)
    if (r.type == type_id) return r.kind;
  return -1;
}

xml_ptr addwiz_scan_thread(xml_ptr w, int kind) {
  xml_ptr results(xml_new());
  xml_obj* obj = w ? xml_find_child(w.get(), "obj") : nullptr;
  if (!obj || kind < 0 || kind > 9) return results;
  xml_obj* nv = xml_make_path(obj, "nv");
  // A dotted address as it is, a name by its first address.
  std::string address;
  const char* addr = xml_get_text(nv, "addr", "");
  in_addr parsed{};
  if (inet_pton(AF_INET, addr, &parsed) == 1) {
    address = addr;
  } else if (*addr) {
    MemQ found;
    uint16_t port = 0;
    if (resolve_host(addr, found, port) > 0) {
      uint8_t bytes[4];
      found.read(bytes, 4);
      char text[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, bytes, text, sizeof text)) address = text;
    }
  }
  const bool local = !address.empty() && is_local_address(address.c_str());
  const bool usesnmp = flag(w.get(), "usesnmp"), userpc = flag(w.get(), "userpc");
  auto communities = [nv] { xml_set_value_at_path(nv, "communities/community", xml_get_text(nv, "community", "")); };
  xml_obj* r = results.get();
  switch (kind) {
    case 0: communities(); addwiz_scan_bandwidth(r, obj, local); break;
    case 1: communities(); addwiz_scan_printer(r, obj, local); break;
    case 3: communities(); addwiz_scan_battery(r, obj, local); break;
    case 7: communities(); addwiz_scan_temperature(r, obj, local); break;
    case 8: communities(); addwiz_scan_humidity(r, obj, local); break;
    case 9: communities(); addwiz_scan_fan(r, obj, local); break;
    default:
      if (usesnmp) communities();
      if (userpc) xml_set_value(nv, "target", address.c_str());
      if (kind == 2) addwiz_scan_cpu(r, obj, local, usesnmp, userpc);
      else if (kind == 4) addwiz_scan_memory(r, obj, local, usesnmp, userpc);
      else if (kind == 5) addwiz_scan_drivespace(r, obj, local, usesnmp, userpc, userpc);
      else addwiz_scan_services(r, obj, local, usesnmp, userpc, userpc);
      break;
  }
  return results;
}

void addwiz_apply_instance(xml_obj* obj, const xml_obj* instance, const xml_obj* group) {
  if (!obj) return;
  xml_obj* nv = xml_make_path(obj, "nv");
  if (group && !*xml_get_text(nv, "tactic", "")) {
    xml_set_value(nv, "tactic", xml_get_text(group, "tactic", ""));
    if (const char* community = xml_get_text(group, "community", nullptr)) xml_set_value(nv, "community", community);
    if (const char* cred = xml_get_text(group, "cred", nullptr)) xml_set_value_at_path(nv, "cred/monitoring", cred);
  }
  const char* tactic = xml_get_text(nv, "tactic", "");
  if (*tactic && strcasecmp(tactic, "rpc") != 0 && strcasecmp(tactic, "wmi") != 0)
    xml_free_children(nv, "cred");
  if (instance) {
    xml_set_value_at_path(nv, "instance/handle", xml_get_text(instance, "handle", ""));
    xml_set_value_at_path(nv, "instance/desc", xml_get_text(instance, "desc", ""));
    const char* speed = xml_get_text(instance, "ifspeed", "");
    if (*speed) {
      xml_set_value_at_path(nv, "instance/ifspeed", speed);
      if (!xml_get_text(nv, "nomspeed", nullptr)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.02f", std::strtod(speed, nullptr) / 1000000.0);
        xml_set_value(nv, "nomspeed", text);
      }
    }
  }
  xml_set_value(nv, "target", xml_get_text(nv, "addr", ""));
}

bool cgi_monitors_addwiz(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool cancel = cgi_field_bool("cancel", query, false);
  const std::string step = step_of(query);
  const std::string* cmd = cgi_field_find("cmd", query);
  const std::string* event = cgi_field_find("event", query);
  const bool is_create = cmd && strcasecmp(cmd->c_str(), "create") == 0;
  const bool event_new = event && strcasecmp(event->c_str(), "new") == 0;
  const bool event_cancel = event && strcasecmp(event->c_str(), "cancel") == 0;

  config_lock_guard guard("addwiz");
  guard.lock_write();
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = session->tree();
  monitor_add_keep_snmp_version(query, vs);
  bool changed = cgi_viewstate_update(request, query, body, vs, true);
  xml_obj* obj = xml_find_path(vs, "wiz/addwiz/obj", nullptr, nullptr, false);

  // The type the request works on: the asked one at step 0, else the object's.
  uint32_t type = type_of(obj);
  if (is_step_zero(step)) {
    int64_t asked = 0;
    if (const std::string* t = cgi_field_find("typeid", query); t && monitor_add_decimal_id(t->c_str(), asked))
      type = asked < UINT32_MAX ? uint32_t(asked) : UINT32_MAX;
  }
  if (!kx6_user_obj::may_set_up_monitor(user, type)) {
    const access_refusal refusal = monitor_program_refusal(user, "addwiz", "add");
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal, access_reply::head);
  }

  const int64_t query_id = cgi_field_int64("id", query, 0);
  const int64_t id = obj && query_id != 0 && xml_get_int64(obj, "id", 0) == query_id ? query_id : 0;

  if (is_step_zero(step)) {
    session->end_event();
    restart(vs, query);
    guard.unlock();
    char part[64];
    std::snprintf(part, sizeof part, "id=%" PRId64 "&step=1&", id);
    return redirect(c, request, keep_alive, part);
  }
  if (!obj) {
    drop_wizard(vs);
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "monitors", "new");
  }
  if (cancel || event_cancel) {
    const int64_t parent = wizard_remembered_parent(vs);
    session->end_event();
    if (cancel) {
      drop_wizard(vs);
      guard.unlock();
      const std::string part = "parentid=" + (parent ? std::to_string(parent) : std::string()) + "&";
      return cgi_redirect_action(c, request, keep_alive, "monitors", "new", part.c_str());
    }
    guard.unlock();
    return redirect(c, request, keep_alive, "step=" + step + "&");
  }
  if (!changed) cgi_pending_to_once(vs);
  if (event_new) {
    session->end_event();
    if (xml_obj* w = wizard(vs)) start_scan(session, w, user);
    changed = true;
  }
  guard.unlock();
  if (changed) return redirect(c, request, keep_alive, (is_create ? "cmd=create&step=" : "step=") + step + "&");
  if (is_create) return create(c, request, keep_alive, session, user);

  // The page of the step.
  bool has_event = false;
  const char* status = nullptr;
  {
    config_store_hold hold("addwiz page", false);
    has_event = xml_find_child(session->tree(), "event") != nullptr;
    status = page_job_status_word(session);
  }
  char part[64];
  if (has_event && step[0] == '2') {
    std::snprintf(part, sizeof part, "v8_addwiz.event");
  } else if (step[0] == '0') {
    std::snprintf(part, sizeof part, "v8_addwiz.page1");
  } else {
    const int n = std::snprintf(part, sizeof part, "v8_addwiz.page%s", step.c_str());
    if (n < 0 || size_t(n) >= sizeof part || !tpl_find_part(part))
      return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
  }
  const cgi_page_vars vars{{"hhint", "maddwiz0"}, {"is.devices", "true"}, {"step", step}};
  cgi_page_vars values;
  if (status) values.push_back({".eventstatus", status});
  return cgi_render_page(c, keep_alive, session, user, "Add New Monitor", "monitors", "addwiz", vars, part, true,
                         values);
}
