#include "web/pages/discovery/discovery_device_types.h"

#include <cstdint>

const discovery_device_type discovery_device_types[discovery_device_type_count] = {
    {"router", "Routers"},
    {"hub_sw", "Hubs and Switches"},
    {"domaincontroller", "Domain Controllers"},
    {"server", "Server"},
    {"workstation", "Workstation"},
    {"printer", "Printers"},
    {"unknown", "Unknown or Non-SNMP responding device"},
};

const char* discovery_device_type_of(uint32_t flags) {
  if (flags & 0x80000) return "domaincontroller";
  if (flags & 0x200000) return "server";
  if (flags & 0x100000) return "workstation";
  if (flags & 0x400000) return "printer";
  if (flags & 0x400) return "router";
  if (flags & (0x1000 | 0x4000)) return "hub_sw";
  return "unknown";
}

const char* topology_classify_node(xml_obj* node) {
  const char* type = discovery_device_type_of(xml_get_uint(node, "@flags", 0, UINT32_MAX, 0));
  if (node) xml_set_value(node, "typestring", type);
  return type;
}
