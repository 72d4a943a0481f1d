// The file property probe (type 212): one file's existence, size, last-write time (seconds since
// 1970) and CRC-32 register (initial 0xFFFFFFFF, no final inversion) tested against thresholds,
// and their changes since the previous run noticed through the monitor's state file (path,
// existence, size, time and, when wanted, the checksum; lines ended by CR LF). A change returns a
// results tree ("found" = "1" when the user asked to be told of it) for the information alerts.
// Stateless apart from the state file; one run of a monitor at a time (139 else).
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"
#include "config/monitor_result.h"

inline constexpr int32_t MON_FILE_FOUND = 230;
inline constexpr int32_t MON_FILE_DATE_CHANGED = 231;
inline constexpr int32_t MON_FILE_CHECKSUM_CHANGED = 232;
inline constexpr int32_t MON_FILE_SIZE_RANGE = 233;
inline constexpr int32_t MON_METRIC_CHECKSUM = 7;
inline constexpr int32_t MON_METRIC_FILE_SIZE = 8;
inline constexpr int32_t MON_METRIC_MODIFIED = 66;

struct file_properties {
  bool test_exist = false, test_size = false, test_date = false, test_checksum = false;
  bool checksum_computed = false;
  bool exists = false;
  uint32_t modified = 0;  // last write, seconds since 1970
  uint32_t checksum = 0;
  int64_t size = -1;      // -1: unknown
};

// Gathers the properties of the file at the designed path (the checksum only when wanted). False
// with `os_error` and the Windows error set when the file cannot be opened.
bool file_properties_read(file_properties& props, const std::string& path, bool want_checksum, bool& os_error,
                          uint32_t& win_error);

// The results tree of the current and previous properties; null without a directory or file name.
xml_ptr file_properties_tree(const file_properties& current, const file_properties& previous, const char* cgen,
                             const char* dir, const char* file);

// The body of the probe (stateful) and of the edit-page scan (no state, no tests).
xml_ptr fileprop_check(const xml_obj* settings, monitor_result_buffer& result, bool stateful);

// The `probe_function` of type 212.
xml_ptr mon_fileprop_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// The edit-page scan (`monitor_page_test`).
void mon_fileprop_scan_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out);
