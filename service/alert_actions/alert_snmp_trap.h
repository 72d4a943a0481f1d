// The SNMP trap alert action (1000007): one SNMPv1 trap over UDP to a management station. The
// destination, community and agent address come from the settings ("addr", "port" (162 when
// missing), "community", "fromaddr"); the trap from the content ("kind", "specific", "fromoid",
// "varoid", "text"). MIB names are resolved by the service's MIB client. Results: 101 for bad
// settings, 141 for a name or OID that cannot be encoded, 103 when no socket for "addr" can be
// made, 301 when the send fails here (both naming the receiver); otherwise "sent" (delivery is never
// confirmed).
#pragma once

#include <cstdint>

#include "base/xml.h"

void alert_snmp_trap(xml_obj* action, xml_obj* content, xml_obj* result);

// Hundredths of a second since this process started (32-bit TimeTicks); 0 when unknown.
uint32_t alert_process_age_ticks();
