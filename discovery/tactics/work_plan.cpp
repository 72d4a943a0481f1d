#include "discovery/tactics/work_plan.h"

#include <cstdlib>
#include <string>

#include "config/config_defaults.h"
#include "config/type_ids.h"
#include "discovery/tactics/access_checks.h"
#include "discovery/tactics/instance_tactics.h"
#include "monitors/probe_table.h"
#include "platform/ascii.h"

namespace {

constexpr uint32_t kTcpPorts[] = {53, 389, 79, 21, 70, 80, 6667, 19, 119, 1352, 110, 143, 4321, 443, 444, 25, 43};
constexpr uint32_t kUdpPorts[] = {53, 88, 123, 1812};
const char* const kKindOrder[] = {"ExchangeScan",  "Exchange2007Scan", "SQLServerScan", "WindowsScan",
                                  "getServices",   "HumidityScan",     "FanScan",       "TemperatureScan",
                                  "BatteryScan",   "BandwidthScan",    "PrinterScan",   "DrivespaceScan",
                                  "CPUScan",       "MemoryScan"};

// Which values a kind's item tree holds besides "typeid".
enum kind_values : unsigned { V_PORT = 1, V_ADDR = 2, V_TARGET = 4, V_VER = 8, V_PROTOCOL = 16 };
constexpr unsigned V_SNMP = V_PORT | V_ADDR | V_VER | V_PROTOCOL;

struct kind_row {
  const char* name;
  uint32_t type;
  bool with_typeid;
  unsigned values;
  bool (*fn)(tactic_pool&, xml_obj*);
};

const kind_row kKinds[] = {
    {"getServices", 206, true, V_SNMP | V_TARGET, tactic_scan_services},
    {"MemoryScan", 35, true, V_SNMP | V_TARGET, tactic_scan_memory},
    {"CPUScan", 36, true, V_SNMP | V_TARGET, tactic_scan_cpu},
    {"BandwidthScan", 37, true, V_SNMP, tactic_scan_bandwidth},
    {"PrinterScan", 42, true, V_SNMP, tactic_scan_printer},
    {"BatteryScan", 38, true, V_SNMP, tactic_scan_battery},
    {"DrivespaceScan", 200, true, V_SNMP | V_TARGET, tactic_scan_drivespace},
    {"ExchangeScan", 209, true, 0, tactic_scan_windows_counters},
    {"Exchange2007Scan", 214, true, 0, tactic_scan_windows_counters},
    {"WindowsScan", 215, true, 0, tactic_scan_windows_counters},
    {"SQLServerScan", 210, false, 0, tactic_scan_sqlserver},
    {"TemperatureScan", 39, true, V_SNMP, tactic_scan_temperature},
    {"HumidityScan", 40, true, V_SNMP, tactic_scan_humidity},
    {"FanScan", 41, true, V_SNMP, tactic_scan_fan},
};

xml_ptr port_item_tree(uint32_t type) {
  xml_ptr tree(xml_new());
  config_apply_defaults(type, tree.get());
  xml_set_value(tree.get(), "typeid", std::to_string(type).c_str());
  if (type == 27) {
    xml_set_value_at_path(tree.get(), "nv/ssl/ignorecn", "true");
    xml_set_value_at_path(tree.get(), "nv/ssl/ignoreca", "true");
  }
  return tree;
}

// Runs the tree's probe once against the first target; the port record when it passed.
xml_ptr probe_once(tactic_pool& pool, xml_obj* tree, uint32_t type) {
  const probe_function probe = monitor_probe_for_type(type);
  if (!probe) return nullptr;  // a type without a probe gives no entry
  const char* target = pool.first_target();
  xml_set_value_at_path(tree, "nv/addr", target ? target : "");
  xml_ptr copy(xml_clone(tree));
  monitor_result_buffer buffer;
  probe(copy, pool.probe_limit_s, buffer);
  return port_probe_result(pool, buffer, tree);
}

bool probe_port(tactic_pool& pool, xml_obj* tree, const char* kind) {
  const char* typeid_text = xml_value_text(tree, "typeid");
  if (!typeid_text) return false;
  const uint32_t type = uint32_t(std::strtoul(typeid_text, nullptr, 10));
  const std::string port = xml_get_text(tree, "nv/port", "0");
  xml_ptr record = probe_once(pool, tree, type);
  if (!record) return true;
  xml_obj* entry = xml_new();
  xml_add_value(entry, "type", kind);
  xml_add_child(entry, port_record_name(uint32_t(std::strtoul(port.c_str(), nullptr, 10)), kind).c_str(),
                record.release());
  pool.append_entry(entry);
  return true;
}

}  // namespace

probe_function monitor_probe_for_type(uint32_t type_id) { return probe_for_type(type_id); }

bool tactic_probe_tcp_port(tactic_pool& pool, xml_obj* tree) { return tree && probe_port(pool, tree, "TCP"); }
bool tactic_probe_udp_port(tactic_pool& pool, xml_obj* tree) { return tree && probe_port(pool, tree, "UDP"); }

bool tactic_probe_ping(tactic_pool& pool, xml_obj* tree) {
  if (!tree) return false;
  if (probe_once(pool, tree, 16)) {
    xml_obj* entry = xml_new();
    xml_add_value(entry, "type", "PING");
    pool.append_entry(entry);
  }
  return true;
}

bool tactic_plan_items(tactic_pool& pool) {
  const char* target = pool.first_target();
  if (!target) return false;
  const std::string version = std::to_string(pool.snmp_version);
  const std::string port = std::to_string(pool.snmp_port);

  if (pool.type_allowed(16)) {
    xml_ptr tree(xml_new());
    config_apply_defaults(16, tree.get());
    pool.add_item(tactic_probe_ping, std::move(tree));
  }
  for (uint32_t p : kTcpPorts) {
    const int32_t type = monitor_type_for_port(p);
    if (!pool.type_allowed(uint32_t(type))) continue;
    pool.add_item(tactic_probe_tcp_port, port_item_tree(uint32_t(type)));
  }
  for (const char* name : kKindOrder) {
    for (const kind_row& k : kKinds) {
      if (!platform::ascii_iequals(name, k.name) || !pool.type_allowed(k.type)) continue;
      xml_ptr tree(xml_new());
      if (k.with_typeid) xml_set_value(tree.get(), "typeid", std::to_string(k.type).c_str());
      if (k.values & V_PORT) xml_set_value_at_path(tree.get(), "nv/port", port.c_str());
      if (k.values & V_ADDR) xml_set_value_at_path(tree.get(), "nv/addr", target);
      if (k.values & V_TARGET) xml_set_value_at_path(tree.get(), "nv/target", target);
      if (k.values & V_VER) xml_set_value_at_path(tree.get(), "nv/snmpver", version.c_str());
      if (k.values & V_PROTOCOL) xml_set_value_at_path(tree.get(), "nv/protocol", "snmp");
      pool.add_item(k.fn, std::move(tree));
    }
  }
  for (uint32_t p : kUdpPorts) {
    const uint32_t type = uint32_t(monitor_type_for_port(p, "UDP"));
    if (!pool.type_allowed(type)) continue;
    pool.add_item(tactic_probe_udp_port, port_item_tree(type));
  }
  return true;
}
