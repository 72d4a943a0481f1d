#include "monitors/probe_table.h"

#include "clients/snmp_v3_control.h"
#include "config/probe_lookup.h"
#include "monitors/bandwidth.h"
#include "monitors/battery_monitor.h"
#include "monitors/cpu_monitor.h"
#include "monitors/db_probe.h"
#include "monitors/directory_probe.h"
#include "monitors/drive_space.h"
#include "monitors/dns_probe.h"
#include "monitors/eventlog_probe.h"
#include "monitors/fan_monitor.h"
#include "monitors/file_probe.h"
#include "monitors/file_property_probe.h"
#include "monitors/folder_probe.h"
#include "monitors/ftp_probe.h"
#include "monitors/http_probe.h"
#include "monitors/humidity_monitor.h"
#include "monitors/link_crawler.h"
#include "monitors/mail_roundtrip.h"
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
#include "monitors/vsphere_probe.h"
#include "monitors/temperature_monitor.h"
#include "monitors/wmi_generic_probe.h"

probe_function probe_for_type(uint32_t type_id) {
  switch (type_id) {
    case 0: return kx7_mon_activedirectory_probe;
    case 1: return mon_dnstcp_probe;
    case 2: return mon_dnsudp_probe;
    case 3:   // finger
    case 5:   // gopher
      return mon_finger_gopher_probe;
    case 4:   // ftp
    case 28:  // smtp
    case 30:  // snpp
      return mon_reply_code_probe;
    case 6: return mon_htmlasp_probe;
    case 7: return mon_http_probe;
    case 8: return mon_imap4_probe;
    case 9: return mon_irc_probe;
    case 10: return mon_kerberos_probe;
    case 11: return kx7_mon_ldap_probe;
    case 12: return mon_netspeed_probe;
    case 13: return mon_nntp_probe;
    case 14:  // lotus notes
    case 31:  // telnet
      return mon_tcp_connect_probe;
    case 15: return mon_ntp_probe;
    case 16: return mon_ping_probe;
    case 17: return mon_pop3_probe;
    case 18: return mon_dnsux_probe;
    case 19: return mon_ftpux_probe;
    case 20: return mon_httpux_probe;
    case 21: return mon_imap4ux_probe;
    case 22: return mon_linkux_probe;
    case 23: return mon_pop3ux_probe;
    case 24: return mon_snmpux_probe;
    case 25: return mon_radius_probe;
    case 26: return mon_rwhois_probe;
    case 27: return mon_https_probe;
    case 29: return mon_snmp_probe;
    case 32: return mon_whois_probe;
    case 33: return mon_remote_install_probe;
    case 35: return mon_memory_probe;
    case 36: return mon_cpu_probe;
    case 37: return mon_bandwidth_probe;
    case 38: return mon_battery_probe;
    case 39: return mon_temperature_probe;
    case 40: return mon_humidity_probe;
    case 41: return mon_fan_probe;
    case 42: return mon_printer_probe;
    case 200: return mon_drivespace_probe;
    case 201: return mon_eventlog_probe;
    case 202: return mon_extprocess_probe;
    case 203: return mon_file_probe;
    case 206: return mon_service_probe;
    case 212: return mon_fileprop_probe;
    case 213: return mon_directory_probe;
    case 207: return mon_ado_probe;
    case 208: return mon_adoux_probe;
    case 211: return mon_mapiux_probe;
    case 209: return mon_exchange_probe;
    case 210: return mon_sqlserver_probe;
    case 214: return mon_exchange2007_probe;
    case 215: return mon_winperf_probe;
    case 216: return mon_gwmi_probe;
    case 217: return mon_vsphere_probe;
    default: return nullptr;
  }
}

void install_probe_table() {
  config_set_probe_lookup(probe_for_type);
  // The SNMP probes' v3 exchanges go through the SNMP control library.
  snmp_v3_install();
}
