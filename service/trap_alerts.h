// The service's part of trap reception: installs the web server's trap datagram handler
// (web/server/snmp_trap_handler.h) as the receiver of the "snmplistener" bindings and gives it the
// info alerts of a matching trap monitor (the containers holding the monitor, then the info
// dispatcher of alert_dispatch.h). Runs at start-up before the first listener pass.
#pragma once

#include "base/xml.h"

class kx6_monitor_obj;

// Under the caller's configuration lock, like every dispatcher call.
bool trap_alerts_send_info(kx6_monitor_obj& monitor, const xml_obj* document);
void trap_alerts_install();
