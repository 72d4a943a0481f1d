#include "service/alert_actions/alert_routines.h"

#include "config/alert_routine_lookup.h"
#include "service/alert_actions/alert_local_actions.h"
#include "service/alert_actions/alert_mail.h"
#include "service/alert_actions/alert_phone_actions.h"
#include "service/alert_actions/alert_snmp_trap.h"

alert_action_routine alert_routine_for_type(uint32_t type_id) {
  switch (type_id) {
    case 1000000: return alert_email;
    case 1000001: return alert_net_send;
    case 1000002: return alert_tap_numeric;
    case 1000003: return alert_tap_text;
    case 1000004: return alert_beeper;
    case 1000005: return alert_event_log;
    case 1000006: return alert_file_log;
    case 1000007: return alert_snmp_trap;
    case 1000008: return alert_ucp_text;
    case 1000009: return alert_ucp_numeric;
    case 1000010: return alert_run_program;
    case 1000011: return alert_custom_email;
    case 1000012: return alert_email_report;
    case 1000013: return alert_gsm_text;
    case 1999998: return alert_restart_service;
    case 1999999: return alert_reboot_server;
    default: return nullptr;
  }
}

void install_alert_routines() { config_set_alert_routine_lookup(alert_routine_for_type); }
