#include "discovery/tactics/addwiz_scans.h"

#include <string>
#include <vector>

#include "discovery/tactics/candidate_tree.h"
#include "discovery/tactics/instance_tactics.h"
#include "monitors/bandwidth.h"
#include "monitors/battery_monitor.h"
#include "monitors/cpu_monitor.h"
#include "monitors/drive_space.h"
#include "monitors/fan_monitor.h"
#include "monitors/humidity_monitor.h"
#include "monitors/memory_monitor.h"
#include "monitors/printer_monitor.h"
#include "monitors/service_monitor.h"
#include "monitors/temperature_monitor.h"
#include "platform/ascii.h"

namespace {

constexpr int32_t kLimitS = 300;

void cpu_lister(const xml_obj* settings, int32_t budget, xml_obj* list) {
  mon_cpu_enum_instances(settings, budget, list, false);
}

std::vector<std::string> communities_of(const xml_obj* monitor) {
  std::vector<std::string> out;
  const xml_obj* list = xml_find_child(xml_find_child(monitor, "nv"), "communities");
  if (!list) return out;
  for (const xml_item* it = list->first; it; it = it->next)
    if (!it->is_element() && it->name && *it->name && it->text && *it->text) out.emplace_back(it->text);
  return out;
}

// The credential ids of "nv/cred": values named "monitoring..." (letter case ignored).
std::vector<std::string> credentials_of(const xml_obj* monitor) {
  std::vector<std::string> out;
  const xml_obj* nv = xml_find_child(monitor, "nv");
  const xml_obj* cred = xml_find_child(nv, "cred");
  if (!cred) return out;
  for (const xml_item* it = cred->first; it; it = it->next) {
    if (it->is_element() || !it->name) continue;
    const std::string_view name(it->name);
    if (name.size() >= 10 && platform::ascii_iequals(name.substr(0, 10), "monitoring")) out.emplace_back(it->text);
  }
  return out;
}

struct windows_spec {
  const char* name;
  const char* tactic;
  bool on;
};

struct wizard_kind {
  candidate_lister list;
  const char* result_name;
  std::vector<candidate_item> snmp;
  bool run_snmp;
  std::vector<windows_spec> windows;
  bool windows_first;
  const char* local;
  bool drivespace;
};

void wizard_snmp(xml_obj* monitor, const wizard_kind& kind, xml_obj* node) {
  if (!kind.run_snmp || kind.snmp.empty()) return;
  std::vector<bool> pending(kind.snmp.size(), true);
  for (const std::string& community : communities_of(monitor)) {
    xml_set_value_at_path(monitor, "nv/community", community.c_str());
    bool any = false;
    for (size_t j = 0; j < kind.snmp.size(); ++j) {
      if (!pending[j]) continue;
      xml_ptr list = candidate_list({kind.snmp[j]});
      xml_obj* c = xml_find_child(list.get(), kind.snmp[j].name);
      enumerate_with_copy(kind.list, monitor, kLimitS, list.get());
      if (!xml_find_child(c, "instances")) {
        any = true;
        continue;
      }
      xml_set_value(c, "community", community.c_str());
      xml_add_child(node, kind.snmp[j].name, xml_remove_child(list.get(), c));
      pending[j] = false;
    }
    if (!any) break;
  }
}

void wizard_windows(xml_obj* monitor, const wizard_kind& kind, xml_obj* node) {
  std::vector<bool> pending;
  bool any = false;
  for (const auto& w : kind.windows) {
    pending.push_back(w.on);
    any = any || w.on;
  }
  if (!any) return;
  const std::vector<std::string> ids = credentials_of(monitor);
  // The list leaves M for the phase; each try writes its own id.
  xml_obj* nv = xml_find_child(monitor, "nv");
  xml_ptr taken(nv ? xml_remove_child(nv, xml_find_child(nv, "cred")) : nullptr);
  const size_t tries = ids.empty() ? 1 : ids.size();
  for (size_t t = 0; t < tries && any; ++t) {
    const std::string* id = ids.empty() ? nullptr : &ids[t];
    if (id && !(kind.drivespace && !id->empty() && (*id)[0] == '0'))
      xml_set_value_at_path(monitor, "nv/cred/monitoring", id->c_str());
    xml_ptr list(xml_new());
    std::vector<xml_obj*> made(kind.windows.size(), nullptr);
    for (size_t j = 0; j < kind.windows.size(); ++j) {
      if (!pending[j]) continue;
      made[j] = xml_add_new_child(list.get(), kind.windows[j].name);
      xml_add_value(made[j], "tactic", kind.windows[j].tactic);
    }
    enumerate_with_copy(kind.list, monitor, kLimitS, list.get());
    any = false;
    for (size_t j = 0; j < kind.windows.size(); ++j) {
      if (made[j] && xml_find_child(made[j], "instances")) {
        if (id) xml_set_value(made[j], "cred", id->c_str());
        xml_add_child(node, kind.windows[j].name, xml_remove_child(list.get(), made[j]));
        pending[j] = false;
      }
      any = any || pending[j];
    }
  }
}

bool run_wizard_kind(xml_obj* result, xml_obj* monitor, bool local, const wizard_kind& kind) {
  if (!result || !monitor) return false;
  xml_ptr node(xml_new());
  if (kind.windows_first) {
    wizard_windows(monitor, kind, node.get());
    wizard_snmp(monitor, kind, node.get());
  } else {
    wizard_snmp(monitor, kind, node.get());
    wizard_windows(monitor, kind, node.get());
  }
  if (local && kind.local) {
    xml_ptr list = candidate_list({{kind.local, "local"}});
    enumerate_with_copy(kind.list, monitor, kLimitS, list.get());
    xml_move_items(node.get(), list.get());
  }
  tactic_results_finish(node.get());
  xml_add_child(result, kind.result_name, node.release());
  return true;
}

// Temperature, humidity and fan: all vendors in one enumeration per community.
bool run_vendor_tables(xml_obj* result, xml_obj* monitor, candidate_lister lister, const char* result_name,
                       const std::vector<candidate_item>& specs, int32_t limit) {
  if (!result || !monitor) return false;
  xml_ptr node(xml_new());
  for (const std::string& community : communities_of(monitor)) {
    xml_set_value_at_path(monitor, "nv/community", community.c_str());
    xml_ptr list = candidate_list(specs);
    for (xml_item* it = list->first; it; it = it->next)
      if (it->is_element()) xml_set_value(it->child, "community", community.c_str());
    enumerate_with_copy(lister, monitor, limit, list.get());
    const bool found = tactic_results_finish(list.get()) > 0;
    node = std::move(list);
    if (found) break;
  }
  xml_add_child(result, result_name, node.release());
  return true;
}

}  // namespace

