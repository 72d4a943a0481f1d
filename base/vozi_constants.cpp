/*
 * Translates schedule kinds and task states between numbers and names, using one table per kind
 * for both directions.
 */
#include "base/vozi_constants.h"

#include <cstring>
#include <iterator>

namespace kx_vozi {

namespace {

// The position is the number, so "cron" is 2; inserting a name earlier would renumber those after
// it.
constexpr const char* schedule_kinds[] = {"simple", "windowed", "cron"};
constexpr const char* task_states[] = {"running", "stopped", "disabled", "ended", "unknown"};

template <size_t N>
const char* name_in(const char* const (&table)[N], int32_t value) {
  // The sign is tested before the cast, which would turn a negative number into a huge index.
  return value >= 0 && static_cast<size_t>(value) < N ? table[value] : nullptr;
}

template <size_t N>
bool value_in(const char* const (&table)[N], const char* name, int32_t& out) {
  // A null name matches nothing, and without a match `out` keeps its value.
  for (size_t i = 0; name && i < N; ++i)
    if (std::strcmp(table[i], name) == 0) {
      out = static_cast<int32_t>(i);
      return true;
    }
  return false;
}

}  // namespace

const char* schedule_kind_name(int32_t kind) { return name_in(schedule_kinds, kind); }
const char* task_state_name(int32_t state) { return name_in(task_states, state); }
bool schedule_kind_value(const char* name, int32_t& out) { return value_in(schedule_kinds, name, out); }
bool task_state_value(const char* name, int32_t& out) { return value_in(task_states, name, out); }

}  // namespace kx_vozi
