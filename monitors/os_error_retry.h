// The repetition of a failed test on chosen Windows errors, under four behaviour modifiers that
// sit side by side in the quirk table (config/quirks.h): count, oserrors, wait and stepping, e.g.
// "monitoring.services.retries.*". The same rule with another first index serves another monitor.
//
// A test is repeated while it failed with an entry 9 holding one of the chosen codes, at most
// count times, sleeping between runs; the last run's entries stand. The sleeps block the calling
// (probe) thread. The sleep hook is process-wide, for tests; everything else is per call.
#pragma once

#include <cstdint>
#include <functional>

#include "config/monitor_result.h"
#include "config/quirks.h"

struct mon_retry_rule {
  int32_t repetitions = 0;     // 0 to 15
  uint16_t codes[4] = {};      // 0: no code
  uint32_t wait_ms = 1000;     // 1000 to 60000
  bool stepping = true;        // the wait grows by one step per repetition
};

// The rule of the four quirks from `count` on (count, oserrors, wait, stepping): count unset,
// negative or 0 repeats nothing and above 15 is 15; oserrors packs four 16-bit codes, lowest
// first; wait unset is 1000 and is held to 1000..60000; stepping unset is 1, negative 0, above 1 1.
mon_retry_rule mon_retry_rule_of(quirk_index count);

// Whether a finished run asks for another: it failed, holds at least two entries, and an entry
// after the first is {9: e} with e one of the rule's non-zero codes.
bool mon_retry_wanted(const mon_retry_rule& rule, const monitor_result_buffer& result);

// The fixed part of the pause before repetition k (from 1): (k - 1) x wait with stepping, else
// wait. A random 0 to 999 ms is added to each pause.
uint32_t mon_retry_pause(const mon_retry_rule& rule, int32_t k);

// Runs the test into result, and again under the rule.
void mon_run_with_retries(const mon_retry_rule& rule, const std::function<void(monitor_result_buffer&)>& test,
                          monitor_result_buffer& result);

// Replaces the sleep between runs (null: a real sleep).
void mon_set_retry_sleep(std::function<void(uint32_t ms)> sleep);
