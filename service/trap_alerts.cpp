/*
 * Looks up the containers holding the monitor, passes them with the trap document to the info
 * dispatcher, and registers that function in the trap hooks beside the listener's datagram
 * handler.
 */
#include "service/trap_alerts.h"

#include "config/monitor_obj.h"
#include "service/alert_containers.h"
#include "service/alert_dispatch.h"
#include "web/server/snmp_trap_handler.h"
#include "web/server/web_listener.h"

bool trap_alerts_send_info(kx6_monitor_obj& monitor, const xml_obj* document) {
  config_obj_array containers = config_containers_holding(monitor.id());
  const bool sent = alert_dispatch_info(monitor, document, containers);
  // Released only after the dispatcher has used the array.
  containers.release();
  return sent;
}

void trap_alerts_install() {
  snmp_trap_hooks_get().alert_info = trap_alerts_send_info;
  web_listener_hooks_get().trap_handler = snmp_trap_datagram_handler;
}
