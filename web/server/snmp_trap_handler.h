// The receiver of SNMP trap datagrams: the datagram handler of every "snmplistener" binding.
//
// Each datagram (a web_datagram_block, web_listener.h) is decoded, offered to every enabled trap
// monitor (type 34) under the configuration read lock, written to the trap log when "trapcontents"
// is on (trap_log.h), and each monitor that accepts it sends its "info" alerts with the alert content
// of kx6_snmptrap_obj::describe_trap turned into messages by the content generator. An undecodable
// datagram reaches no monitor: it gives the runtime event "snmp trap broken" ("trapbroken") and an
// "Invalid SNMP Trap Received" entry ("trapcontents").
//
// kx_web cannot send alerts itself: the service fills snmp_trap_hooks at start-up; without a hook
// matching monitors are counted and logged but nothing is sent. Any number of datagrams are handled
// at once on pool workers; the handler keeps no state between datagrams and does not own the block
// (the listener frees it after the call).
#pragma once

#include <cstdint>

#include "base/xml.h"

class kx6_monitor_obj;
struct mibdb;
struct snmp_request;
struct snmp_trap_fields;

struct snmp_trap_hooks {
  // Sends the monitor's "info" alerts for each message of the document; called under the
  // configuration lock (read, or write when SmartGroups cache their members).
  bool (*alert_info)(kx6_monitor_obj& monitor, const xml_obj* document) = nullptr;
};
snmp_trap_hooks& snmp_trap_hooks_get();

// Processes one datagram block (see web_listener.h).
void snmp_trap_datagram_handler(void* block);

// The text of every binding of the decoded trap, one a line separated by CR LF: the OID as its MIB
// name path when a database is given and knows it (else the OID text), ": ", the value without type
// prefix; "NO BINDINGS" for none. The text is added to the fields under `field_name`.
void trap_bindings_text(const snmp_request& trap, snmp_trap_fields& fields, const char* field_name,
                        const mibdb* database);