bool addwiz_scan_bandwidth(xml_obj* result, xml_obj* monitor, bool local) {
  const wizard_kind kind{mon_bandwidth_enum_instances, "bandwidthscan", {{"u0", "snmp_hostresources"}}, true, {},
                         false, "u2", false};
  return run_wizard_kind(result, monitor, local, kind);
}

bool addwiz_scan_printer(xml_obj* result, xml_obj* monitor, bool local) {
  const wizard_kind kind{mon_printer_enum_instances, "printerscan", {{"u0", "snmp_hostresources"}}, true, {},
                         false, "u2", false};
  return run_wizard_kind(result, monitor, local, kind);
}

bool addwiz_scan_cpu(xml_obj* result, xml_obj* monitor, bool local, bool use_snmp, bool use_windows) {
  const wizard_kind kind{cpu_lister, "cpuscan",
                         {{"u0", "snmp_ucd"}, {"u1", "snmp_hostresources"}, {"u2", "snmp_informant"}, {"u3", "snmp_cisco"}},
                         use_snmp, {{"u5", "wmi", use_windows}}, false, "u4", false};
  return run_wizard_kind(result, monitor, local, kind);
}

bool addwiz_scan_battery(xml_obj* result, xml_obj* monitor, bool local) {
  const wizard_kind kind{mon_battery_enum_instances, "batteryscan",
                         {{"u0", "snmp_ups"}, {"u1", "snmp_apc"}, {"u2", "snmp_xups"}}, true, {}, false, nullptr, false};
  return run_wizard_kind(result, monitor, local, kind);
}

