// The three dispatchers of bad, recovery and info alerts: they choose the actions due now
// (alert_selection.h), prepare each one's content (tokens expanded, occasion values set) and start
// it on an alerting thread of its own (alert_job.h) without waiting for it.
//
// Callers hold the configuration lock (read or write) around every call. Bad alerts add 1 to the
// monitor's `alertssent` once per call; recovery alerts clear it and the alert level; info alerts
// change no counter. A call without monitor, containers, snapshot or document answers false and
// changes nothing.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/collection.h"
#include "service/alert_containers.h"

class kx6_monitor_obj;
struct monitor_state_snapshot;

// True when at least one action was chosen; otherwise the "alerting unavailable" event is logged.
bool alert_dispatch_bad(kx6_monitor_obj& monitor, const config_obj_array& containers);
bool alert_dispatch_recovery(kx6_monitor_obj& monitor, const monitor_state_snapshot& before,
                             const config_obj_array& containers);
// One run of every chosen action per top-level value of the document that has a text.
bool alert_dispatch_info(kx6_monitor_obj& monitor, const xml_obj* document, const config_obj_array& containers);
