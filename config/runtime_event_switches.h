// The process-wide runtime-event switch table (`runtime_event_switches`): one byte per category,
// 1 on and 0 off. It does not exist until the log settings record publishes its first tree, so no
// runtime event is written before the settings are loaded. Publishing takes the table's critical
// section; emitters read single switch bytes without it (a stale byte lets at most one line through
// or holds it back).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t runtime_event_switch_count = 24;

// Creates the table (24 entries) when it does not exist and copies at most that many switches in.
void runtime_event_switches_publish(const uint8_t* switches, size_t count);
// True when the table exists, holds switch `index` and it is on.
bool runtime_event_switch_on(size_t index);
// For tests: removes the table again.
void runtime_event_switches_reset();
