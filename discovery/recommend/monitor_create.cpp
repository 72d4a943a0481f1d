#include "discovery/recommend/monitor_create.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <ctime>
#include <vector>

#include "base/log_line.h"
#include "base/logger.h"
#include "base/strutil.h"
#include "base/timezone.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/discovrecs_obj.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "discovery/tactics/access_checks.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/tpl_registry.h"

namespace {

bool ieq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

int64_t read_id(const char* text) {
  int64_t v = 0;
  return text && sz_to_int64(text, v) ? v : 0;
}

std::string id_text(int64_t id) { return std::to_string(id); }

// What every kind reads from its scan node and the wizard.
struct create_inputs {
  xml_obj* a = nullptr;
  const char* address = nullptr;
  const char* server = nullptr;
  const char* handle = nullptr;
  const char* desc = nullptr;
  const char* tactic = nullptr;
  const char* community = nullptr;
  const char* cred = nullptr;
  const char* snmpver = "1";
  const xml_obj* snmpv3 = nullptr;
};

void snmp_settings(xml_obj* m, const create_inputs& in) {
  xml_set_value_at_path(m, "nv/addr", in.address);
  xml_set_value_at_path(m, "nv/port", "161");
  if (in.community) xml_set_value_at_path(m, "nv/community", in.community);
  xml_set_value_at_path(m, "nv/snmpver", in.snmpver);
  if (in.snmpv3) xml_set_value_at_path(m, "nv/snmpv3cred/monitoring", xml_get_text(in.snmpv3, "monitoring", ""));
}

void windows_settings(xml_obj* m, const create_inputs& in) {
  xml_set_value_at_path(m, "nv/target", in.address);
  if (in.cred) xml_set_value_at_path(m, "nv/cred/monitoring", in.cred);
}

void instance_values(xml_obj* m, const create_inputs& in) {
  if (in.handle) xml_set_value_at_path(m, "nv/instance/handle", in.handle);
  if (in.desc) xml_set_value_at_path(m, "nv/instance/desc", in.desc);
}

struct create_kind {
  const char* word;
  uint32_t type;
  const char* type_word;
  bool montype;
};
constexpr create_kind kinds[] = {
    {"memory", 35, "Memory", true},           {"cpu", 36, "CPU", true},
    {"bandwidth", 37, "Bandwidth", true},     {"printer", 42, "Printer", true},
    {"drivespace", 200, "Drivespace", true},  {"battery", 38, "Battery", false},
    {"temperature", 39, "Temperature", false}, {"humidity", 40, "Humidity", false},
    {"fan", 41, "Fan", false},                {"services", 206, "Service", false},
    {"PING", 16, "PING", true},               {"exchange", 209, "Microsoft Exchange 2000/2003 Server", true},
    {"exchange2007", 214, "Microsoft Exchange 2007/2010 Server", true},
    {"windows", 215, "Microsoft Windows", true}, {"sqlserver", 210, "Microsoft SQL Server", true},
};

const char* scan_node_of(uint32_t type) {
  switch (type) {
    case 209: return "exchangescan";
    case 214: return "exchange2007scan";
    case 215: return "windowsscan";
    default: return "sqlserverscan";
  }
}

// The stored record's tree carries the id and parent the store gave it.
void note_created(xml_obj* tree, uint32_t type, const std::string& name, const char* address, int64_t id) {
  config_ref stored = cfg_monitors().find(id);
  monrec_note_montype(xml_find_child(tree, "montypes"), type, name.c_str(), address, stored ? stored->tree() : nullptr);
}

// Creates the monitor of one indexed node: null when it was stored, else why not.
const char* create_one(xml_obj* tree, xml_obj* node, const create_kind* kind, bool port_monitor) {
  static constexpr const char* no_address = "the device has no address";
  static constexpr const char* no_instance = "the scan did not name the instance";
  static constexpr const char* not_stored = "its record could not be stored";
  create_inputs in;
  in.a = xml_make_path(tree, "addserver");
  in.address = xml_value_text(in.a, "addr");
  const char* group_name = xml_value_text(in.a, "newgroupname");
  in.server = group_name ? group_name : in.address;
  if (const char* v = xml_value_text(in.a, "snmpver")) in.snmpver = v;
  in.snmpv3 = xml_find_child(in.a, "snmpv3cred");
  in.handle = xml_value_text(node, "handle");
  in.desc = xml_value_text(node, "desc");
  in.tactic = xml_value_text(node, "tactic");
  const xml_obj* candidate = node->parent ? node->parent->parent : nullptr;
  in.community = xml_value_text(candidate, "community");
  in.cred = xml_value_text(candidate, "cred");
  if (!in.address) return no_address;

  if (port_monitor) {
    const char* port = xml_value_text(node, "port");
    if (!port || !*port) return no_instance;
    const uint32_t type =
        uint32_t(monitor_type_for_port(uint32_t(std::strtoul(port, nullptr, 10)), xml_value_text(node, "type")));
    xml_ptr m(xml_new());
    config_apply_defaults(type, m.get());
    xml_set_value_at_path(m.get(), "nv/addr", in.address);
    xml_set_value_at_path(m.get(), "nv/port", port);
    switch (type) {
      case 24: case 29: case 35: case 36: case 38: case 39: case 40: case 41: case 200: {
        const char* community = xml_value_text(node->parent, "community");
        if (!community) community = xml_value_text(node, "community");
        if (community) xml_set_value_at_path(m.get(), "nv/community", community);
        xml_set_value_at_path(m.get(), "nv/snmpver", in.snmpver);
        if (in.snmpv3) xml_set_value_at_path(m.get(), "nv/snmpv3cred/monitoring", xml_get_text(in.snmpv3, "monitoring", ""));
        break;
      }
      default: break;
    }
    const std::string type_word = config_type_name(type);
    const std::string name = monrec_instance_name(in.a, in.server, nullptr, type_word.c_str());
    xml_set_value_at_path(m.get(), "nv/ui/name", name.c_str());
    int64_t id = 0;
    if (!monrec_create_monitor(tree, std::move(m), type, false, &id)) return not_stored;
    note_created(tree, type, name, in.address, id);
    return nullptr;
  }

  const uint32_t type = kind->type;
  const std::string t = in.tactic ? in.tactic : "";
  switch (type) {
    case 35: if (!in.desc || !in.handle) return no_instance; break;
    case 36: if (!in.handle || !in.desc) return no_instance; break;
    case 37: case 42: if (!in.desc) return no_instance; break;
    default: break;
  }
  xml_ptr m(xml_new());
  config_apply_defaults(type, m.get(), type == 16);
  xml_obj* mt = m.get();
  const bool resource = (type >= 35 && type <= 42) || type == 200 || type == 206;
  if (resource && in.tactic) xml_set_value_at_path(mt, "nv/tactic", in.tactic);
  bool with_instance = resource;
  switch (type) {
    case 35:
      instance_values(mt, in);
      if (t == "wmi") windows_settings(mt, in);
      else if (!t.empty() && t != "local") snmp_settings(mt, in);
      break;
    case 36:
      if (t == "rpc" || t == "wmi") windows_settings(mt, in);
      else snmp_settings(mt, in);  // "local" writes the same values
      instance_values(mt, in);
      break;
    case 37:
      instance_values(mt, in);
      if (const char* speed = xml_value_text(node, "ifspeed")) xml_set_value_at_path(mt, "nv/instance/ifspeed", speed);
      snmp_settings(mt, in);
      break;
    case 42: case 39: case 41:
      instance_values(mt, in);
      snmp_settings(mt, in);
      break;
    case 40:
      instance_values(mt, in);
      snmp_settings(mt, in);
      xml_set_value_at_path(mt, "nv/thold/avgmin", "15");
      xml_set_value_at_path(mt, "nv/thold/avgmax", "65");
      break;
    case 38:
      instance_values(mt, in);
      snmp_settings(mt, in);
      xml_set_value_at_path(mt, "nv/thold/avgmin", "15");
      break;
    case 200:
      instance_values(mt, in);
      if (t == "rpc" || t == "wmi") {
        if (in.cred) xml_set_value_at_path(mt, "nv/cred/monitoring", in.cred);
        xml_set_value_at_path(mt, "nv/target", in.address);
      } else if (t == "local") {
        xml_set_value_at_path(mt, "nv/share", in.handle ? in.handle : "");
        xml_set_value_at_path(mt, "nv/thold/metric", "%");
        xml_set_value_at_path(mt, "nv/thold/avgmin", "15");
      } else if (t == "snmp_hostresources" || t == "snmp_informant") {
        xml_set_value_at_path(mt, "nv/drive", in.handle ? in.handle : "");
        xml_set_value_at_path(mt, "nv/thold/metric", "%");
        xml_set_value_at_path(mt, "nv/thold/avgmin", "15");
        snmp_settings(mt, in);
      }
      break;
    case 206: {
      const char* chosen = xml_get_text(in.a, "tactics/services", nullptr);
      const std::string effective = chosen ? chosen : t;
      if (effective == "rpc" || effective == "wmi") windows_settings(mt, in);
      else snmp_settings(mt, in);
      instance_values(mt, in);
      break;
    }
    case 16:
      xml_set_value_at_path(mt, "nv/addr", in.address);
      with_instance = false;
      break;
    default: {  // Exchange, Windows, SQL Server: the scan's performance-counter settings
      with_instance = false;
      const std::string path = std::string(scan_node_of(type)) + "/?/nv";
      if (const xml_obj* nv = xml_find_path(node, path.c_str(), nullptr, nullptr, true)) {
        if (xml_obj* old = xml_find_child(mt, "nv")) xml_free(xml_remove_child(mt, old));
        xml_add_child(mt, "nv", xml_clone(nv));
      }
      xml_set_value_at_path(mt, "nv/target", in.address);
      const std::string cred_path = std::string(scan_node_of(type)) + "/cred";
      if (const char* cred = xml_get_text(node, cred_path.c_str(), nullptr))
        xml_set_value_at_path(mt, "nv/cred/monitoring", cred);
      break;
    }
  }
  const std::string name = monrec_instance_name(in.a, in.server, with_instance ? in.desc : nullptr, kind->type_word);
  xml_set_value_at_path(mt, "nv/ui/name", name.c_str());
  int64_t id = 0;
  if (!monrec_create_monitor(tree, std::move(m), type, type == 16, &id)) return not_stored;
  if (kind->montype) note_created(tree, type, name, in.address, id);
  return nullptr;
}

// A proposal that could not be made, for the page that follows the creation ("event2/notmade") and
// the log: its kind and what it watches, and why.
void note_not_made(xml_obj* tree, const xml_obj* node, uint32_t type, const char* why) {
  // The kind by the name the pages give it (the text table), else its key.
  std::string what = config_type_name(type);
  if (const tpl_part_ref title = tpl_find_part(("text_en.kind." + std::to_string(type)).c_str())) {
    const std::string_view text = title.text();
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos) what = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  }
  const char* detail = xml_value_text(node, "desc");
  if (!detail) detail = xml_value_text(node, "port");
  if (detail && *detail) what += std::string(" ") + detail;
  const char* address = xml_get_text(tree, "addserver/addr", "");
  service_logger()->error("a proposed {} monitor of {} was not made: {}", log_line_escape(what), log_line_escape(address),
                          why);
  xml_add_value(xml_make_path(tree, "event2/notmade"), "monitor", (what + " (" + why + ")").c_str());
}

}  // namespace

