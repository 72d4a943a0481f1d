// The outcome of one monitor test, as every probe writes it and every reader (state machine,
// thresholds, status texts, statistics) reads it.
//
// A result buffer holds up to 64 {metric id, value} entries in the order written; only the first
// `count` are meaningful. Metric 0 is the pass flag (any value but 0.0 passes), metric 1 the result
// code as a double; 58 and 59 are the start times of the previous and the current test (bandwidth
// and SNMP user-experience monitors). A writer that does not find its metric appends only while
// there is room and otherwise drops the value. Plain data: copy it freely; no locking of its own.
// Part of the monitor model, shared by the service core and the probes.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/xml.h"

struct result_entry {
  int32_t metric = 0;
  double value = 0.0;
};

struct monitor_result_buffer {
  static constexpr uint32_t capacity = 64;

  uint32_t count = 0;
  result_entry entries[capacity] = {};

  void clear() { count = 0; }

  // The first entry of `metric` among those in use, or null.
  const result_entry* find(int32_t metric) const {
    for (uint32_t i = 0; i < count && i < capacity; ++i)
      if (entries[i].metric == metric) return &entries[i];
    return nullptr;
  }
  result_entry* find(int32_t metric) {
    return const_cast<result_entry*>(static_cast<const monitor_result_buffer*>(this)->find(metric));
  }

  // Overwrites the metric's entry, or appends a zero-filled one; false when full (value dropped).
  bool set(int32_t metric, double value) {
    if (result_entry* e = find(metric)) {
      e->value = value;
      return true;
    }
    return append(metric, value);
  }

  // Appends without looking for an existing entry (probes that report a metric more than once).
  bool append(int32_t metric, double value) {
    if (count >= capacity) return false;
    entries[count] = result_entry{};
    entries[count].metric = metric;
    entries[count].value = value;
    ++count;
    return true;
  }

  // The usual ending of a probe: the pass flag and the result code as its first two entries.
  void set_outcome(bool pass, int32_t code) {
    set(0, pass ? 1.0 : 0.0);
    set(1, static_cast<double>(static_cast<uint32_t>(code)));
  }

  bool passed() const {
    const result_entry* e = find(0);
    return e != nullptr && e->value != 0.0;
  }
};

// One test of one monitor, owned by the run that made it.
struct monitor_run_record {
  int64_t id = 0;
  uint32_t type_id = 0;
  uint32_t start = 0;  // seconds since 1970
  uint32_t span = 0;   // seconds this result stands for
  int32_t state_before = 0;
  monitor_result_buffer results;
};

// The test routine of a monitor type. Called on the probe thread with no configuration lock held:
// `settings` holds the probe's own copy of the monitor's tree (it may read, replace or free it; the
// run frees whatever is left there), `maxtest` is the time budget in seconds, `result` arrives
// holding the previous results. The probe sets count and at least metrics 0 and 1. It returns null
// or an info document whose ownership passes to the caller.
using probe_function = xml_ptr (*)(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
