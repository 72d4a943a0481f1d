// The SQL Server monitor (type 210): the seven Windows counters of perf_counter_probe.h and ten
// SQL Server counters, read through the instance's WMI performance classes or, when the monitoring
// credential may only be used for ADO, through the server's performance table over a database
// connection. A scheduled test runs in the WMI runner; the in-process path serves the runner, the
// edit-page test and the enumeration.
//
// Without WMI the in-process path fails at the locator (102, 0x80040154 as entry 9) before either
// source is read. Texts and counter records are built by the pure helpers below. Stateless.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/xml.h"
#include "config/monitor_result.h"
#include "monitors/perf_counter_probe.h"

// The 17 counters in set order.
std::vector<const perf_counter_def*> sqlperf_set();

// "nv/sqlinstance" processed: blanks and tabs trimmed at both ends, upper-cased, cut to 16.
std::string sqlperf_instance_name(std::string_view text);
// The class part: "MSSQLSERVER_SQLServer", or "MSSQL<I>_MSSQL<I>" for a named instance.
std::string sqlperf_class_part(std::string_view instance);
// A counter's WMI query with "%INSTANCE_SPECIFIC%" replaced.
std::string sqlperf_wmi_query(const perf_counter_def& counter, std::string_view instance);
// The performance-table query; a named instance's "'SQLServer:" (any case) becomes "'MSSQL$<I>:"
// with the instance's apostrophes doubled.
std::string sqlperf_db_query(std::string_view instance);
// The database path's connection string; user and password are written as connection-string
// values (so a ';' stays inside them); without a user, integrated security.
std::string sqlperf_connstr(std::string_view target, std::string_view instance, const char* user,
                            const char* password);

// One row of the performance table: the memory and cache-hit bases are remembered; a row of a
// counter switched on for this sweep (object after its first ':', counter without trailing blanks
// and tabs, both compared ignoring case) stores the value as its sample.
struct sqlperf_bases {
  int64_t memory = 0, cachehit = 0;
  bool have_memory = false, have_cachehit = false;
};
void sqlperf_take_row(std::string_view object, std::string_view counter, int64_t value, uint32_t sweep,
                      std::vector<perf_counter_state>& counters, sqlperf_bases& bases);

// The sampling engine: five sweeps, through the sampler (WMI) or, with a database source, through
// it (answering 0 when it read a value); then perfcounters_finish and the result. `db_sweep` gets
// the sweep number and the counters and answers 0 or a failure code (any: 102).
using sqlperf_db_sweep = std::function<int32_t(uint32_t sweep, std::vector<perf_counter_state>& counters)>;
void sqlperf_run(const xml_obj* tests, const xml_obj* thresholds, std::string_view instance,
                 monitor_result_buffer& result, const perf_sampler& sample, const sqlperf_db_sweep& db_sweep,
                 uint32_t budget_ms);

// A counter's value of the query's result, as wmi_read_counter_value reads it, except that every
// failure of the read (no property, another type, a failed fetch) answers 0xFFFFFFFF: the result
// then names -1 as unsigned (4294967295) where a failed query names its HRESULT.
uint32_t sqlperf_read_counter_value(wmi_result& result, std::string_view property, int64_t& value);

void mon_sqlserver_collect(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result, bool in_process);
xml_ptr mon_sqlserver_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
