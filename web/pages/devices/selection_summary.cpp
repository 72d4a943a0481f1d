#include "web/pages/devices/selection_summary.h"

#include <strings.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "base/json_escape.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "web/pages/devices/group_tree.h"
#include "web/pages/record_listings.h"
#include "web/pages/status/status_data.h"
#include "web/server/http_reply.h"
#include "web/server/access_refusal.h"

namespace {

bool invalid_in_selection(uint32_t type_id) {
  switch (type_id) {
    case config_typeid::root_group:
    case config_typeid::orphaned_group:
    case config_typeid::system_group:
    case config_typeid::managed_devices:
    case config_typeid::subnets_group: return true;
    default: return false;
  }
}

// The posted ids that are an optional "-" and digits (the empty text reads as 0), in field order.
std::vector<int64_t> posted_ids(const cgi_fields& body) {
  std::vector<int64_t> ids;
  for (const auto& [name, value] : body) {
    if (::strcasecmp(name.c_str(), "id") != 0) continue;
    int64_t id = 0;
    if (config_read_decimal_id(value.c_str(), id)) ids.push_back(id);
  }
  return ids;
}

// {"id":"<prefix><id>","ico":"<ico>","lbl":"<name>","type":"<type>"}
void item(MemQ& out, bool& first, const char* prefix, config_obj* record, const std::string& ico, const char* type,
          const char* name_key) {
  if (!first) out.append_byte(',');
  first = false;
  out.append_str("{\"id\":\"");
  out.append_str(prefix);
  out.append(std::to_string(record->id()));
  out.append_str("\",\"ico\":\"");
  out.append(ico);
  out.append_str("\",\"lbl\":\"");
  sz_ptr name;
  if (record->get_property(name_key, name) && name) json_escape_string(out, name.get());
  out.append_str("\",\"type\":\"");
  out.append_str(type);
  out.append_str("\"}");
}

std::string status_key(config_obj* container, group_visit_set& visit) {
  MemQ k;
  group_tree_status_key(k, container, visit);
  return k.read_string();
}

// {"id":"<id>","ico":"<ico>","lbl":"<label> (<count>)","type":"<type>","nodes":[<items>]}
void heading(MemQ& out, const char* id, const char* ico, const char* label, size_t count, const char* type,
             const std::string& items) {
  out.append_str("{\"id\":\"");
  out.append_str(id);
  out.append_str("\",\"ico\":\"");
  out.append_str(ico);
  out.append_str("\",\"lbl\":\"");
  json_escape_string(out, (std::string(label) + " (" + std::to_string(count) + ")").c_str());
  out.append_str("\",\"type\":\"");
  out.append_str(type);
  out.append_str("\",\"nodes\":[");
  out.append(items);
  out.append_str("]}");
}

}  // namespace

