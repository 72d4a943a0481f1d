// The restore tool's service control: the state of a service, and starting or stopping it with a
// wait of at most 20 s overall, in slices of the service's wait hint (1 s at least) that must show
// progress. Results: a state (1..7) or a Windows error; 0 or an error for start and stop, and
// 0xC0001012 when the wait ran out. A start after which the service is stopped again failed: its
// exit code, or 1067 when it gave none. The clock and sleep are the caller's (tests run without time).
#pragma once

#include "platform/services.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace kxrestore {

inline constexpr uint32_t kWaitTimedOut = 0xC0001012u;
inline constexpr uint32_t kProcessAborted = 1067;  // ERROR_PROCESS_ABORTED

struct service_clock {
  std::function<uint64_t()> now_ms;
  std::function<void(uint32_t)> sleep_ms;
  static service_clock real();
};

uint32_t service_query_state(platform::service_manager& m, std::string_view name);
uint32_t service_start_wait(platform::service_manager& m, std::string_view name, const service_clock& clock);
uint32_t service_stop_wait(platform::service_manager& m, std::string_view name, const service_clock& clock);

}  // namespace kxrestore
