// The repeat rule of the probes that read a Windows host over the network (drive space shares,
// services): a run that failed with one of the listed system errors in entry 9 is run again after
// a pause, under four global behaviour modifiers "<prefix>.count", ".oserrors" (four 16-bit codes,
// lowest first, 0 for none), ".wait" (ms, 1000..60000, default 1000) and ".stepping" (1 growing
// pauses 0, w, 2w ...; 0 a fixed pause w; default 1). Each pause adds a random 0..999 ms.
//
// The counters live for one call; the pauses sleep on the calling (probe) thread. The last run's
// entries stay in the buffer. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>

#include "config/monitor_result.h"

struct mon_os_retry_rule {
  const char* prefix;     // "monitoring.drivespace.retries"
  bool clamp_count;       // a count above 15 means 15 (else: such a count means no repeat)
};
inline constexpr mon_os_retry_rule mon_drivespace_retry_rule{"monitoring.drivespace.retries", true};
inline constexpr mon_os_retry_rule mon_services_retry_rule{"monitoring.services.retries", false};

// The modifiers as the rule reads them; count 0 means run once.
struct mon_os_retry_plan {
  int64_t count = 0;
  uint16_t codes[4] = {};
  uint32_t wait_ms = 1000;
  bool stepping = true;
};
mon_os_retry_plan mon_os_retry_read(const mon_os_retry_rule& rule);

// Runs `run` (which writes the whole outcome into result) once, then again while the rule says so.
void mon_run_with_os_retries(const mon_os_retry_rule& rule, monitor_result_buffer& result,
                             const std::function<void()>& run);
