// Defaults of the record kinds that are neither monitors nor alert actions.
#include <string>

#include "config/config_defaults_internal.h"
#include "config/report_template_defaults.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"

namespace {

// The element at the path, emptied, or created.
xml_obj* emptied(xml_obj* tree, const char* path) {
  xml_obj* e = xml_make_path(tree, path);
  xml_clear(e);
  return e;
}

void smartmonitor_settings(xml_obj* tree) {
  // Monitor kinds recommended for a found device, in this order.
  static const unsigned kinds[] = {0, 2, 4, 7, 8, 16, 17, 27, 28, 29, 35, 36, 37, 38, 39, 40, 41, 200, 209, 214, 215, 210};
  static const struct {
    const char* handle;
    const char* desc;
  } services[] = {
      {"IIS ADMIN", "IIS Admin Service"},
      {"IISADMIN", "IIS Admin Service"},
      {"IMAP4Svc", "Microsoft Exchange IMAP4"},
      {"MSExchangeIS", "Microsoft Exchange Information Store"},
      {"MSExchangeMGMT", "Microsoft Exchange Management"},
      {"MSExchangeMTA", "Microsoft Exchange MTA Stacks"},
      {"POP3Svc", "Microsoft Exchange POP3"},
      {"RESvc", "Microsoft Exchange Routing Engine"},
      {"MSExchangeSRS", "Microsoft Exchange Site Replication Service"},
      {"MSExchangeSA", "Microsoft Exchange System Attendant"},
      {"MSSQLSERVER", "MSSQLSERVER"},
      {"MSSQL$SQLEXPRESS", "MSSQL$SQLEXPRESS"},
      {"SQLSERVERAGENT", "SQLSERVERAGENT"},
      {"MSSEARCH", "Microsoft Search"},
      {"W3SVC", "World Wide Web Publishing Service"},
      {"SMTPSVC", "Simple Mail Transport Protocol (SMTP)"},
  };
  xml_obj* monitors = emptied(tree, "nv/monitors");
  for (unsigned kind : kinds)
    xml_add_value(xml_add_new_child(monitors, ("u" + std::to_string(kind)).c_str()), "recommend", "true");
  xml_obj* list = xml_add_new_child(xml_make_path(tree, "nv"), "services");  // appended
  for (size_t i = 0; i < std::size(services); ++i) {
    xml_obj* entry = xml_add_new_child(list, ("u" + std::to_string(i)).c_str());
    xml_add_value(entry, "recommend", "true");
    xml_add_value(entry, "handle", services[i].handle);
    xml_add_value(entry, "desc", services[i].desc);
  }
}

void network_scan(xml_obj* tree, const defaults_settings& s) {
  xml_obj* config = xml_make_path(tree, "config");
  for (const char* name : {"netmask", "netmasklen", "scanid", "usedns", "useicmp", "usesnmp", "useportscan"})
    if (xml_value* v = xml_find_value(config, name)) xml_remove_value(config, v);
  xml_add_value(config, "netmask", "10.0.0.1");  // with netmasklen: the network 10.0.0.0/8
  xml_add_value(config, "netmasklen", "8");
  for (const char* name : {"usedns", "useicmp", "usesnmp", "useportscan"}) xml_add_value(config, name, "true");
  // Made like a session event id, so two scans begun in one second still differ.
  xml_add_value(config, "scanid", std::to_string(viewstate_new_event_id()).c_str());
  xml_add_value(emptied(config, "communities"), "community", s.get_or("defaults/monitors/community", "public").c_str());
}

void user_account(xml_obj* tree) {
  static const char* const detail[][2] = {{"c0", "name"}, {"c1", "parent"}, {"c8", "state"},    {"c2", "type"},
                                          {"c3", "status"}, {"c6", "avail"}, {"c4", "length"}, {"c7", "duration"}};
  static const char* const noc[][2] = {{"c0", "name"}, {"c1", "parent"}, {"c2", "type"},    {"c3", "status"},
                                       {"c5", "avail"}, {"c7", "length"}, {"c4", "duration"}};
  xml_obj* ui = xml_make_path(tree, "ui");
  defaults_set(ui, "width", "800");
  xml_obj* d = emptied(ui, "reports/detail/cols");
  for (const auto& c : detail) xml_add_value(d, c[0], c[1]);
  xml_obj* n = emptied(ui, "reports/noc/cols");
  for (const auto& c : noc) xml_add_value(n, c[0], c[1]);
}

}  // namespace

bool apply_record_defaults(uint32_t type_id, xml_obj* tree, const defaults_settings& s) {
  namespace t = config_typeid;
  switch (type_id) {
    case t::default_report:
      report_template_defaults(tree);
      return true;
    case t::discovery_recs:
      smartmonitor_settings(tree);
      return true;
    case t::smart_group: {
      xml_obj* constraints = emptied(tree, "constraints");
      defaults_set(constraints, "u0/mode", "3");
      defaults_set(constraints, "u0/status", "down");
      defaults_set(tree, "devices", "true");
      defaults_set(tree, "start", "empty");
      return true;
    }
    case t::internal_maint:
      defaults_set(tree, "nv/ui/name", "Recurring Internal Maintenance");
      defaults_set(tree, "nv/tasks/backup/loc", ".\\backup\\kx_week%week%_%weekdaytext3%.kxbackup");
      defaults_set(tree, "nv/tasks/arclogs/loc", ".\\logs\\archive\\kx_%year%_%monthtext3%.zip");
      defaults_set(tree, "nv/tasks/arclogs/age", "7");
      defaults_set(tree, "nv/tasks/rolllogs/enabled", "true");
      return true;
    case t::network_scan:
      network_scan(tree, s);
      return true;
    case t::whiteboard:
      xml_make_path(tree, "entries");
      return true;
    case t::todisk_report:
      defaults_set(tree, "nv/custom/enabled", "false");
      defaults_set(tree, "nv/width", "700");
      for (const char* v : {"nv/savedaily", "nv/saveweekly", "nv/savemonthly"}) defaults_set(tree, v, "true");
      return true;
    case t::email_report: {
      xml_obj* nv = xml_make_path(tree, "nv");
      const std::string from = s.get("emailfrom");
      if (!from.empty()) defaults_set(nv, "emailfrom", from);
      return true;
    }
    case t::user:
    case t::administrator:
      user_account(tree);
      return true;
    default:
      return false;
  }
}
