// The directory probe (type 213): walks a folder (optionally its subtree, at most 128 levels, never
// through symbolic links to folders) counting the files whose names pass the filter, adding their
// sizes (plain and rounded up to the volume's allocation unit) and finding the newest last-write
// time; existence, size, file-count and age tests are joined by their "and"/"or" logic. Changes of
// the totals since the previous run (kept in the monitor's state file) return a results tree for
// the information alerts. A walk past maxtest seconds fails with 104. One run of a monitor at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/regex.h"
#include "base/xml.h"
#include "config/monitor_result.h"

inline constexpr int32_t MON_DIR_FOUND = 234;
inline constexpr int32_t MON_DIR_COUNT_RANGE = 235;
inline constexpr int32_t MON_DIR_SIZE_RANGE = 236;
inline constexpr int32_t MON_DIR_DISK_RANGE = 237;
inline constexpr int32_t MON_DIR_NOT_FOUND = 238;
inline constexpr int32_t MON_DIR_AGE = 335;
inline constexpr int32_t MON_METRIC_FILE_COUNT = 67;
inline constexpr int32_t MON_METRIC_TESTED_SIZE = 68;
inline constexpr int dir_walk_depth_limit = 128;

struct dir_walk_state {
  bool recurse = false;
  uint64_t cluster_size = 0;
  int64_t size = 0, disk_size = 0, file_count = 0;
  int32_t newest = 0;
  const regex_program* filter = nullptr;  // null: no file passes
  const void* stopwatch = nullptr;        // the probe's qpc_stopwatch
  uint64_t limit_ms = 0;
  bool aborted = false;
  int32_t error = 0;
};

// The filter of mode "rx", "all", "suffix" or "prefix"; null for any other mode.
regex_ptr dir_filter_compile(const std::string& mode, const std::string& value);

// Walks the folder at the designed path; false when the time limit (aborted, 104) or the depth limit
// stopped it.
bool dir_walk(std::string& path, dir_walk_state& state, int depth, uint64_t& counter);

// The body of the probe (stateful, with tests) and of the edit-page scan (no state, no tests).
xml_ptr dir_check(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result, bool stateful);

// The `probe_function` of type 213.
xml_ptr mon_directory_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// The edit-page scan (`monitor_page_test`).
void mon_directory_scan_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out);
