#include "discovery/netscan/netscan_topology.h"

#include <strings.h>

#include <cstring>

#include "base/strutil.h"
#include "clients/snmp_syscontact.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "web/pages/discovery/discovery_device_types.h"

namespace {

struct windows_row {
  const char* name;
  const char* build;
  bool workstation;
};
constexpr windows_row windows_version_table[] = {
    {"Windows 95", "950", true}, {"Windows 95 OEM Service Release 1", "950 A", true},
    {"Windows 95 OEM Service Release 2", "950 B", true}, {"Windows 95 OEM Service Release 2.1", "950 B", true},
    {"Windows 95 OEM Service Release 2.5", "950 C", true}, {"Windows 98", "1998", true},
    {"Windows 98 Second Edition(SE)", "2222", true}, {"Windows Me", "3000", true}, {"Windows NT 3.1", "511", true},
    {"Windows NT 3.1 Service Pack 3", "528", true}, {"Windows NT 3.5", "807", true}, {"Windows NT 3.51", "1057", true},
    {"Windows NT 4.0", "1381", true}, {"Windows 2000", "2195", true}, {"Windows XP", "2600", true},
    {"Windows XP, Service Pack 1", "2600.1105-1106", true}, {"Windows XP, Service Pack 2", "2600.2180", true},
    {"Windows XP, Service Pack 3", "2600", true}, {"Windows Server 2003", "3790", false},
    {"Windows Server 2003, Service Pack 1", "3790.1180", false}, {"Windows Server 2003, Service Pack 2", "3790", false},
    {"Windows Server 2003 R2", "3790", false}, {"Windows Home Server", "4500", false}, {"Windows Vista", "6000", true},
    {"Windows Vista, Service Pack 1", "6001", true}, {"Windows Vista, Service Pack 2", "6002", true},
    {"Windows Server 2008", "6001", false}, {"Windows Server 2008, Service Pack 2", "6002", false},
    {"Windows Server 2008, Service Pack 2, Rollup KB4489887", "6003", false}, {"Windows 7", "7600", true},
    {"Windows 7, Service Pack 1", "7601", true}, {"Windows Server 2008 R2", "7600", false},
    {"Windows Server 2008 R2, Service Pack 1", "7601", false}, {"Windows Home Server 2011", "8400", false},
    {"Windows Server 2012", "9200", false}, {"Windows 8", "9200", true}, {"Windows 8.1", "9600", true},
    {"Windows Server 2012 R2", "9600", false}, {"Windows 10, Version 1507", "10240", true},
    {"Windows 10, Version 1511", "10586", true}, {"Windows 10, Version 1607", "14393", true},
    {"Windows 10, Version 1703", "15063", true}, {"Windows 10, Version 1709", "16299", true},
    {"Windows 10, Version 1803", "17134", true}, {"Windows 10, Version 1809", "17763", true},
    {"Windows 10, Version 1903", "18362", true}, {"Windows 10, Version 1909", "18363", true},
    {"Windows Server 2016", "14393", false}, {"Windows Server 2019, Version 1809", "17763", false},
};
static_assert(std::size(windows_version_table) == 49);

constexpr uint32_t workstation_bit = 0x100000;

netscan_os_guesser g_os_guesser = nullptr;

const char* attr(const xml_obj* node, const char* name) { return xml_get_text(node, name, ""); }

void replace_element(xml_obj* parent, const char* name, const xml_obj* source) {
  if (xml_obj* old = xml_find_child(parent, name)) xml_free(xml_remove_child(parent, old));
  if (source) xml_add_child(parent, name, xml_clone(source));
}

bool ieq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

}  // namespace

const char* netscan_device_class(uint32_t flags) { return discovery_device_type_of(flags); }

std::string netscan_windows_version(const char* description, bool workstation) {
  const std::string d = description ? description : "";
  const size_t build = d.find("Build");
  const std::string tail = build == std::string::npos ? d : d.substr(build);
  const char* guess = nullptr;
  for (const windows_row& row : windows_version_table)
    if (tail.find(row.build) != std::string::npos && row.workstation == workstation) guess = row.name;
  if (guess) return guess;
  const size_t windows = d.find("Windows");
  return windows == std::string::npos ? d : d.substr(windows);
}

void netscan_set_os_guesser(netscan_os_guesser guesser) { g_os_guesser = guesser; }

