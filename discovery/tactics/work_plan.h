// The planner of a tactic job pool and its port tactics. `tactic_plan_items` fills the work item
// table from the pool's first target and settings: one PING item, one item per well-known TCP port,
// one item per monitor kind whose instances can be listed (instance_tactics.h) and one per
// well-known UDP port, each only when the pool's type filter allows its monitor type. A port or PING
// item runs the ordinary probe of its type once and records the port when the probe passes:
// {"type" "TCP"|"UDP", child "u<port>" {"port"}} or {"type" "PING"}.
//
// Items run on pool threads; they share only the entries appended under the pool's lock.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/monitor_result.h"
#include "discovery/tactics/tactic_pool.h"

// False when the pool has no target.
bool tactic_plan_items(tactic_pool& pool);

bool tactic_probe_ping(tactic_pool& pool, xml_obj* tree);
bool tactic_probe_tcp_port(tactic_pool& pool, xml_obj* tree);
bool tactic_probe_udp_port(tactic_pool& pool, xml_obj* tree);

// The probe of a monitor type (the monitors' one table); null for a type without one.
probe_function monitor_probe_for_type(uint32_t type_id);