uint32_t monrec_kind_type(const std::string& word) {
  std::string w = word;
  if (w.size() > 4 && strcasecmp(w.c_str() + w.size() - 4, "scan") == 0) w.resize(w.size() - 4);
  for (const create_kind& k : kinds)
    if (ieq(w.c_str(), k.word)) return k.type;
  return 0;
}

void monrec_add_createdate(xml_obj* record_tree) {
  if (!record_tree) return;
  xml_obj* tags = xml_make_path(record_tree, "tags");
  int zone = 0;
  tz_detect_local(zone);
  tz_calendar cal;
  tz_date d;
  const uint32_t now = uint32_t(std::time(nullptr));
  if (!tz_select(cal, zone) || !tz_break_down(cal, now, d)) return;  // no date without a calendar
  char text[64];
  std::snprintf(text, sizeof text, "%s/%02d/%04d/%02d:%02d:%02d", tz_month_short_names[d.month % 12],
                d.day_of_month + 1, d.year, d.hour, d.minute, d.second);
  xml_obj* tag = xml_add_new_child(tags, "tag");
  xml_add_value(tag, "name", "createdate");
  xml_add_value(tag, "value", text);
}

std::string monrec_instance_name(const xml_obj* a, const char* server, const char* instance, const char* type) {
  const char* convention = xml_value_text(a, "nameconvention");
  const std::string conv = convention ? convention : "SERVER_INSTANCE_TYPE";
  std::vector<std::string> tokens;
  size_t start = 0;
  while (tokens.size() < 3) {
    const size_t sep = conv.find('_', start);
    std::string tok = conv.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (tok.size() > 255) tok.resize(255);
    tokens.push_back(tok);
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  const char* sep_value = xml_value_text(a, "nameseperator");
  const std::string s = sep_value ? sep_value : "1";
  const bool brackets = s == "2";
  const char* separator = s == "3" ? "|" : s == "4" ? "," : " ";  // outside 1-4: a blank

  std::string name;
  bool first = true;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const char* part = nullptr;
    bool is_instance = false;
    if (ieq(tokens[i].c_str(), "SERVER")) part = server;
    else if (ieq(tokens[i].c_str(), "INSTANCE")) part = instance, is_instance = true;
    else if (ieq(tokens[i].c_str(), "TYPE")) part = type;
    if (!part) continue;
    if (brackets) {
      name += "[";
      name += part;
      name += (i == 0 || (i == 1 && is_instance)) ? "]" : "] ";
    } else {
      if (!first) name += separator;
      name += part;
    }
    first = false;
  }
  return name;
}