bool ajax_atom_text(const cgi_fields& query, const cgi_fields& body, kx6_user_obj* user, std::string& text) {
  if (!ajax_read_allowed(user)) return false;
  const std::string* fd = cgi_field_find("forcedel", query);
  const bool forcedel = fd && ::strcasecmp(fd->c_str(), "true") == 0;
  const std::vector<int64_t> ids = posted_ids(body);

  std::unordered_set<int64_t> selected;
  config_obj_collection chosen;
  group_visit_set visit;
  MemQ invalid;
  bool first_invalid = true;
  size_t invalid_count = 0;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    const int64_t id = *it;
    if (config_ref c = cfg_containers().find(id)) {
      const uint32_t t = c->type_id();
      if (invalid_in_selection(t)) {
        item(invalid, first_invalid, "inv.", c.get(), status_key(c.get(), visit), "g", ".grp.nv/ui/name");
        ++invalid_count;
      } else if (t == config_typeid::subnet || t == config_typeid::smart_group) {
        selected.insert(id);
        chosen.insert(c.get());
      } else if (kx6_group_obj* g = config_as_group(c.get())) {
        config_obj_collection below;
        g->collect_children(&below, true, true, true);
        for (const config_obj_collection::entry& e : below.entries()) {
          const bool container = config_is_container_type(e.type_id);
          if (container && (forcedel || e.type_id != config_typeid::device)) {
            chosen.insert(e.record);
            selected.insert(e.id);
          } else if (!container && forcedel) {
            selected.insert(e.id);
          }
        }
        if (t == config_typeid::device)
          for (const config_obj_collection::entry& e : below.entries())
            if (config_is_monitor_type(e.type_id)) selected.insert(e.id);
        selected.insert(id);
        chosen.insert(c.get());
      }
      continue;
    }
    if (cfg_monitors().contains(id)) selected.insert(id);
  }

  MemQ out(16368);
  out.append_str("[{\"type\":\"h\",\"nodes\":[");
  bool any_heading = false;
  tpl_list_store store;
  tpl_object_list* list = store.first_list();
  list->add_collection(chosen);
  list->sort("{d} .grp.sortn, {d} .grp.severity.both, .grp.nv/ui/name", &visit);
  {
    MemQ groups;
    bool first = true;
    size_t count = 0;
    for (size_t i = 0; i < list->count(); ++i) {
      config_obj* r = list->at(i);
      if (!selected.count(r->id()) || r->type_id() == config_typeid::device) continue;
      item(groups, first, "grp.", r, status_key(r, visit), "g", ".grp.nv/ui/name");
      ++count;
    }
    if (count) {
      heading(out, "grp", "8", "Groups", count, "g", groups.read_string());
      any_heading = true;
    }
  }
  {
    MemQ devices;
    bool first = true;
    size_t count = 0;
    for (size_t i = 0; i < list->count(); ++i) {
      config_obj* r = list->at(i);
      if (!selected.count(r->id()) || r->type_id() != config_typeid::device) continue;
      item(devices, first, "dev.", r, status_key(r, visit), "g", ".grp.nv/ui/name");
      ++count;
    }
    if (count) {
      if (any_heading) out.append_byte(',');
      heading(out, "dev", "d", "Devices", count, "o", devices.read_string());
      any_heading = true;
    }
  }
  {
    tpl_object_list* monitors = store.push_list();
    for (const config_obj_collection::entry* e : registry_entries_of(cfg_monitors(), selected))
      monitors->add(e->record);
    monitors->sort("{d} .mon.severity, .mon.nv/ui/name", nullptr);
    MemQ items;
    bool first = true;
    for (size_t i = 0; i < monitors->count(); ++i) {
      config_obj* r = monitors->at(i);
      sz_ptr severity;
      const std::string ico = r->get_property(".mon.severity", severity) && severity && *severity.get()
                                  ? std::string(severity.get())
                                  : std::string("8");
      item(items, first, "mon.", r, ico, "m", ".mon.nv/ui/name");
    }
    if (monitors->count()) {
      if (any_heading) out.append_byte(',');
      heading(out, "mon", "9", "Monitors", monitors->count(), "m", items.read_string());
    }
  }
  out.append_str("]}");
  if (invalid_count) {
    out.append_byte(',');
    heading(out, "inv", "9", "Invalid Selection", invalid_count, "g", invalid.read_string());
  }
  out.append_byte(']');
  text = out.read_string();
  return true;
}

bool ajax_atom_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj*, kx6_user_obj* user) {
  std::string text;
  bool allowed;
  access_refusal refusal;
  {
    config_store_hold hold("ajax atom", false);
    allowed = ajax_atom_text(query, body, user, text);
    if (!allowed) refusal = ajax_read_refusal(user, "atom");
  }
  if (!allowed) return access_refuse(c, request, keep_alive, refusal, access_reply::head);
  MemQ out(16368);
  out.append(text);
  // Data for the page's script, never a page: a name holding markup is no markup here.
  return http_send_html(c, out, keep_alive, "application/json", false, true, nullptr);
}
