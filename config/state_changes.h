// The monitors' state changes in the order they happened, so a reader that keeps what it worked out
// from states (a selection's matches of a status rule) judges again only the monitors that changed
// since, instead of reading every monitor's state.
//
// `monitor_state_cell` holds a monitor's state; every store that changes the value appends the
// cell's address to a bounded log. A reader keeps the position it caught up to and asks for the
// cells changed after it; once more changes came than the log holds, it must work out afresh.
// Addresses are only compared, never followed: a reader maps them to the monitors it lists.
//
// Order: the value is stored before its entry is appended, so a reader that has seen an entry reads
// that value or a later one. Any thread, no lock needed.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// The log's position now: the number of changes appended so far.
uint64_t config_state_changes_now();
// The cells changed after position `from`, in order (a cell may come more than once), and the
// position they reach; empty when the log no longer holds them all.
std::optional<uint64_t> config_state_changes_since(uint64_t from, std::vector<const void*>& cells);
// Appends a change of the cell (called by the cell itself).
void config_state_changed(const void* cell);

// A monitor's state as std::atomic<uint32_t> offers it, logging every change of value.
class monitor_state_cell {
 public:
  explicit monitor_state_cell(uint32_t initial) : value_(initial) {}
  monitor_state_cell(const monitor_state_cell&) = delete;

  uint32_t load(std::memory_order order = std::memory_order_seq_cst) const { return value_.load(order); }
  operator uint32_t() const { return value_.load(); }
  void store(uint32_t s) {
    if (value_.exchange(s) != s) config_state_changed(this);
  }
  monitor_state_cell& operator=(uint32_t s) {
    store(s);
    return *this;
  }
  monitor_state_cell& operator=(const monitor_state_cell& other) {
    store(other.load());
    return *this;
  }

 private:
  std::atomic<uint32_t> value_;
};