int64_t monrec_ensure_device(xml_obj* tree, int64_t scan_id, bool* withdrawn) {
  if (withdrawn) *withdrawn = false;
  if (!tree) return 0;
  xml_obj* a = xml_make_path(tree, "addserver");
  const char* group_name = xml_value_text(a, "newgroupname");
  const std::string name = group_name && *group_name ? group_name : xml_get_text(a, "addr", "");

  int64_t id = scan_id;
  if (!id) id = config_find_id_by_name(&cfg_containers(), name.c_str());
  if (!id) id = read_id(xml_value_text(a, "scanid"));
  if (!id) id = config_new_object_id();

  const std::string text = id_text(id);
  if (config_ref existing = cfg_containers().find(id)) {
    xml_set_value(a, "createingroup", "existing");
    xml_set_value(a, "groupparentid", text.c_str());
    sz_ptr shown;
    if (existing->get_property(".mon.nv/ui/name", shown) && shown) xml_set_value(a, "newgroupname", shown.get());
    xml_add_value_at_path(tree, "wiz/newalert/items/item", text.c_str());
    return id;
  }

  config_ref scan_list = cfg_singleton_get(config_typeid::network_scan);
  if (!scan_list || !scan_list->tree()) return 0;
  xml_ptr device(xml_new());
  xml_add_value(device.get(), "id", text.c_str());
  xml_add_value(device.get(), "typeid", "3899973");
  xml_add_new_child(device.get(), "col");
  xml_add_new_child(device.get(), "depends");
  xml_set_value_at_path(device.get(), "nv/ui/name", name.c_str());
  monrec_add_createdate(device.get());
  if (const xml_obj* entries = xml_find_child(scan_list->tree(), "entries"))
    for (const xml_item* it = entries->first; it; it = it->next) {
      if (!it->is_element() || std::strcmp(it->name, "entry") != 0) continue;
      if (!ieq(xml_value_text(it->child, "file"), text.c_str())) continue;
      if (const xml_obj* props = xml_find_child(it->child, "props")) xml_add_child(device.get(), "props", xml_clone(props));
      if (const xml_obj* addresses = xml_find_child(it->child, "addresses"))
        xml_add_child(device.get(), "addresses", xml_clone(addresses));
      break;
    }
  // The device's page and its new monitors take the address the device was scanned at, and the
  // device type the scan classified (an unclassified device keeps none).
  if (const char* addr = xml_value_text(a, "addr"); addr && *addr) xml_set_value_at_path(device.get(), "nv/addr", addr);
  if (const char* type = xml_get_text(device.get(), "props/type", nullptr); type && *type && !ieq(type, "unknown"))
    xml_set_value_at_path(device.get(), "nv/devicetype", type);

  config_ref record(config_create_object(config_typeid::device, id));
  if (record && record->attach_tree(device.release(), true) && config_write_object_file(record->copy_for_save(), id)) {
    cfg_containers().insert(record.get());
    int64_t parent_id = read_id(xml_value_text(a, "groupparentid"));
    if (!parent_id)
      if (config_ref managed = cfg_singleton_get(config_typeid::managed_devices)) parent_id = managed->id();
    if (parent_id) {
      config_ref parent = cfg_containers().find(parent_id);
      if (!parent) parent = cfg_singleton_get(config_typeid::orphaned_group);
      // A device its container's file does not list would be gone after a restart, its monitors
      // with it: it is taken out again, and the run's monitors are not made.
      if (parent && !config_place_new(cfg_containers(), record.get(), parent.get())) {
        cgi_note_not_saved(tree, cgi_placement_not_written("new device " + name, "it was not added") + ".");
        if (withdrawn) *withdrawn = true;
        return 0;
      }
    }
    xml_add_value_at_path(tree, "wiz/newalert/items/item", text.c_str());
    // Devices that discovery makes join the express discovery alert profile when the user asked
    // for one; a device that is not in the store is not listed there.
    if (const int64_t profile_id = express_discovery_alert_profile_id().load())
      if (config_ref found = cfg_profiles().find(profile_id))
        if (auto* profile = dynamic_cast<kx6_profile_obj*>(found.get())) {
          profile->listing.insert(record.get());
          // A listing its file did not take is not kept either (the write logged why).
          if (!config_write_object_file(profile->copy_for_save(), profile->id())) profile->listing.remove(id);
        }
  }
  xml_set_value(a, "createingroup", "existing");
  xml_set_value(a, "groupparentid", text.c_str());
  return id;
}

