// Which routine an alert action record of a given type id runs, as the record factory asks when it
// builds an action record. The routines belong to the service core, above this library: the service
// installs their table at start-up, before the store loads. Until one is installed no action has a
// routine (an action test then reports that nothing was delivered).
// The lookup is read and replaced atomically: any thread.
#pragma once

#include <cstdint>

#include "config/alert_obj.h"

using alert_routine_lookup = alert_action_routine (*)(uint32_t type_id);

// Installs the lookup; null removes it.
void config_set_alert_routine_lookup(alert_routine_lookup lookup);
// The routine of the type through the installed lookup; null without one.
alert_action_routine config_alert_routine_for_type(uint32_t type_id);
