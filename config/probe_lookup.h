// Which probe routine tests a monitor of a given type id, as the record factory asks when it builds
// a monitor record. The probes belong to the monitors library, above this one: the service installs
// their table at start-up, before the store loads. Until one is installed no type has a probe, and a
// monitor made then reports itself not ready for execution like a type without one.
// The lookup is read and replaced atomically: any thread.
#pragma once

#include <cstdint>

#include "config/monitor_result.h"

using probe_lookup = probe_function (*)(uint32_t type_id);

// Installs the lookup; null removes it.
void config_set_probe_lookup(probe_lookup lookup);
// The probe of the type through the installed lookup; null without one.
probe_function config_probe_for_type(uint32_t type_id);
