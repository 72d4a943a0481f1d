// Alert selection and dispatch, as far as the probe run needs it today: the containers that count
// for a monitor, and the three dispatchers of bad, recovery and info alerts.
//
// What exists here is the least form: containers are the monitor's ancestry along parent links (or,
// with "alerting.for.depth.enable" set to 0, every container in registry order with those that do
// not hold the monitor as null entries, the root group always kept). There are no alert profiles or
// actions yet, so every dispatcher chooses nothing, writes the "alerting unavailable" runtime event
// and answers false; the profile and action choice joins here with the alert records.
//
// Callers hold the configuration lock (read or write) around every call; the arrays hold their own
// references and may outlive it.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/collection.h"

class kx6_monitor_obj;
struct monitor_state_snapshot;

// The containers that count for the monitor (entries may be null).
config_obj_array config_containers_holding(int64_t monitor_id);
// The monitor's parent container and its ancestors (each once); empty when the monitor or its
// parent is not found.
config_obj_array config_containers_ancestry(int64_t monitor_id);

// True when at least one action was chosen and started.
bool alert_dispatch_bad(kx6_monitor_obj& monitor, const config_obj_array& containers);
bool alert_dispatch_recovery(kx6_monitor_obj& monitor, const monitor_state_snapshot& before,
                             const config_obj_array& containers);
bool alert_dispatch_info(kx6_monitor_obj& monitor, const xml_obj* document, const config_obj_array& containers);
