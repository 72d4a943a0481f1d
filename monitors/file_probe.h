// The file content probe (type 203): reads what was appended to a text file since the previous
// run (the position is kept in the monitor's state file: the path and the offset, each line ended
// by CR LF) and describes the lines that match the monitor's patterns (monitors/line_matcher.h) in
// a results tree: "found" (the count) and a "match" node for each of the first 15, with the
// pattern's "cgen", its "capture" nodes and a "var" "offset" = the line's first byte in the file.
// The service core turns that tree into information alerts. The probe passes whenever the file
// could be read. Stateless apart from the state file; one run of a monitor at a time (139 else).
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/monitor_result.h"

inline constexpr int32_t MON_FILE_NOT_FOUND = 121;
inline constexpr int32_t MON_FILE_READ_ERROR = 140;
// Lines described in full per run; the rest are only counted.
inline constexpr uint32_t mon_file_match_nodes = 15;

// The body of the probe (stateful) and of the edit-page scan (whole file, no state).
xml_ptr file_scan(const xml_obj* settings, monitor_result_buffer& result, bool stateful);

// The `probe_function` of type 203.
xml_ptr mon_file_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// The edit-page scan (`monitor_page_test`): the results tree, "found" = "0" when nothing matched,
// or "errorcode" and "errortext".
void mon_file_scan_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out);
