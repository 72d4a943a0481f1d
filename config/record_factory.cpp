#include "config/record_factory.h"

#include "config/alert_obj.h"
#include "config/alert_routine_lookup.h"
#include "config/config_obj.h"
#include "config/contentgen_obj.h"
#include "config/credential_obj.h"
#include "config/dashboard_obj.h"
#include "config/device_obj.h"
#include "config/discovrecs_obj.h"
#include "config/group_obj.h"
#include "config/logsettings_obj.h"
#include "config/maintenance_obj.h"
#include "config/manageddevices_obj.h"
#include "config/monitor_obj.h"
#include "config/mtemplate_obj.h"
#include "config/networklist_obj.h"
#include "config/networkscan_obj.h"
#include "config/probe_lookup.h"
#include "config/profile_obj.h"
#include "config/quirks.h"
#include "config/report_obj.h"
#include "config/reporttemplate_obj.h"
#include "config/rootmaint_obj.h"
#include "config/rptsrvinfo_obj.h"
#include "config/sitesettings_obj.h"
#include "config/smartgroup_obj.h"
#include "config/snmptrap_obj.h"
#include "config/subnet_obj.h"
#include "config/tasksindex_obj.h"
#include "config/updateinfo_obj.h"
#include "config/user_obj.h"
#include "config/whiteboard_obj.h"

// One line per record class; the kinds of classes that do not exist yet are built as plain records
// carrying their type id.
config_obj* config_create_object(uint32_t type_id, int64_t id) {
  if (id == 0) return nullptr;
  switch (config_record_class_of(type_id)) {
    case config_record_class::none: return nullptr;
    case config_record_class::quirks: return new kx6_quirks_obj(id);
    case config_record_class::network_scan: return new kx6_networkscan_obj(id);
    case config_record_class::network_list: return new kx6_networklist_obj(id);
    case config_record_class::user: return new kx6_user_obj(id, type_id);
    case config_record_class::credential: return new kx6_credential_obj(id);
    case config_record_class::site_settings: return new kx6_sitesettings_obj(id);
    case config_record_class::tasks_index: return new kx6_tasksindex_obj(id);
    case config_record_class::whiteboard: return new kx6_whiteboard_obj(id);
    case config_record_class::discovery_recs: return new si_discov_recs_obj(id);
    case config_record_class::mtemplate: return new kx8_mtemplate_obj(id, type_id);
    case config_record_class::root_maint: return new kx6_rootmaint_obj(id);
    case config_record_class::dashboard: return new kx8_dashboard_obj(id, type_id);
    case config_record_class::update_info: return new kx6_updateinfo_obj(id);
    case config_record_class::rptsrv_info: return new kx8_rptsrvinfo_obj(id);
    case config_record_class::monitor: return new kx6_monitor_obj(id, type_id, config_probe_for_type(type_id), false);
    case config_record_class::snmptrap: return new kx6_snmptrap_obj(id);
    case config_record_class::alert: return new kx6_alert_obj(id, type_id, config_alert_routine_for_type(type_id));
    case config_record_class::profile: return new kx6_profile_obj(id);
    case config_record_class::content_gen: return new kx6_contentgen_obj(id);
    case config_record_class::group: return new kx6_group_obj(id, type_id);
    case config_record_class::log_settings: return new kx6_logsettings_obj(id);
    case config_record_class::report_template: return new kx8_reporttemplate_obj(id, type_id);
    case config_record_class::maintenance: return new kx6_maintenance_obj(id);
    case config_record_class::report: return new kx6_report_obj(id, type_id);
    case config_record_class::device: return new kx8_device_obj(id);
    case config_record_class::subnet: return new kx8_subnet_obj(id);
    case config_record_class::managed_devices: return new kx8_managed_devices_obj(id);
    case config_record_class::filter: return new kx6_filter_obj(id);
    default: return new config_obj(id, type_id);
  }
}
