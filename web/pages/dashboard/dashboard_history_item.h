// The dashboard item "monitor_history" of a monitor's own dashboard: the monitor's recent state
// changes and the alerts sent for it, newest first, from its journal (config/monitor_journal.h),
// with the time the journal begins.
//
// Data (JSON): {"since":"<time>","changes":[{"time","from","to","cause"}...],
// "alerts":[{"time","action","recipient","recovery":bool,"sent":bool,"detail"}...]}; times "yyyy-MM-dd
// HH:mm:ss" in the machine's zone, states by their names ("up", "down" ...). Written only on the
// dashboard of a monitor, which only a user who may see the monitor gets; under the configuration
// read lock, the journal copied under its own lock.
#pragma once

struct dashboard_render_context;
struct xml_obj;

void monitor_history(dashboard_render_context& ctx, const xml_obj* cell);
