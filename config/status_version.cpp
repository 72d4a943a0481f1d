#include "config/status_version.h"

#include <atomic>

#include "config/config_lock.h"

namespace {
std::atomic<uint64_t> changes_outside_writes{0};
}  // namespace

// Both counts only rise, so their sum changes whenever either does.
uint64_t config_status_version() {
  return changes_outside_writes.load(std::memory_order_acquire) + config_lock_writes_ended();
}

void config_status_advance() { changes_outside_writes.fetch_add(1, std::memory_order_release); }