bool netscan_add_discovered_subnet(const xml_obj* subnet, uint32_t min_time) {
  const char* start = xml_value_text(subnet, "@start");
  const char* end = xml_value_text(subnet, "@end");
  const uint32_t seen = xml_get_uint(subnet, "@timestamp", 0, UINT32_MAX, 0);
  const int hop = xml_get_int(subnet, "@hop", 0, 65535, 0);
  if (seen && min_time && seen < min_time) return false;
  if (hop != 0 || !start || !end || !is_ipv4_address(start) || !is_ipv4_address(end)) return false;

  config_ref group = cfg_singleton_get(config_typeid::subnets_group);
  auto* subnets = dynamic_cast<kx6_group_obj*>(group.get());
  if (subnets)
    for (config_obj* r : subnets->children().get_all())
      if (r && ieq(xml_value_text(r->tree(), "start"), start) && ieq(xml_value_text(r->tree(), "end"), end)) return true;
  const int64_t id = config_new_object_id();
  xml_ptr tree(xml_new());
  xml_add_value(tree.get(), "id", std::to_string(id).c_str());
  xml_add_value(tree.get(), "typeid", "3899971");
  xml_add_value(tree.get(), "start", start);
  xml_add_value(tree.get(), "end", end);
  xml_set_value_at_path(tree.get(), "nv/ui/name", (std::string(start) + " - " + end).c_str());
  config_ref record(config_create_object(config_typeid::subnet, id));
  if (!record || !record->attach_tree(tree.release(), true)) return true;
  if (!config_write_object_file(record->copy_for_save(), id)) return true;  // the next import tries again
  cfg_containers().insert(record.get());
  if (subnets) {
    config_changeset cs;
    cs.move_to_group(subnets, record.get());
    cs.commit();
  }
  return true;
}

xml_obj* netscan_apply_topology_node(const xml_obj* node, xml_obj* entry) {
  if (!node || !entry) return nullptr;
  xml_obj* props = xml_make_path(entry, "props");
  const std::string description = attr(node, "@snmpdescription");
  const std::string fqdn = attr(node, "@fqdname");
  const std::string primary = xml_get_text(node, "addresses/@primaryIP", "");
  const int vendor = xml_get_int(node, "@vendor", 0, 65535, 0);
  const uint32_t flags = xml_get_uint(node, "@flags", 0, UINT32_MAX, 0);
  xml_set_value(props, "sysdesc", description.c_str());
  xml_set_value(props, "location", attr(node, "@snmplocation"));
  xml_set_value(props, "fqdn", fqdn.c_str());
  xml_set_value(props, "vendor", attr(node, "@vendorString"));
  xml_set_value(props, "ip", primary.c_str());
  xml_set_value(props, "sysname", attr(node, "@name"));
  xml_set_value(props, "type", netscan_device_class(flags));

  const std::string host = !primary.empty() ? primary : fqdn;
  if (!description.empty() && !host.empty())
    if (sz_ptr contact = snmp_get_syscontact(host.c_str(), xml_value_text(entry, "community")))
      xml_set_value(props, "contact", contact.get());
  const xml_obj* addresses = xml_find_child(node, "addresses");
  replace_element(entry, "addresses", addresses);

  std::string os;
  if (!description.empty() && vendor != 0) {
    if (vendor == 311) os = netscan_windows_version(description.c_str(), (flags & workstation_bit) != 0);
    else if (g_os_guesser) os = g_os_guesser(uint32_t(vendor), description.c_str());
  }
  if (!os.empty()) xml_set_value(props, "os", os.c_str());

  int64_t id = 0;
  const char* file = xml_value_text(entry, "file");
  if (file && sz_to_int64(file, id) && id)
    if (config_ref device = cfg_containers().find(id)) {
      xml_ptr copy = device->copy_for_save();
      const bool keep = copy && xml_find_child(copy.get(), "props") && ieq(xml_value_text(copy.get(), "propsro"), "true");
      if (copy && !keep) {
        replace_element(copy.get(), "props", nullptr);
        replace_element(copy.get(), "addresses", addresses);
        replace_element(copy.get(), "props", props);
        if (device->attach_tree(copy.release(), true)) config_write_object_file(device->copy_for_save(), id);
      }
    }
  return props;
}