std::atomic<int64_t>& express_discovery_alert_profile_id() {
  static std::atomic<int64_t> id{0};
  return id;
}

bool monrec_create_monitor(xml_obj* tree, xml_ptr m, uint32_t type_id, bool member, int64_t* out_id) {
  if (!tree || !m) return false;
  const int64_t id = config_new_object_id();
  if (out_id) *out_id = id;
  xml_obj* a = xml_make_path(tree, "addserver");
  int64_t scan_id = read_id(xml_value_text(a, "id"));
  if (!scan_id) scan_id = read_id(xml_value_text(a, "file"));
  int64_t device = 0;
  if (ieq(xml_value_text(a, "createingroup"), "existing")) device = read_id(xml_value_text(a, "groupparentid"));
  if (!device) {
    bool withdrawn = false;
    device = monrec_ensure_device(tree, scan_id, &withdrawn);
    if (withdrawn) return false;
  }
  const std::string device_text = id_text(device);
  if (xml_obj* event2 = xml_find_child(tree, "event2"))
    if (!xml_find_value_eq(event2, "group", device_text.c_str())) xml_add_value(event2, "group", device_text.c_str());

  monrec_add_createdate(m.get());
  xml_set_value(m.get(), "id", id_text(id).c_str());
  xml_set_value(m.get(), "parentid", device_text.c_str());
  xml_set_value(m.get(), "typeid", std::to_string(type_id).c_str());
  xml_set_value(m.get(), "enabled", "true");
  if (config_ref server = cfg_singleton_get(config_typeid::server_settings)) {
    sz_ptr v;
    const bool have = server->get_property("defaults/stats/enabled", v) && v;
    xml_set_value_at_path(m.get(), "stats/enabled", have ? v.get() : "false");
  }

  config_ref record(config_create_object(type_id, id));
  if (!record || !record->attach_tree(m.release(), true)) return false;  // a refused tree is freed by the record
  if (auto* monitor = dynamic_cast<kx6_monitor_obj*>(record.get())) monitor->parentid = device;
  if (!config_write_object_file(record->copy_for_save(), id)) return false;
  cfg_monitors().insert(record.get());
  if (device && device != cfg_root_group_id().load()) {
    config_ref parent = cfg_containers().find(device);
    if (!parent) parent = cfg_singleton_get(config_typeid::orphaned_group);
    // One whose device's file does not take it is taken out again.
    if (parent && !config_place_new(cfg_monitors(), record.get(), parent.get(), member)) return false;
  }
  if (xml_obj* event2 = xml_find_child(tree, "event2")) xml_add_value(event2, "monitor", id_text(id).c_str());
  return true;
}

