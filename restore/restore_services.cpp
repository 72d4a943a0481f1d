/*
 * Turns the service manager's start and stop requests, which return before the service is done,
 * into calls that wait for the outcome. Both send the request and then let wait_while poll until
 * the pending state is left. That wait does not tell which state followed, so service_start_wait
 * queries once more to see whether the service really stayed up.
 */
#include "restore/restore_services.h"

#include "platform/errors.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kxrestore {

namespace {

constexpr uint64_t kDeadlineMs = 20000;

// Waits while the service shows `pending`, slice by slice.
uint32_t wait_while(platform::service_manager& m, std::string_view name, uint32_t pending, const service_clock& c) {
  const uint64_t deadline = c.now_ms() + kDeadlineMs;
  platform::service_status st;
  if (const uint32_t rc = m.query(name, st)) return rc;
  while (st.state == pending) {
    const uint64_t now = c.now_ms();
    if (now >= deadline) return kWaitTimedOut;
    // With a hint of 5000 ms a slice lasts 5 s, but one begun 18 s into the wait is cut to the 2 s
    // left.
    const uint64_t slice_end = std::min<uint64_t>(now + std::max<uint32_t>(st.wait_hint, 1000), deadline);
    const uint32_t checkpoint = st.checkpoint;
    bool progressed = false;
    while (c.now_ms() < slice_end) {
      // Sleeps of at most 2.5 s let a finished service be noticed before a long slice ends.
      c.sleep_ms(static_cast<uint32_t>(std::min<uint64_t>(slice_end - c.now_ms(), 2500)));
      if (const uint32_t rc = m.query(name, st)) return rc;
      if (st.state != pending) return 0;
      // Only a changed checkpoint counts as progress. It starts a new slice with the latest wait
      // hint; a slice without one ends the wait, even before the deadline.
      if (st.checkpoint != checkpoint) {
        progressed = true;
        break;
      }
    }
    if (!progressed) return kWaitTimedOut;
  }
  return 0;
}

}  // namespace

// The steady clock is used so that setting the system time cannot stretch or shorten a wait.
service_clock service_clock::real() {
  return {[] {
            return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
          },
          [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

uint32_t service_query_state(platform::service_manager& m, std::string_view name) {
  platform::service_status st;
  const uint32_t rc = m.query(name, st);
  return rc ? rc : st.state;
}

uint32_t service_start_wait(platform::service_manager& m, std::string_view name, const service_clock& clock) {
  const uint32_t rc = m.start(name);
  if (rc == platform::ERROR_SERVICE_ALREADY_RUNNING) return 0;
  if (rc) return rc;
  if (const uint32_t waited = wait_while(m, name, platform::SERVICE_START_PENDING, clock)) return waited;
  // A service that ended during its start shows stopping until its manager has seen it go: that
  // is no start either, so its end is waited for.
  if (const uint32_t waited = wait_while(m, name, platform::SERVICE_STOP_PENDING, clock)) return waited;
  // A service that fell back to stopped while it started did not start.
  platform::service_status st;
  if (const uint32_t q = m.query(name, st)) return q;
  if (st.state != platform::SERVICE_STOPPED) return 0;
  return st.win32_exit_code ? st.win32_exit_code : kProcessAborted;
}

uint32_t service_stop_wait(platform::service_manager& m, std::string_view name, const service_clock& clock) {
  platform::service_status st;
  const uint32_t rc = m.control(name, platform::SERVICE_CONTROL_STOP, st);
  // A service that is not running is already where the caller wants it, so this counts as success.
  if (rc == platform::ERROR_SERVICE_NOT_ACTIVE) return 0;
  if (rc) return rc;
  return wait_while(m, name, platform::SERVICE_STOP_PENDING, clock);
}

}  // namespace kxrestore
