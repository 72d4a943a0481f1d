// The threshold evaluator's history (`threshold_history`): per monitor id, the recent samples that
// the short-term thresholds of memory (35), cpu (36) and bandwidth (37) monitors average over.
//
// One process-wide table keyed by the 64-bit monitor id, guarded by one process-wide lock (the
// threshold lock, `threshold_lock`). Every access to the table or to a history goes through that
// lock; it is taken while the configuration lock may be held, never in the opposite order, and
// nothing else is waited for while it is held. Histories live in memory only.
//
// This is the part that the monitor record and the status text need (drop, forget, find, the
// average of monitor_threshold_get); the per-test check that records samples builds on it.
// Owned by the service core's threshold evaluator; kept here because the monitor records read it.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_set>

struct xml_obj;

// One sample: the value measured by a run, the run's start, the seconds it stands for (0 when the
// metric was absent) and the statistic code of the threshold set it belongs to.
struct threshold_sample {
  double value = 0.0;
  uint32_t time = 0;
  uint32_t weight = 0;
  uint32_t code = 0;
};

struct threshold_history {
  uint32_t code = 0;  // statistic code of the set the history was last reset for
  std::list<threshold_sample> samples;  // oldest first
};

// The threshold lock. Hold it around threshold_history_find and every use of its answer.
std::mutex& threshold_lock();

// The history of a monitor, or null; with `create`, a new empty one holding `code` when absent.
// Call with threshold_lock() held; the answer stays valid until the lock is released.
threshold_history* threshold_history_find(int64_t monitor_id, bool create, uint32_t code);

// Frees every sample of the monitor's history; the emptied history stays in the table.
// Takes the threshold lock.
void threshold_history_drop(int64_t monitor_id);
// Removes the monitor's history from the table (a deleted monitor). Takes the threshold lock.
void threshold_history_forget(int64_t monitor_id);
// Removes every history whose monitor id is not in `keep`. Takes the threshold lock.
void threshold_history_prune_except(const std::unordered_set<int64_t>& keep);
// Number of histories in the table (tests, diagnostics). Takes the threshold lock.
size_t threshold_history_count();
// Removes every history (tests). Takes the threshold lock.
void threshold_history_clear();

// The time-weighted average of the history's samples of `code` over [from, to) and the seconds
// that samples cover there; both 0 when nothing covers the window. A sample holds its value from
// its time for its weight (a sample of weight 0 only ends the value before it); a gap of at most 5
// seconds to the next sample is closed by holding the earlier value up to it. Call under the lock.
void threshold_window_average(const threshold_history& history, uint32_t from, uint32_t to,
                              double& average, uint32_t& covered, uint32_t code);

// One threshold set of a monitor type: a memory or cpu monitor has one (selector 0), a bandwidth
// monitor three (0 total, 83 inbound, 84 outbound). Keys: the switch below "nv" (null: always on),
// the span and the two limits below "nv/thold".
struct threshold_set {
  uint32_t code = 0;           // statistic code of the samples
  int32_t metric = 0;          // result metric the sample is read from
  bool minimum = false;        // the limits are minimums (memory), else maximums
  int32_t breach_code = 0;     // result code of a breach (218, 331, 332)
  const char* switch_key = nullptr;
  const char* span_key = nullptr;
  const char* average_key = nullptr;
  const char* last_key = nullptr;
};
// The set of type 35, 36 or 37 for the selector; false for other types.
bool threshold_set_of(uint32_t type_id, uint32_t selector, const xml_obj* settings, threshold_set& out);

// The span, average and last-value limit texts of the set read from "nv/thold": true when all three
// are present and not empty and the span is a decimal number of at most 2678400 seconds (31 days).
// The span is not yet raised to its minimum here.
bool threshold_set_limits(const threshold_set& set, const xml_obj* settings, uint32_t& span,
                          double& average_limit, double& last_limit);

// A request of monitor_threshold_get: the monitor and the threshold set (selector 0, or 83/84 for
// the inbound/outbound sets of a bandwidth monitor); the outputs are filled on success.
struct threshold_request {
  int64_t monitor_id = 0;
  double average = 0.0;
  uint32_t covered = 0;  // seconds the average covers
  uint32_t code = 0;     // statistic code of the set (unit code: code >> 16 == 4 is a percentage)
  uint32_t selector = 0;
};

// The current average of a memory, cpu or bandwidth monitor's history over its averaging span
// ("nv/thold/avgspan", "avgspanin", "avgspanout"), as of `now`. False when the type has no
// thresholds, the settings of the set are incomplete or the span exceeds 31 days, or no history
// exists. `now` 0 reads the system clock. Takes the threshold lock.
bool monitor_threshold_get(threshold_request& request, uint32_t type_id, const xml_obj* settings,
                           uint32_t now = 0);
