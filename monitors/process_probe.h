// The external process probe (type 202): runs a configured program on this machine (as the
// service's account, or as the local account of a stored credential of kind 8) and judges the run
// by its exit code ("nv/retvalue") or by a variable it reports through the environment capture
// (base/child_process.h: "nv/envname" = "nv/envvalue", letter case ignored). A program still
// running after maxtest seconds, or when the service stops, is killed with its process group (104).
// Exit codes are 0-255 (128 + the signal number for a program ended by a signal).
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/monitor_result.h"

namespace platform {
class waitable;
}

inline constexpr int32_t MON_NO_ENV_VARIABLE = 131;
inline constexpr int32_t MON_RETURN_MISMATCH = 132;
inline constexpr int32_t MON_NOT_STARTED = 107;
inline constexpr int32_t MON_METRIC_EXIT_CODE = 10;

// The `probe_function` of type 202.
xml_ptr mon_extprocess_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// The event that ends every running wait when the service stops (set once at start-up; null:
// none). The event must outlive every probe run.
void mon_set_process_abort_event(platform::waitable* event);
