#include "discovery/tactics/instance_tactics.h"

#include <string>
#include <vector>

#include "base/memq.h"
#include "base/socket.h"
#include "discovery/tactics/candidate_tree.h"
#include "monitors/bandwidth.h"
#include "monitors/battery_monitor.h"
#include "monitors/counter_enum.h"
#include "monitors/cpu_monitor.h"
#include "monitors/drive_space.h"
#include "monitors/fan_monitor.h"
#include "monitors/humidity_monitor.h"
#include "monitors/memory_monitor.h"
#include "monitors/printer_monitor.h"
#include "monitors/service_monitor.h"
#include "monitors/temperature_monitor.h"

namespace {

void cpu_lister(const xml_obj* settings, int32_t budget, xml_obj* list) {
  mon_cpu_enum_instances(settings, budget, list, false);
}

// A Windows candidate: enumerated under `enum_name` (when given) and kept as `name`; tried only
// while its option is on.
struct windows_candidate {
  const char* name;
  const char* tactic;
  const char* option;
  const char* enum_name;
};

enum class snmp_mode {
  until_found,     // a tactic that found instances is not tried again
  every_community  // each community that finds instances adds one more candidate
};

struct resource_kind {
  candidate_lister list;
  const char* type;
  const char* scan;
  const char* found;
  std::vector<candidate_item> snmp;
  bool snmp_needs_option;
  snmp_mode mode;
  std::vector<windows_candidate> windows;
  bool windows_first;
  const char* local;  // candidate name of the "local" tactic, or null
  bool protocol_direct;
  bool services_layout;
};

void snmp_phase(tactic_pool& pool, xml_obj* tree, const resource_kind& kind, xml_obj* node) {
  if (kind.snmp.empty() || (kind.snmp_needs_option && !pool.option_on("dosnmp"))) return;
  const unsigned tries = pool.snmp_version == 3 ? pool.count_usable_snmpv3_credentials()
                                                : pool.count_communities(TACTIC_QUERY_USABLE);
  std::vector<bool> pending(kind.snmp.size(), true);
  for (unsigned i = 0; i < tries; ++i) {
    const std::string community = pool_try_settings(pool, tree, i);
    bool any = false;
    for (size_t j = 0; j < kind.snmp.size(); ++j) {
      if (!pending[j]) continue;
      any = true;
      xml_ptr list = candidate_list({kind.snmp[j]});
      xml_obj* c = xml_find_child(list.get(), kind.snmp[j].name);
      enumerate_with_copy(kind.list, tree, pool.probe_limit_s, list.get());
      if (!xml_find_child(c, "instances")) continue;
      xml_set_value(c, "community", community.c_str());
      xml_add_child(node, kind.snmp[j].name, xml_remove_child(list.get(), c));
      if (kind.mode == snmp_mode::until_found) pending[j] = false;
    }
    if (!any) break;
  }
}

void windows_phase(tactic_pool& pool, xml_obj* tree, const resource_kind& kind, xml_obj* node) {
  std::vector<bool> pending;
  bool any = false;
  for (const auto& w : kind.windows) {
    pending.push_back(pool.option_on(w.option));
    any = any || pending.back();
  }
  if (!any) return;
  const unsigned usable = pool.count_credentials(TACTIC_QUERY_USABLE);
  const unsigned tries = usable > 0 ? usable : 1;
  for (unsigned t = 0; t < tries && any; ++t) {
    const tactic_access_record* cred = usable > 0 ? pool.find_credential(t, TACTIC_QUERY_USABLE) : nullptr;
    if (cred) xml_set_value_at_path(tree, "nv/cred/monitoring", cred->text.c_str());
    xml_ptr list(xml_new());
    std::vector<xml_obj*> made(kind.windows.size(), nullptr);
    for (size_t j = 0; j < kind.windows.size(); ++j) {
      if (!pending[j]) continue;
      const windows_candidate& w = kind.windows[j];
      made[j] = xml_add_new_child(list.get(), w.enum_name ? w.enum_name : w.name);
      xml_add_value(made[j], "tactic", w.tactic);
    }
    enumerate_with_copy(kind.list, tree, pool.probe_limit_s, list.get());
    any = false;
    for (size_t j = 0; j < kind.windows.size(); ++j) {
      if (!made[j]) continue;
      if (xml_find_child(made[j], "instances")) {
        if (cred) xml_set_value(made[j], "cred", cred->text.c_str());
        xml_add_child(node, kind.windows[j].name, xml_remove_child(list.get(), made[j]));
        pending[j] = false;
      }
      any = any || pending[j];
    }
  }
}

bool run_resource_kind(tactic_pool& pool, xml_obj* tree, const resource_kind& kind) {
  if (!tree) return false;
  local_address_set addresses;
  addresses.load();
  const bool local = addresses.is_local(pool.first_target());
  xml_ptr node(xml_new());
  if (kind.protocol_direct) xml_set_value_at_path(tree, "nv/protocol", "direct");
  if (kind.windows_first) {
    windows_phase(pool, tree, kind, node.get());
    snmp_phase(pool, tree, kind, node.get());
  } else {
    snmp_phase(pool, tree, kind, node.get());
    windows_phase(pool, tree, kind, node.get());
  }
  if (local && kind.local) {
    xml_ptr list = candidate_list({{kind.local, "local"}});
    enumerate_with_copy(kind.list, tree, pool.probe_limit_s, list.get());
    xml_move_items(node.get(), list.get());
  }
  if (tactic_results_finish(node.get()) > 0 && kind.found) pool.tell_found(kind.found, tree);
  xml_obj* entry = xml_new();
  xml_add_value(entry, "type", kind.type);
  if (kind.services_layout)
    xml_add_child(xml_add_new_child(entry, kind.scan), "set", node.release());
  else
    xml_add_child(entry, kind.scan, node.release());
  pool.append_entry(entry);
  return true;
}

// Temperature, humidity and fan: every vendor in one enumeration per try, on fresh candidates.
struct vendor_kind {
  candidate_lister list;
  const char* type;
  const char* scan;
  const char* found;  // null: no found callback
  std::vector<candidate_item> candidates;
  bool pool_limit;  // the pool's per-probe limit, else 5000 seconds
  bool community_always_needed;
};

bool run_vendor_kind(tactic_pool& pool, xml_obj* tree, const vendor_kind& kind) {
  if (!tree) return false;
  const bool v3 = pool.snmp_version == 3;
  const unsigned tries = kind.community_always_needed || !v3 ? pool.count_communities(TACTIC_QUERY_USABLE)
                                                            : pool.count_usable_snmpv3_credentials();
  for (unsigned i = 0; i < tries; ++i) {
    const tactic_access_record* community = pool.find_community(i, TACTIC_QUERY_USABLE);
    const bool has_text = community && !community->text.empty();
    if (!has_text && (kind.community_always_needed || !v3)) continue;
    const std::string text = pool_try_settings(pool, tree, i);
    xml_ptr list = candidate_list(kind.candidates);
    for (xml_item* it = list->first; it; it = it->next)
      if (it->is_element()) xml_set_value(it->child, "community", text.c_str());
    enumerate_with_copy(kind.list, tree, kind.pool_limit ? pool.probe_limit_s : 5000, list.get());
    if (tactic_results_finish(list.get()) == 0) continue;
    if (kind.found) pool.tell_found(kind.found, tree);
    xml_obj* entry = xml_new();
    xml_add_value(entry, "type", kind.type);
    xml_add_child(entry, kind.scan, list.release());
    pool.append_entry(entry);
    return true;
  }
  pool.append_entry(xml_new());
  return true;
}

// Types 209, 214, 215 and 210: one shared candidate tree, one more "wmi" candidate per try.
bool run_counter_kind(tactic_pool& pool, uint32_t type, const char* kind_type, const char* scan, bool sql) {
  const unsigned usable = pool.count_credentials(TACTIC_QUERY_USABLE);
  const unsigned tries = usable > 0 ? usable : 1;
  const char* target = pool.first_target();
  xml_ptr list(xml_new());
  for (unsigned t = 0; t < tries; ++t) {
    xml_ptr params(xml_new());
    const tactic_access_record* cred = usable > 0 ? pool.find_credential(t, TACTIC_QUERY_USABLE) : nullptr;
    if (cred) xml_set_value_at_path(params.get(), "nv/cred/monitoring", cred->text.c_str());
    if (const tactic_access_record* v3 = pool.find_snmpv3_credential(t, TACTIC_QUERY_USABLE)) {
      xml_set_value_at_path(params.get(), "nv/snmpv3cred/monitoring", v3->text.c_str());
      xml_set_value_at_path(params.get(), "nv/snmpver", "3");
    }
    xml_set_value(params.get(), "typeid", std::to_string(type).c_str());
    xml_set_value_at_path(params.get(), "nv/target", target ? target : "");
    xml_set_value_at_path(params.get(), "nv/addr", target ? target : "");
    xml_obj* c = xml_add_new_child(list.get(), "u0");
    xml_add_value(c, "tactic", "wmi");
    if (sql) {
      mon_sqlperf_enum_instances(params.get(), list.get());
    } else {
      xml_ptr copy(xml_clone(params.get()));
      mon_perfcounters_enum_instances(copy.get(), pool.probe_limit_s, list.get(), type);
    }
    if (xml_value_text(c, "errorcode")) continue;
    pool.tell_found(scan, params.get());
    if (cred) xml_set_value(list.get(), "cred", cred->text.c_str());
    xml_set_value(list.get(), "successful_tactics", "1");
    xml_obj* entry = xml_new();
    xml_add_value(entry, "type", kind_type);
    xml_add_child(entry, scan, list.release());
    pool.append_entry(entry);
    return true;
  }
  pool.append_entry(xml_new());
  return false;
}

}  // namespace

