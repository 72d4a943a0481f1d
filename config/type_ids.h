// Type ids: what a record's 32-bit type id says about it, in one table for the whole system.
//
//   0 to 999999          a monitor of that kind (kinds in use: 0 to 44, 200 to 217)
//   1000000 to 1999999   an alert action of that kind (in use: 1000000 to 1000013, 1999998, 1999999)
//   3000006, 3000007     default and custom monitor template
//   3899900 to 3899999   the other record kinds (groups, reports, users, settings singletons ...)
//
// For each id the table gives its display name, the record class the factory builds
// (record_factory.h) and where its record file lives (record_file.h). Everything here is constant
// data: any thread, no locks.
#pragma once

#include <cstdint>

// Named type ids of the record kinds (monitor and alert kinds are plain numbers of their ranges).
namespace config_typeid {
inline constexpr uint32_t first_alert = 1000000;
inline constexpr uint32_t last_alert = 1999999;
inline constexpr uint32_t snmp_trap = 34;
inline constexpr uint32_t default_mtemplate = 3000006;
inline constexpr uint32_t custom_mtemplate = 3000007;
inline constexpr uint32_t user_session = 3899900;
inline constexpr uint32_t user_event = 3899901;
inline constexpr uint32_t tasks_index = 3899902;
inline constexpr uint32_t report_connection = 3899903;
inline constexpr uint32_t default_report = 3899959;
inline constexpr uint32_t subnets_group = 3899961;
inline constexpr uint32_t default_monitor_dashboard = 3899962;
inline constexpr uint32_t default_device_dashboard = 3899963;
inline constexpr uint32_t default_group_dashboard = 3899964;
inline constexpr uint32_t default_home_dashboard = 3899965;
inline constexpr uint32_t discovery_recs = 3899966;
inline constexpr uint32_t dashboard = 3899967;
inline constexpr uint32_t managed_devices = 3899968;
inline constexpr uint32_t system_group = 3899969;
inline constexpr uint32_t subnet = 3899971;
inline constexpr uint32_t orphaned_group = 3899972;
inline constexpr uint32_t device = 3899973;
inline constexpr uint32_t netscan_state = 3899974;
inline constexpr uint32_t time_period = 3899975;
inline constexpr uint32_t time_filter = 3899976;
inline constexpr uint32_t report_template = 3899977;
inline constexpr uint32_t quirks = 3899978;
inline constexpr uint32_t smart_group = 3899979;
inline constexpr uint32_t internal_maint = 3899980;
inline constexpr uint32_t network_scan = 3899981;
inline constexpr uint32_t whiteboard = 3899982;
inline constexpr uint32_t todisk_report = 3899983;
inline constexpr uint32_t network_list = 3899984;
inline constexpr uint32_t update_settings = 3899985;
inline constexpr uint32_t content_generator = 3899986;
inline constexpr uint32_t maintenance = 3899987;
inline constexpr uint32_t log_settings = 3899988;
inline constexpr uint32_t credential = 3899989;
inline constexpr uint32_t alert_profile = 3899990;
inline constexpr uint32_t report_cell = 3899991;
inline constexpr uint32_t email_report = 3899992;
inline constexpr uint32_t task = 3899993;
inline constexpr uint32_t job = 3899994;
inline constexpr uint32_t user = 3899995;
inline constexpr uint32_t administrator = 3899996;
inline constexpr uint32_t group = 3899997;
inline constexpr uint32_t root_group = 3899998;
inline constexpr uint32_t server_settings = 3899999;
}  // namespace config_typeid

inline constexpr bool config_is_monitor_type(uint32_t type_id) { return type_id < config_typeid::first_alert; }
inline constexpr bool config_is_alert_type(uint32_t type_id) {
  return type_id >= config_typeid::first_alert && type_id <= config_typeid::last_alert;
}

// The record class the factory builds for a type id.
enum class config_record_class : uint8_t {
  none,             // no record: the root report (3899983) is built only by the report loader
  plain,            // config_obj
  monitor,          // kx6_monitor_obj
  snmptrap,         // kx6_snmptrap_obj
  alert,            // kx6_alert_obj
  mtemplate,        // kx8_mtemplate_obj
  group,            // kx6_group_obj
  subnet,           // kx8_subnet_obj
  device,           // kx8_device_obj
  managed_devices,  // kx8_managed_devices_obj
  filter,           // kx6_filter_obj
  dashboard,        // kx8_dashboard_obj
  report_template,  // kx8_reporttemplate_obj
  report,           // kx6_report_obj
  user,             // kx6_user_obj
  credential,       // kx6_credential_obj
  maintenance,      // kx6_maintenance_obj
  root_maint,       // kx6_rootmaint_obj
  quirks,           // kx6_quirks_obj
  network_scan,     // kx6_networkscan_obj
  network_list,     // kx6_networklist_obj
  whiteboard,       // kx6_whiteboard_obj
  update_info,      // kx6_updateinfo_obj
  content_gen,      // kx6_contentgen_obj
  log_settings,     // kx6_logsettings_obj
  site_settings,    // kx6_sitesettings_obj
  discovery_recs,   // si_discov_recs_obj
  tasks_index,      // kx6_tasksindex_obj
  rptsrv_info,      // kx8_rptsrvinfo_obj
  profile,          // kx6_profile_obj
};

config_record_class config_record_class_of(uint32_t type_id);

// Where a kind's record file lives below .\config: one file per record, ".\config\<folder>\<id>.x",
// or one singleton file ".\config\<singleton>" (exactly one of the two is set).
struct config_file_kind {
  const char* folder;
  const char* singleton;
  const char* root;   // root element of the stored XML (readers do not look at it)
  bool state_file;    // deleting the record also deletes .\state\<id>.state (id not 0)
  bool map_pictures;  // a container: deleting it also deletes its .\config\maps\<id>.* pictures
};

// The record file of a type id; null when the kind has none (such records are never written).
const config_file_kind* config_file_kind_of(uint32_t type_id);

// The display name of a type id; "" when it has none. Never null; not to be freed.
const char* config_type_name(uint32_t type_id);

// The decimal text of a monitor kind for 0 to 44, 200 to 204 and 206 to 215. Any other value
// appends the record "stype!!" to the fatal log and answers "unknown". Never null; not to be freed.
const char* monitor_typeid_text(uint32_t type_id);
