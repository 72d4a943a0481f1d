#include "monitors/probe_table.h"

#include <gtest/gtest.h>

#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "monitors/bandwidth.h"
#include "monitors/battery_monitor.h"
#include "monitors/cpu_monitor.h"
#include "monitors/directory_probe.h"
#include "monitors/dns_probe.h"
#include "monitors/drive_space.h"
#include "monitors/eventlog_probe.h"
#include "monitors/fan_monitor.h"
#include "monitors/file_probe.h"
#include "monitors/file_property_probe.h"
#include "monitors/folder_probe.h"
#include "monitors/ftp_probe.h"
#include "monitors/http_probe.h"
#include "monitors/humidity_monitor.h"
#include "monitors/link_crawler.h"
#include "monitors/memory_monitor.h"
#include "monitors/netspeed.h"
#include "monitors/perf_counter_probe.h"
#include "monitors/ntp.h"
#include "monitors/ping.h"
#include "monitors/printer_monitor.h"
#include "monitors/process_probe.h"
#include "monitors/radius.h"
#include "monitors/remote_install.h"
#include "monitors/service_monitor.h"
#include "monitors/snmp_probe.h"
#include "monitors/sqlserver_counter_probe.h"
#include "monitors/tcp_banner.h"
#include "monitors/temperature_monitor.h"
#include "monitors/vsphere_probe.h"
#include "monitors/wmi_generic_probe.h"

namespace {

TEST(ProbeTable, EveryTypeOfTheseProbesAndNothingElse) {
  struct { uint32_t type; probe_function probe; } table[] = {
      {1, mon_dnstcp_probe}, {2, mon_dnsudp_probe}, {18, mon_dnsux_probe},
      {3, mon_finger_gopher_probe}, {4, mon_reply_code_probe}, {5, mon_finger_gopher_probe},
      {8, mon_imap4_probe}, {9, mon_irc_probe}, {12, mon_netspeed_probe}, {13, mon_nntp_probe},
      {14, mon_tcp_connect_probe}, {15, mon_ntp_probe}, {16, mon_ping_probe}, {17, mon_pop3_probe},
      {6, mon_htmlasp_probe}, {7, mon_http_probe}, {20, mon_httpux_probe}, {27, mon_https_probe},
      {25, mon_radius_probe}, {26, mon_rwhois_probe}, {28, mon_reply_code_probe}, {30, mon_reply_code_probe},
      {31, mon_tcp_connect_probe}, {32, mon_whois_probe}, {35, mon_memory_probe}, {36, mon_cpu_probe},
      {0, kx7_mon_activedirectory_probe}, {10, mon_kerberos_probe}, {11, kx7_mon_ldap_probe}, {19, mon_ftpux_probe},
      {24, mon_snmpux_probe}, {29, mon_snmp_probe}, {22, mon_linkux_probe}, {33, mon_remote_install_probe},
      {38, mon_battery_probe}, {39, mon_temperature_probe}, {40, mon_humidity_probe}, {41, mon_fan_probe},
      {42, mon_printer_probe}, {200, mon_drivespace_probe}, {37, mon_bandwidth_probe},
      {202, mon_extprocess_probe}, {203, mon_file_probe}, {212, mon_fileprop_probe}, {213, mon_directory_probe},
      {206, mon_service_probe}, {201, mon_eventlog_probe}, {209, mon_exchange_probe}, {210, mon_sqlserver_probe},
      {214, mon_exchange2007_probe}, {215, mon_winperf_probe}, {216, mon_gwmi_probe}, {217, mon_vsphere_probe},
  };
  for (auto& t : table) EXPECT_EQ(probe_for_type(t.type), t.probe) << t.type;
  for (uint32_t none : {34u, 218u, 1000000u}) EXPECT_EQ(probe_for_type(none), nullptr) << none;
}

TEST(ProbeTable, TheFactoryGivesNewMonitorsTheirProbe) {
  install_probe_table();
  for (uint32_t type : {4u, 16u, 25u, 7u, 35u, 36u, 38u, 42u}) {
    config_ref r(config_create_object(type, 100 + type));
    auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
    ASSERT_NE(m, nullptr) << type;
    EXPECT_EQ(m->probe, probe_for_type(type)) << type;
  }
}

}  // namespace
