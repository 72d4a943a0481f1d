// The process-wide runtime-event switch table (`runtime_event_switches`): one byte per category,
// 1 on and 0 off. It does not exist until the log settings record publishes its first tree, so no
// runtime event is written before the settings are loaded. Publishing takes the table's critical
// section; emitters read single switch bytes without it (a stale byte lets at most one line through
// or holds it back).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t runtime_event_switch_count = 24;

// The category indexes (names and defaults: runtime_event_categories, config/logsettings_obj.h).
enum runtime_event_kind : size_t {
  runtime_event_general = 0,
  runtime_event_monfail, runtime_event_monrecover, runtime_event_monchange, runtime_event_profskip,
  runtime_event_profuse, runtime_event_alertna, runtime_event_alertskip, runtime_event_alertuse,
  runtime_event_trapreject, runtime_event_trapaccept, runtime_event_trapcontents, runtime_event_trapbroken,
  runtime_event_webdenied, runtime_event_weblogin, runtime_event_weblogout, runtime_event_webtimeout,
  runtime_event_webinvalid, runtime_event_webexpired, runtime_event_ipreject, runtime_event_proctrace,
  runtime_event_mainttrace, runtime_event_maintwarn, runtime_event_debug,
};
static_assert(runtime_event_debug + 1 == runtime_event_switch_count);

// Creates the table (24 entries) when it does not exist and copies at most that many switches in.
void runtime_event_switches_publish(const uint8_t* switches, size_t count);
// True when the table exists, holds switch `index` and it is on.
bool runtime_event_switch_on(size_t index);
// For tests: removes the table again.
void runtime_event_switches_reset();