bool tactic_candidate_found(const xml_obj* candidate) {
  const xml_obj* instances = xml_find_child(candidate, "instances");
  return instances && instances->count > 0;
}

unsigned tactic_results_finish(xml_obj* node) {
  if (!node) return 0;
  unsigned found = 0;
  for (xml_item* it = node->first; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* code = xml_value_text(it->child, "errorcode");
    if (code && *code) continue;
    if (tactic_candidate_found(it->child)) {
      ++found;
    } else {
      xml_set_value(it->child, "errorcode", "999");
      xml_set_value(it->child, "weight", "999");
    }
  }
  xml_sort_spec spec;
  xml_sort_key_add(&spec, "weight", XML_SORT_INT);
  xml_sort_children(&spec, node, nullptr);
  xml_set_value(node, "successful_tactics", std::to_string(found).c_str());
  return found;
}

bool local_address_set::is_local(const char* host) const {
  if (!host || !*host) return false;
  MemQ addresses;
  uint16_t port = 0;
  const int n = resolve_host(host, addresses, port);
  const std::string bytes = addresses.to_string();
  for (int i = 0; i < n && size_t(4 * i + 4) <= bytes.size(); ++i) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i;
    const std::string dotted = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) +
                               "." + std::to_string(a[3]);
    if (is_local_address(dotted.c_str())) return true;
  }
  return false;
}

