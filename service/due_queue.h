// The steady loop's due-time queue: the enabled monitors of the registry, each under the time at
// which the scheduler next has something to do with it (its next run, no earlier than its
// not-before time; the end of its suspension), so a pass looks only at the monitors whose time has
// come instead of walking them all.
//
// The queue follows the store: a change of the registry (a monitor added, replaced or deleted)
// rebuilds it at the next look, and a monitor whose state changes (disabled, suspended, back to
// uninitialized), or whose probe run ends, is told to the queue (`due_queue_touch`) and takes its
// new place at the next look. A monitor handed out by `take_due` leaves the queue until it is told
// again: the scheduler tells it after a look that started nothing, the probe run when it ends.
//
// The scheduler sleeps between looks until the earliest time in the queue (`due_queue_arm`); a
// monitor told meanwhile whose time comes before it sets the wake event, so the sleep ends early.
//
// Threads and locks: the queue has its own lock, never held while the configuration lock is taken;
// `due_queue_touch` is called with or without the configuration lock held. The queue holds one
// reference to each record, as the scheduler's lists did.
#pragma once

#include <cstdint>
#include <vector>

#include "config/config_obj.h"

class kx6_monitor_obj;
namespace platform {
class event;
}

// Rebuilds the queue from `cfg_monitors` when the registry changed since the last rebuild (or
// `force`), under the configuration read lock; otherwise moves the monitors told since the last
// look. Answers the number of enabled monitors.
uint32_t due_queue_refresh(bool force);

// Moves every monitor told since the last call to its place, then takes out, in registry order,
// every monitor whose time is not after `t`.
std::vector<config_ref> due_queue_take(uint32_t t);

// The monitor's times or state changed: it takes its new place at the next take.
void due_queue_touch(const kx6_monitor_obj& m);

// Moves the monitors told since the last look to their places and answers the earliest time in the
// queue (MONITOR_TIME_NEVER when empty). Until the next take, a monitor told with an earlier time
// sets the wake event.
uint32_t due_queue_arm();

// The auto-reset event set when a monitor's time comes before the armed time; null when no event
// could be made (the sleep then runs its full length).
platform::event* due_queue_wake_event();

// Drops every record (the scheduler's stop; a later refresh rebuilds).
void due_queue_clear();
