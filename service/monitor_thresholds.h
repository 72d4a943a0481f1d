// Threshold evaluation after a probe: memory, cpu and bandwidth monitors (types 35, 36, 37) fail
// when their measured value, or its average over a configured span, breaches its limit.
//
// Least form for now: the run's outcome is left as the probe reported it. The short-term check
// (samples into the threshold history, the limits of "nv/thold") joins here; callers already hold
// the configuration lock, which comes before the threshold lock.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/monitor_result.h"

// May turn `pass` off and change metrics 0 and 1 of the run's results.
void monitor_thresholds_apply(uint32_t type_id, const xml_obj* settings, bool& pass, monitor_run_record& run);
