#include "config/status_version.h"

#include <atomic>

#include "config/config_lock.h"

namespace {
std::atomic<uint64_t> changes_outside_writes{0};
std::atomic<uint64_t> state_changes{0};
}  // namespace

// Every count only rises, so a sum changes whenever one of its counts does.
uint64_t config_status_version() {
  return state_changes.load(std::memory_order_acquire) + config_records_version();
}

uint64_t config_records_version() {
  return changes_outside_writes.load(std::memory_order_acquire) + config_lock_writes_ended();
}

uint64_t config_structure_version() { return changes_outside_writes.load(std::memory_order_acquire); }

void config_status_advance() { changes_outside_writes.fetch_add(1, std::memory_order_release); }

void config_status_advance_state() { state_changes.fetch_add(1, std::memory_order_release); }
