// The database monitors: type 207 opens a data source, type 208 also runs a query and judges its
// rows (their count against a number, a column's value in each row against a condition). Both run
// on the probe thread, or in the ADO runner when "nv/asextern" says so, within maxtest seconds:
// the login time-out is what remains of the budget, and the budget is checked again before each
// row. Probes of the contract in config/monitor_result.h; they keep nothing between runs.
#pragma once

#include "config/monitor_result.h"

// Extra metrics: 9 the HRESULT or Win32 error behind a failure, 14 the rows examined (208), 86 the
// first numeric column value read, or 1.0 (208, on pass, last).
xml_ptr mon_ado_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_adoux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// The same two tests as the database runner (kxext_ado) runs them: always in this process ("nv/asextern"
// is read but has no effect) and without the error-record listing; the credential is the one the
// current store holds under "nv/cred/monitoring".
void mon_ado_runner_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);
void mon_adoux_runner_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);

// The edit page's query preview of a 207/208 tree (a `monitor_page_test`): always in this process,
// executed with optimistic locking. `out` gets "cols" (the column names), "rows" (a "row" of "val"s
// with "@n" per examined row, at most 200, plus a row failing the content check with "@failed"),
// the value "rows" (rows examined) and, on failure, "errors" (the connection's error records when
// it was made), "errorcode", "errortext" and "oserrorcode" ("0x%08x") where an OS or COM error applies.
void mon_ado_run_query(xml_ptr& settings, int32_t maxtest, xml_ptr& out);