bool addwiz_scan_memory(xml_obj* result, xml_obj* monitor, bool local, bool use_snmp, bool use_windows) {
  const wizard_kind kind{mon_memory_enum_instances, "memoryscan",
                         {{"u0", "snmp_informant"}, {"u1", "snmp_hostresources"}, {"u2", "snmp_cisco"}},
                         use_snmp, {{"u4", "wmi", use_windows}}, false, "u3", false};
  return run_wizard_kind(result, monitor, local, kind);
}

bool addwiz_scan_drivespace(xml_obj* result, xml_obj* monitor, bool local, bool use_snmp, bool use_rpc,
                            bool use_wmi) {
  if (!result || !monitor) return false;
  xml_set_value_at_path(monitor, "nv/protocol", "direct");
  const wizard_kind kind{mon_drivespace_enum_instances, "drivespacescan",
                         {{"u4", "snmp_informant"}, {"u2", "snmp_hostresources"}}, use_snmp,
                         {{"u0", "rpc", use_rpc}, {"u1", "wmi", use_wmi}}, true, "u5", true};
  return run_wizard_kind(result, monitor, local, kind);
}

bool addwiz_scan_services(xml_obj* result, xml_obj* monitor, bool local, bool use_snmp, bool use_rpc,
                          bool use_wmi) {
  if (!result || !monitor) return false;
  xml_obj* nv = xml_make_path(monitor, "nv");
  xml_add_value(nv, "tactic", "snmp_hostresources");
  xml_add_value(nv, "tactic", "rpc");
  const wizard_kind kind{mon_service_enum_instances, "set", {{"u2", "snmp_hostresources"}}, use_snmp,
                         {{"u0", "rpc", use_rpc}, {"u1", "wmi", use_wmi}}, true, nullptr, false};
  return run_wizard_kind(result, monitor, local, kind);
}

bool addwiz_scan_temperature(xml_obj* result, xml_obj* monitor, bool) {
  return run_vendor_tables(result, monitor, mon_temperature_enum_instances, "temperaturescan",
                           {{"u0", "snmp_apc"}, {"u1", "snmp_sensatronics"}, {"u2", "snmp_dell"},
                            {"u3", "snmp_powerware"}, {"u4", "snmp_ups"}, {"u5", "snmp_hp"}, {"u6", "snmp_netbotz"},
                            {"u7", "snmp_ibm"}, {"u8", "snmp_tripplite"}, {"u9", "snmp_netbotz"}, {"u10", "snmp_cisco"}},
                           5000);
}

bool addwiz_scan_humidity(xml_obj* result, xml_obj* monitor, bool) {
  return run_vendor_tables(result, monitor, mon_humidity_enum_instances, "humidityscan",
                           {{"u0", "snmp_apc"}, {"u1", "snmp_sensatronics"}, {"u2", "snmp_netbotz"},
                            {"u3", "snmp_tripplite"}},
                           kLimitS);
}

bool addwiz_scan_fan(xml_obj* result, xml_obj* monitor, bool) {
  return run_vendor_tables(result, monitor, mon_fan_enum_instances, "fanscan",
                           {{"u0", "snmp_dell"}, {"u1", "snmp_hp"}, {"u2", "snmp_ibm"}, {"u3", "snmp_cisco"}}, kLimitS);
}
