// The alert action routines that work on this machine (and their stand-ins for what needs Windows):
// external process, network message, event log, text log, server reboot and service restart. Each
// follows the frame of alert_action_frame.h; missing settings give 101 before any side effect.
#pragma once

#include <cstdint>

#include "base/xml.h"

void alert_run_program(xml_obj* action, xml_obj* content, xml_obj* result);       // 1000010
void alert_net_send(xml_obj* action, xml_obj* content, xml_obj* result);          // 1000001
void alert_event_log(xml_obj* action, xml_obj* content, xml_obj* result);         // 1000005
void alert_file_log(xml_obj* action, xml_obj* content, xml_obj* result);          // 1000006
void alert_reboot_server(xml_obj* action, xml_obj* content, xml_obj* result);     // 1999999
void alert_restart_service(xml_obj* action, xml_obj* content, xml_obj* result);   // 1999998

// The program's time limit in seconds (300; tests shorten it).
void alert_run_program_set_time_limit(uint32_t seconds);

// This machine's reboot: 0 when initiated, else a Windows error (5 unless the service runs as root).
// Tests replace it; null restores the layer's call.
using alert_local_reboot_fn = uint32_t (*)();
void alert_set_local_reboot(alert_local_reboot_fn fn);
