#include "config/runtime_event_switches.h"

#include <atomic>
#include <mutex>

namespace {
struct switch_table {
  std::mutex lock;
  std::atomic<uint8_t> on[runtime_event_switch_count] = {};
  std::atomic<size_t> length{0};
};
switch_table& table() {
  static switch_table t;
  return t;
}
}  // namespace

void runtime_event_switches_publish(const uint8_t* switches, size_t count) {
  switch_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (count > runtime_event_switch_count) count = runtime_event_switch_count;
  for (size_t i = 0; i < count; ++i) t.on[i].store(switches[i] ? 1 : 0, std::memory_order_relaxed);
  t.length.store(runtime_event_switch_count, std::memory_order_release);
}

bool runtime_event_switch_on(size_t index) {
  switch_table& t = table();
  return index < t.length.load(std::memory_order_acquire) && t.on[index].load(std::memory_order_relaxed);
}

void runtime_event_switches_reset() {
  switch_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  t.length.store(0, std::memory_order_release);
  for (auto& s : t.on) s.store(0, std::memory_order_relaxed);
}