bool tactic_scan_cpu(tactic_pool& pool, xml_obj* tree) {
  static const resource_kind kind{
      cpu_lister, "cpu", "cpuscan", "cpuscan",
      {{"u0", "snmp_ucd"}, {"u1", "snmp_hostresources"}, {"u2", "snmp_informant"}, {"u3", "snmp_cisco"}},
      true, snmp_mode::until_found, {{"u5", "wmi", "dowmi", nullptr}}, false, "u4", false, false};
  return run_resource_kind(pool, tree, kind);
}

bool tactic_scan_memory(tactic_pool& pool, xml_obj* tree) {
  static const resource_kind kind{
      mon_memory_enum_instances, "memory", "memoryscan", "memoryscan",
      {{"u0", "snmp_informant"}, {"u1", "snmp_hostresources"}, {"u2", "snmp_cisco"}},
      true, snmp_mode::until_found, {{"u4", "wmi", "dowmi", "u7"}}, false, "u3", false, false};
  return run_resource_kind(pool, tree, kind);
}

bool tactic_scan_drivespace(tactic_pool& pool, xml_obj* tree) {
  static const resource_kind kind{
      mon_drivespace_enum_instances, "drivespace", "drivespacescan", "drivespacescan",
      {{"u4", "snmp_informant"}, {"u2", "snmp_hostresources"}},
      true, snmp_mode::until_found, {{"u0", "rpc", "dorpc", nullptr}, {"u1", "wmi", "dowmi", nullptr}}, true, "u5",
      true, false};
  return run_resource_kind(pool, tree, kind);
}

