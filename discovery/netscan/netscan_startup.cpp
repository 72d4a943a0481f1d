#include "discovery/netscan/netscan_startup.h"

#include "base/xml.h"
#include "config/store_init.h"
#include "discovery/netscan/netscan_actions.h"
#include "discovery/netscan/netscan_server_scan.h"
#include "discovery/pages/discovery_kickoff.h"
#include "discovery/recommend/monitor_recs.h"
#include "discovery/recommend/wizard_create.h"
#include "discovery/tactics/credential_test_pool.h"
#include "web/pages/discovery/discovery_results.h"
#include "monitors/service_monitor.h"

void netscan_seed_service_catalogue() {
  xml_ptr list(xml_new());
  xml_add_value(xml_add_new_child(list.get(), "u0"), "tactic", "rpc");
  xml_ptr parameters(xml_new());
  mon_service_enum_instances(parameters.get(), 10, list.get());
  monrec_apply_service_instances(list.get(), false, nullptr, true);
}

void netscan_install_store_hooks() {
  config_store_hooks hooks;
  hooks.repair_scan_list = netscan_repair_entries;
  hooks.seed_service_catalogue = netscan_seed_service_catalogue;
  config_store_set_hooks(hooks);
  netscan_install_discovery_hooks();
  discovery_kickoff_install();
  discovery_result_hooks_table().create_monitors = monrec_create_monitors;
  credential_test_install();
}
