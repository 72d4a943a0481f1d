// Which probe runs a monitor of a given type id. Installed at start-up as the configuration's probe
// lookup, through which the record factory stores the probe of every new monitor record; the
// discovery wizards look their proposals up here too. Constant data: any thread.
#pragma once

#include <cstdint>

#include "config/monitor_result.h"

// The probe of the type, or null for a type that has none (yet): the core then reports the
// monitor as not ready for execution.
probe_function probe_for_type(uint32_t type_id);

// Makes this table the configuration's probe lookup (config_set_probe_lookup) and the SNMP control
// library the SNMPv3 exchange of SNMP queries.
void install_probe_table();
