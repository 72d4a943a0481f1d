// The statistic kinds (the dataspec table): the fixed list of statistics a report cell can ask for,
// measured ones (read from the store by metric number) and derived ones (computed from one or two
// others).
// Constant; any thread.
#pragma once

#include <cstdint>

struct dataspec_row {
  const char* name;
  const char* title;
  const char* source1;      // null for a measured row
  const char* source2;      // null unless the operation takes two sources
  int op;                   // 0 measured, 1..11 derived (metric_grid.h)
  uint32_t metric_id;       // measured rows only
  const char* unit_family;  // "bandwidth", "temp" or null
};

inline constexpr int dataspec_row_count = 72;
extern const dataspec_row dataspec_table[dataspec_row_count];

// The first row of that name (ASCII case ignored), or -1.
int dataspec_find(const char* name);

// Whether a monitor of kind `type_id` measures the statistic of row `kind`: memory and drive
// monitors store their free space under the same metric, so the memory rows belong to memory
// monitors and the drive rows to drive monitors; every other row, an unknown row and an unknown
// kind (0) fit.
bool dataspec_fits_monitor_type(int kind, uint32_t type_id);
