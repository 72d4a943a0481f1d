// Fixed names of the two SOAP services: the schema namespace (clients/soap_status_names.h, shared
// with the monitor that asks other installations), the documentation links, the two service
// descriptors and the configuration service's action table. The WSDL files and the help pages name
// the same namespace and actions; a test holds them to these tables. Constants only.
#pragma once

#include <cstddef>

#include "clients/soap_status_names.h"

inline constexpr const char kx_soap_config_path[] = "/soap/config.asmx";
inline constexpr const char kx_soap_status_doclink[] = "http://kestrix.invalid/doc/soap/status.htm";
inline constexpr const char kx_soap_config_doclink[] = "http://kestrix.invalid/doc/soap/config.htm";

// The context of a generic endpoint resource.
struct soap_service_desc {
  const char* path;
  unsigned path_length;
  const char* service_name;  // also the WSDL service element's name and the help part's stem
  const char* wsdl_file;
  const char* version;
  const char* doc_link;
};

inline constexpr soap_service_desc soap_status_desc{kx_soap_status_path, 17, "kx7Status",
                                                    ".\\internal\\kx7status.wsdl", "1.1", kx_soap_status_doclink};
inline constexpr soap_service_desc soap_config_desc{kx_soap_config_path, 17, "kx7Config",
                                                    ".\\internal\\kx7config.wsdl", "1.1", kx_soap_config_doclink};

#define KX_SOAP_ACTION(name) "\"" KX_SOAP_NAMESPACE name "\""

// The configuration service's actions, in the order of its table (the position is the number).
enum soap_config_action : int {
  soap_GroupListMembers, soap_GroupListMembersDesc, soap_ProfileListMembers, soap_ProfileListMembersDesc,
  soap_MaintenanceListMembers, soap_MonitorAdd, soap_MonitorEdit, soap_MonitorDel, soap_GroupAdd, soap_GroupEdit,
  soap_GroupDel, soap_AlertAdd, soap_AlertEdit, soap_AlertDel, soap_ProfileAdd, soap_ProfileEdit, soap_ProfileDel,
  soap_GroupListDependsDesc, soap_ProfileListBehalfofDesc, soap_MaintenanceListMembersDesc, soap_ProfileListBehalfof,
  soap_GroupListDepends, soap_ProfileView, soap_AlertView, soap_MonitorView, soap_GroupView, soap_MaintenanceView,
  soap_ProfileAddMembers, soap_ProfileDelMembers, soap_ProfileAddBehalfof, soap_ProfileDelBehalfof,
  soap_GroupAddMembers, soap_GroupDelMembers, soap_GroupAddDepends, soap_GroupDelDepends, soap_MaintenanceAddMembers,
  soap_MaintenanceDelMembers, soap_ProfileList, soap_ProfileListDesc, soap_GroupList, soap_GroupListDesc,
  soap_MaintenanceList, soap_MaintenanceListDesc, soap_ReportAdd, soap_ReportEdit, soap_ReportDel, soap_ReportView,
  soap_ReportAddGroups, soap_ReportDelGroups, soap_ReportAddMonitors, soap_ReportDelMonitors, soap_ReportListDesc,
  soap_ReportList, soap_ReportListMonitors, soap_ReportListMonitorsDesc, soap_ReportListGroups,
  soap_ReportListGroupsDesc, soap_MaintenanceAdd, soap_MaintenanceEdit, soap_MaintenanceDel, soap_MonitorListDesc,
  soap_MonitorList, soap_config_action_count
};

// The action names in table order (the function element's name and the replies' stem).
inline constexpr const char* soap_config_action_names[] = {
    "GroupListMembers", "GroupListMembersDesc", "ProfileListMembers", "ProfileListMembersDesc",
    "MaintenanceListMembers", "MonitorAdd", "MonitorEdit", "MonitorDel", "GroupAdd", "GroupEdit", "GroupDel",
    "AlertAdd", "AlertEdit", "AlertDel", "ProfileAdd", "ProfileEdit", "ProfileDel", "GroupListDependsDesc",
    "ProfileListBehalfofDesc", "MaintenanceListMembersDesc", "ProfileListBehalfof", "GroupListDepends",
    "ProfileView", "AlertView", "MonitorView", "GroupView", "MaintenanceView", "ProfileAddMembers",
    "ProfileDelMembers", "ProfileAddBehalfof", "ProfileDelBehalfof", "GroupAddMembers", "GroupDelMembers",
    "GroupAddDepends", "GroupDelDepends", "MaintenanceAddMembers", "MaintenanceDelMembers", "ProfileList",
    "ProfileListDesc", "GroupList", "GroupListDesc", "MaintenanceList", "MaintenanceListDesc", "ReportAdd",
    "ReportEdit", "ReportDel", "ReportView", "ReportAddGroups", "ReportDelGroups", "ReportAddMonitors",
    "ReportDelMonitors", "ReportListDesc", "ReportList", "ReportListMonitors", "ReportListMonitorsDesc",
    "ReportListGroups", "ReportListGroupsDesc", "MaintenanceAdd", "MaintenanceEdit", "MaintenanceDel",
    "MonitorListDesc", "MonitorList"};
static_assert(sizeof soap_config_action_names / sizeof *soap_config_action_names == soap_config_action_count);

inline constexpr const char* soap_status_action_names[] = {"GetGroups", "GetGroup", "GetMonitors", "GetMonitor"};
inline constexpr size_t soap_status_action_count = 4;
