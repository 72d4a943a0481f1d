/*
 * Reruns a test whose failure carries a chosen Windows error code. mon_retry_rule_of turns four
 * neighbouring quirks into a rule; mon_run_with_retries then loops, asking mon_retry_wanted after
 * each run and sleeping for mon_retry_pause plus a random part.
 */
#include "monitors/os_error_retry.h"

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

namespace {

struct sleep_hook {
  std::mutex lock;
  std::function<void(uint32_t)> sleep;  // guarded by lock
};

sleep_hook& the_hook() {
  static sleep_hook h;
  return h;
}

void pause_for(uint32_t ms) {
  std::function<void(uint32_t)> s;
  {
    std::lock_guard<std::mutex> g(the_hook().lock);
    // Copied under the lock and called outside it, so a slow hook holds up no other thread and a
    // hook may itself call mon_set_retry_sleep without deadlock.
    s = the_hook().sleep;
  }
  if (s) s(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t jitter_ms() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, 999)(engine);
}

}  // namespace

mon_retry_rule mon_retry_rule_of(quirk_index count) {
  mon_retry_rule rule;
  const quirk_entry& c = quirk(count);
  if (c.set.load(std::memory_order_acquire)) {
    const int64_t n = c.value.load();
    rule.repetitions = n <= 0 ? 0 : n > 15 ? 15 : int32_t(n);
  }
  const int64_t packed = quirk(quirk_index(count + 1)).get_or(0);
  // A packed value of 4194357 (64 * 65536 + 53) gives the codes 53, 64, 0 and 0.
  for (int i = 0; i < 4; ++i) rule.codes[i] = uint16_t(uint64_t(packed) >> (16 * i));
  const int64_t wait = quirk(quirk_index(count + 2)).get_or(1000);
  rule.wait_ms = wait < 1000 ? 1000u : wait > 60000 ? 60000u : uint32_t(wait);
  rule.stepping = quirk(quirk_index(count + 3)).get_or(1) > 0;
  return rule;
}

bool mon_retry_wanted(const mon_retry_rule& rule, const monitor_result_buffer& result) {
  if (result.passed() || result.count < 2) return false;
  for (uint32_t i = 1; i < result.count && i < monitor_result_buffer::capacity; ++i) {
    if (result.entries[i].metric != 9) continue;
    const double e = result.entries[i].value;
    for (uint16_t code : rule.codes)
      if (code != 0 && e == double(code)) return true;
  }
  return false;
}

uint32_t mon_retry_pause(const mon_retry_rule& rule, int32_t k) {
  // With stepping and a wait of 1000 the pauses are 0, 1000, 2000 and so on; k must be at least 1,
  // or the unsigned product wraps.
  return rule.stepping ? uint32_t(k - 1) * rule.wait_ms : rule.wait_ms;
}

void mon_run_with_retries(const mon_retry_rule& rule, const std::function<void(monitor_result_buffer&)>& test,
                          monitor_result_buffer& result) {
  test(result);
  for (int32_t k = 1; k <= rule.repetitions && mon_retry_wanted(rule, result); ++k) {
    pause_for(mon_retry_pause(rule, k) + jitter_ms());
    // Nothing is cleared here: the test has to reset result itself, or old entries would mix with
    // new ones.
    test(result);
  }
}

void mon_set_retry_sleep(std::function<void(uint32_t)> sleep) {
  std::lock_guard<std::mutex> g(the_hook().lock);
  the_hook().sleep = std::move(sleep);
}