void monrec_note_montype(xml_obj* montypes, uint32_t type_id, const char* name, const char* address,
                         const xml_obj* monitor) {
  if (!montypes) return;
  const std::string type = std::to_string(type_id);
  xml_obj* m = xml_make_path(montypes, ("m" + type).c_str());
  xml_set_value(m, "typeid", type.c_str());
  xml_obj* device = xml_add_new_child(xml_make_path(m, "devices"), "device");
  xml_add_value(device, "name", name ? name : "");
  xml_add_value(device, "addr", address ? address : "");
  xml_add_value(device, "id", xml_get_text(monitor, "id", ""));
  xml_add_value(device, "parentid", xml_get_text(monitor, "parentid", ""));
}

bool monrec_create_checked(xml_obj* tree, const xml_obj* checked, const xml_obj* settings, monrec_table* index) {
  if (!tree || !checked || !index) return true;
  if (xml_obj* event = xml_find_child(tree, "event"))
    if (xml_obj* old = xml_find_child(event, "createsummary")) xml_free(xml_remove_child(event, old));
  (void)settings;  // the create modes take their settings from the scan nodes
  for (const xml_item* it = checked->first; it; it = it->next) {
    if (it->is_element() || std::strcmp(it->name, "checked") != 0) continue;
    xml_obj* node = index->node(it->text);
    if (!node) continue;
    const char* type = xml_value_text(node, "type");
    if (!type) continue;
    if (ieq(type, "TCP") || ieq(type, "UDP")) {
      if (const char* why = create_one(tree, node, nullptr, true)) {
        const uint32_t port = uint32_t(std::strtoul(xml_get_text(node, "port", "0"), nullptr, 10));
        note_not_made(tree, node, uint32_t(monitor_type_for_port(port, type)), why);
      }
      continue;
    }
    for (const create_kind& k : kinds)
      if (ieq(type, k.word)) {
        if (const char* why = create_one(tree, node, &k, false)) note_not_made(tree, node, k.type, why);
        break;
      }
  }
  return true;
}