bool tactic_scan_services(tactic_pool& pool, xml_obj* tree) {
  static const resource_kind kind{
      mon_service_enum_instances, "services", "services", "services",
      {{"u2", "snmp_hostresources"}},
      true, snmp_mode::every_community, {{"u0", "rpc", "dorpc", nullptr}, {"u1", "wmi", "dowmi", nullptr}}, true,
      nullptr, false, true};
  return run_resource_kind(pool, tree, kind);
}

bool tactic_scan_bandwidth(tactic_pool& pool, xml_obj* tree) {
  static const resource_kind kind{mon_bandwidth_enum_instances, "bandwidth", "bandwidthscan", "bandwidthscan",
                                  {{"u0", "snmp_hostresources"}}, false, snmp_mode::until_found, {}, false, "u2",
                                  false, false};
  return run_resource_kind(pool, tree, kind);
}

bool tactic_scan_printer(tactic_pool& pool, xml_obj* tree) {
  static const resource_kind kind{mon_printer_enum_instances, "printer", "printerscan", "printerscan",
                                  {{"u0", "snmp_hostresources"}}, false, snmp_mode::until_found, {}, false, "u2",
                                  false, false};
  return run_resource_kind(pool, tree, kind);
}

bool tactic_scan_battery(tactic_pool& pool, xml_obj* tree) {
  static const resource_kind kind{mon_battery_enum_instances, "battery", "batteryscan", "batteryscan",
                                  {{"u0", "snmp_ups"}, {"u1", "snmp_apc"}, {"u2", "snmp_xups"}}, false,
                                  snmp_mode::until_found, {}, false, nullptr, false, false};
  return run_resource_kind(pool, tree, kind);
}

bool tactic_scan_temperature(tactic_pool& pool, xml_obj* tree) {
  static const vendor_kind kind{mon_temperature_enum_instances, "temperature", "temperaturescan", nullptr,
                                {{"u0", "snmp_apc"}, {"u1", "snmp_sensatronics"}, {"u2", "snmp_dell"},
                                 {"u3", "snmp_powerware"}, {"u4", "snmp_ups"}, {"u5", "snmp_hp"},
                                 {"u6", "snmp_netbotz"}, {"u7", "snmp_ibm"}, {"u8", "snmp_tripplite"}},
                                false, true};
  return run_vendor_kind(pool, tree, kind);
}

bool tactic_scan_humidity(tactic_pool& pool, xml_obj* tree) {
  static const vendor_kind kind{mon_humidity_enum_instances, "humidity", "humidityscan", "humidityscan",
                                {{"u0", "snmp_apc"}, {"u1", "snmp_sensatronics"}, {"u2", "snmp_netbotz"},
                                 {"u3", "snmp_tripplite"}},
                                true, false};
  return run_vendor_kind(pool, tree, kind);
}

bool tactic_scan_fan(tactic_pool& pool, xml_obj* tree) {
  static const vendor_kind kind{mon_fan_enum_instances, "fan", "fanscan", "fanscan",
                                {{"u0", "snmp_dell"}, {"u1", "snmp_hp"}, {"u2", "snmp_ibm"}, {"u3", "snmp_cisco"}},
                                true, false};
  return run_vendor_kind(pool, tree, kind);
}

bool tactic_scan_windows_counters(tactic_pool& pool, xml_obj* tree) {
  if (!tree || !pool.option_on("dowmi")) return false;
  const uint32_t type = xml_get_uint(tree, "typeid", 0, 0xFFFFFFFFu, 0);
  switch (type) {
    case 209: return run_counter_kind(pool, type, "exchange", "exchangescan", false);
    case 214: return run_counter_kind(pool, type, "exchange2007", "exchange2007scan", false);
    case 215: return run_counter_kind(pool, type, "windows", "windowsscan", false);
    default: return false;
  }
}

bool tactic_scan_sqlserver(tactic_pool& pool, xml_obj* tree) {
  if (!tree || !pool.option_on("dowmi")) return false;
  return run_counter_kind(pool, 210, "sqlserver", "sqlserverscan", true);
}
