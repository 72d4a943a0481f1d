#include "monitors/os_error_retry.h"

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "config/quirks.h"

namespace {

bool modifier(const mon_os_retry_rule& rule, const char* leaf, int64_t& value) {
  const std::string name = std::string(rule.prefix) + "." + leaf;
  return quirks_get(name.c_str(), value);
}

// Whether an entry after the first holds {9: e} with e one of the codes.
bool listed_error(const monitor_result_buffer& r, const mon_os_retry_plan& plan) {
  for (uint32_t i = 1; i < r.count && i < monitor_result_buffer::capacity; ++i) {
    if (r.entries[i].metric != 9) continue;
    for (uint16_t code : plan.codes)
      if (code != 0 && r.entries[i].value == double(code)) return true;
  }
  return false;
}

uint32_t jitter_ms() {
  thread_local std::minstd_rand random(std::random_device{}());
  return uint32_t(random() % 1000);
}

}  // namespace

mon_os_retry_plan mon_os_retry_read(const mon_os_retry_rule& rule) {
  mon_os_retry_plan plan;
  int64_t v = 0;
  if (modifier(rule, "count", v) && v > 0) plan.count = v > 15 ? (rule.clamp_count ? 15 : 0) : v;
  if (modifier(rule, "oserrors", v))
    for (int i = 0; i < 4; ++i) plan.codes[i] = uint16_t(uint64_t(v) >> (16 * i));
  if (modifier(rule, "wait", v)) plan.wait_ms = uint32_t(v < 1000 ? 1000 : v > 60000 ? 60000 : v);
  if (modifier(rule, "stepping", v)) plan.stepping = v > 0;
  return plan;
}

void mon_run_with_os_retries(const mon_os_retry_rule& rule, monitor_result_buffer& result,
                             const std::function<void()>& run) {
  const mon_os_retry_plan plan = mon_os_retry_read(rule);
  run();
  uint64_t grown = 0;
  for (int64_t i = 0; i < plan.count; ++i) {
    if (result.count < 2 || result.entries[0].metric != 0 || result.entries[0].value != 0.0) return;
    if (!listed_error(result, plan)) return;
    const uint64_t pause = (plan.stepping ? grown : plan.wait_ms) + jitter_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    grown += plan.wait_ms;
    run();
  }
}
