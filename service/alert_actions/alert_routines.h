// The routine table of the alert actions: which routine an action record of a type id runs, as
// monitors/probe_table.h is for probes. Installed at start-up as the record factory's routine
// lookup. Constant data: any thread.
#pragma once

#include <cstdint>

#include "config/alert_obj.h"

// The routine of the type, or null for a type without one (yet).
alert_action_routine alert_routine_for_type(uint32_t type_id);

// Makes this table the configuration's alert routine lookup (config_set_alert_routine_lookup).
void install_alert_routines();
