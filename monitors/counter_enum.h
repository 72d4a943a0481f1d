// The counter monitors' edit-page tests and instance enumerations: performance counters (209, 214,
// 215) and SQL Server (210). Both run the in-process collect of the type inside the service and
// turn its result buffer into a tree. Without WMI the collect fails with 102 (the tests write it
// as "errorcode") and no counter is read (the enumerations fail with 126).
//
// The performance-counter enumeration holds one process-wide lock for a whole candidate, so wizard
// scans of these types queue up; the SQL Server enumeration takes none. Everything else belongs to
// one call.
#pragma once

#include <cstdint>
#include <vector>

#include "base/xml.h"
#include "config/monitor_result.h"
#include "monitors/perf_counter_probe.h"

inline constexpr int32_t MON_NO_RESOURCE = 126;

// The test tree of a collect's buffer: "vals" with one child per counter of the set switched on in
// "nv/tests" and with a threshold in "nv/thresholds" (read with strtoul, base 0), holding "desc",
// "value" and "failed"; "errorcode" ("%d") and "errortext" for entry 1; "elapsed" for entry 2.
// `sql` chooses the SQL Server id range (27..54) and its directions.
void counter_test_tree(const xml_obj* settings, const std::vector<const perf_counter_def*>& set, bool sql,
                       const monitor_result_buffer& result, xml_obj* out);
// "errortext" of a code: its text below 401, else "System errorcode=0x" and lower-case hex.
std::string counter_error_text(uint32_t code);

// Edit-page tests.
void perfcounters_test(xml_ptr& settings, int32_t maxtest, xml_ptr& out, uint32_t type_id);
void mon_exchange_test(xml_ptr& settings, int32_t maxtest, xml_ptr& out);
void mon_exchange2007_test(xml_ptr& settings, int32_t maxtest, xml_ptr& out);
void mon_sqlserver_test(xml_ptr& settings, int32_t maxtest, xml_ptr& out);

// What an enumeration writes into its candidate from a collect's buffer: "nv/tests" and
// "nv/thresholds" for each reported counter of the set, then the verdict (0 or 126, written as
// the candidate's error).
int32_t counter_enum_write(xml_obj* candidate, const std::vector<const perf_counter_def*>& set,
                           const monitor_result_buffer& result, uint32_t type_id);

void perfcounters_enum_candidate(const xml_obj* settings, xml_obj* candidate, int32_t budget, uint32_t type_id);
void mon_perfcounters_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list, uint32_t type_id);
void sqlperf_enum_candidate(const xml_obj* settings, xml_obj* candidate);
void mon_sqlperf_enum_instances(const xml_obj* settings, xml_obj* list);
