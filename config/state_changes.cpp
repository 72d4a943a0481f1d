#include "config/state_changes.h"

#include <mutex>

namespace {

// A few seconds of changes in a large store; a reader further behind works out afresh.
constexpr uint64_t log_size = 8192;

struct change_log {
  std::mutex mutex;
  const void* cells[log_size] = {};
  uint64_t appended = 0;  // guarded by mutex
};

change_log& the_log() {
  static change_log log;
  return log;
}

}  // namespace

uint64_t config_state_changes_now() {
  change_log& log = the_log();
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.appended;
}

std::optional<uint64_t> config_state_changes_since(uint64_t from, std::vector<const void*>& cells) {
  change_log& log = the_log();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (from > log.appended || log.appended - from > log_size) return std::nullopt;
  for (uint64_t i = from; i < log.appended; ++i) cells.push_back(log.cells[i % log_size]);
  return log.appended;
}

void config_state_changed(const void* cell) {
  change_log& log = the_log();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.cells[log.appended % log_size] = cell;
  ++log.appended;
}
