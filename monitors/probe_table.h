// Which probe runs a monitor of a given type id. The record factory stores the probe of every new
// monitor record from here; the discovery wizards look their proposals up here too. Constant data:
// any thread.
#pragma once

#include <cstdint>

#include "service/monitor_result.h"

// The probe of the type, or null for a type that has none (yet): the core then reports the
// monitor as not ready for execution.
probe_function probe_for_type(uint32_t type_id);