std::string monrec_not_made_text(const xml_obj* tree) {
  std::vector<std::string> items;
  const xml_obj* notmade = xml_find_path(tree, "event2/notmade", nullptr, nullptr, false);
  for (const xml_item* it = notmade ? notmade->first : nullptr; it; it = it->next)
    if (!it->is_element() && std::strcmp(it->name, "monitor") == 0 && it->text) items.emplace_back(it->text);
  if (items.empty()) return {};
  std::string text = std::to_string(items.size()) +
                     (items.size() == 1 ? " proposed monitor was not made: " : " proposed monitors were not made: ");
  for (size_t i = 0; i < items.size(); ++i) text += (i ? "; " : "") + items[i];
  return text + ".";
}

namespace {

// One summary entry; 1 when written (or there is no "event" to write to), 0 when a required value
// is missing.
int summarise_one(xml_obj* tree, const xml_obj* node, const char* type, int n) {
  const xml_obj* a = xml_find_child(tree, "addserver");
  const char* address = xml_value_text(a, "addr");
  const char* handle = xml_value_text(node, "handle");
  const char* desc = xml_value_text(node, "desc");
  const char* tactic = xml_value_text(node, "tactic");
  std::string word = type;
  for (const char* suffix : {"scan", "/set"})
    if (word.size() > std::strlen(suffix) && word.compare(word.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
      word.resize(word.size() - std::strlen(suffix));
  for (char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (!address) return 0;
  if ((word == "memory" || word == "cpu") && (!desc || !handle)) return 0;
  if ((word == "bandwidth" || word == "printer") && !desc) return 0;
  xml_obj* event = xml_find_child(tree, "event");
  if (!event) return 1;
  const std::string base = "createsummary/monitors/";
  const auto put = [&](const std::string& path, const char* value) {
    xml_set_value_at_path(event, (base + path).c_str(), value ? value : "");
  };
  struct fixed {
    const char* word;
    const char* desc;
    const char* type;
  };
  static constexpr fixed fixed_kinds[] = {
      {"ping", "PING", "ICMP"},
      {"exchange", "Microsoft Exchange 2000/2003 Server", "EXCHANGE"},
      {"exchange2007", "Microsoft Exchange 2007/2010 Server", "EXCHANGE2007"},
      {"windows", "Microsoft Windows", "WINDOWS"},
      {"sqlserver", "Microsoft SQL Server", "SQLSERVER"},
  };
  for (const fixed& f : fixed_kinds)
    if (word == f.word) {
      put(std::string(f.word) + "/desc", f.desc);
      put(std::string(f.word) + "/type", f.type);
      return 1;
    }
  const std::string number = std::to_string(n);
  if (word == "tcp" || word == "udp") {
    const char* port = xml_value_text(node, "port");
    if (!port) return 0;
    const uint32_t t = uint32_t(monitor_type_for_port(uint32_t(std::strtoul(port, nullptr, 10)), type));
    put("basic" + number + "/desc", config_type_name(t));
    put("basic" + number + "/type", "Basic");
    return 1;
  }
  const std::string key = (word == "services" ? "services" : word) + number;
  put(key + "/desc", desc);
  if (word == "memory") put(key + "/handle", handle);
  put(key + "/tactic", tactic);
  put(key + "/type", word == "services" ? "service" : word.c_str());
  return 1;
}

}  // namespace

int monrec_create_summary(xml_obj* tree, monrec_table* index) {
  if (!tree || !index) return 0;
  if (xml_obj* event = xml_find_child(tree, "event"))
    if (xml_obj* old = xml_find_child(event, "createsummary")) xml_free(xml_remove_child(event, old));
  static constexpr const char* known[] = {"bandwidth", "printer", "drivespace", "memory", "battery", "cpu",
                                          "temperature", "humidity", "fan", "services", "exchange",
                                          "exchange2007", "windows", "sqlserver"};
  const xml_obj* checked = xml_find_path(tree, "addserver/checkedmonitors", nullptr, nullptr, false);
  int n = 0;
  if (!checked) return 0;
  for (const xml_item* it = checked->first; it; it = it->next) {
    if (it->is_element() || std::strcmp(it->name, "checked") != 0) continue;
    const xml_obj* node = index->node(it->text);
    const char* type = xml_value_text(node, "type");
    if (!type) continue;
    bool usable = ieq(type, "TCP") || ieq(type, "UDP") || ieq(type, "PING") || ieq(type, "services/set");
    for (const char* k : known)
      if (ieq(type, k) || ieq(type, (std::string(k) + "scan").c_str())) usable = true;
    if (usable) n += summarise_one(tree, node, type, n);
  }
  return n;
}
