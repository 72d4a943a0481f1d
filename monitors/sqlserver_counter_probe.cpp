/*
 * Samples a set of Windows and SQL Server counters in five sweeps and turns the samples into a
 * monitor result. mon_sqlserver_probe takes the runner path; the in-process call of
 * mon_sqlserver_collect gets a WMI sampler and, when an ADO credential id comes back, adds a
 * database source, which sqlperf_run then prefers. Both sources fill the same vector of
 * perf_counter_state: a rate counter gets a slot per sweep, other kinds use slot 0. The samples
 * have to be complete before perfcounters_finish runs, and that has to precede
 * perfcounters_fill_result.
 */
#include "monitors/sqlserver_counter_probe.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/memq.h"
#include "base/qpc_stopwatch.h"
#include "base/secret.h"
#include "base/strutil.h"
#include "clients/ado_connection.h"
#include "clients/wmi_connection.h"
#include "monitors/db_connstr.h"
#include "monitors/probe_support.h"
#include "monitors/wmi_probe_support.h"

namespace {

constexpr const char* q_memory = "SELECT * from Win32_PerfRawData_%INSTANCE_SPECIFIC%MemoryManager";
constexpr const char* q_buffer = "SELECT * from Win32_PerfRawData_%INSTANCE_SPECIFIC%BufferManager";
constexpr const char* q_locks = "SELECT * from Win32_PerfRawData_%INSTANCE_SPECIFIC%Locks";
constexpr const char* q_general = "SELECT * from Win32_PerfRawData_%INSTANCE_SPECIFIC%GeneralStatistics";

using K = perf_kind;
// The row order is the order in which sqlperf_set appends these counters, so 52 and 53 come before
// 51. A ratio or base_minus row names a second WMI property for its base. On the database path
// db_sweep supplies those bases by the ids 44 and 45, so renumbering a row means changing it there
// too. The object names start with the colon because db_sweep cuts row names down to that form.
const perf_counter_def k_sql[] = {
    {44, "memory", q_memory, "TotalServerMemoryKB", "TargetServerMemoryKB", K::base_minus, 207, 8192, true,
     ":Memory Manager", "Total Server Memory (KB)", nullptr},
    {45, "cachehit", q_buffer, "Buffercachehitratio", "Buffercachehitratio_Base", K::ratio, 208, 90, true,
     ":Buffer Manager", "Buffer cache hit ratio", nullptr},
    {47, "sqlpagereads", q_buffer, "PagereadsPersec", nullptr, K::rate, 210, 1000, false, ":Buffer Manager",
     "Page reads/sec", nullptr},
    {48, "sqlpagewrites", q_buffer, "PagewritesPersec", nullptr, K::rate, 211, 1000, false, ":Buffer Manager",
     "Page writes/sec", nullptr},
    {49, "lazywrites", q_buffer, "LazywritesPersec", nullptr, K::rate, 212, 25, false, ":Buffer Manager",
     "Lazy writes/sec", nullptr},
    {50, "pagelife", q_buffer, "Pagelifeexpectancy", nullptr, K::value, 213, 300, true, ":Buffer Manager",
     "Page Life Expectancy", nullptr},
    {52, "lockwaits", q_locks, "LockWaitsPersec", nullptr, K::rate, 214, 100, false, ":Locks", "Lock Waits/sec",
     nullptr},
    {53, "locktime", q_locks, "LockWaitTimems", nullptr, K::value, 215, 500, false, ":Locks", "Lock Wait Time (ms)",
     nullptr},
    {51, "usercon", q_general, "UserConnections", nullptr, K::value, 216, 10, false, ":General Statistics",
     "User Connections", nullptr},
    {54, "logins", q_general, "LoginsPersec", nullptr, K::rate, 217, 100, false, ":General Statistics",
     "Logins/sec", nullptr},
};

// Thirteen conditions, of which User Connections appears twice; a row matching both is still
// returned once. The Locks object has a row per lock resource, so '_Total' narrows each lock
// counter to a single row, as sqlperf_take_row compares no instance name. The target memory
// counter is matched with LIKE because its spelling varies, with or without a blank before "(KB)".
constexpr const char* k_db_query =
    "SELECT object_name, counter_name, cntr_value, instance_name FROM sysperfinfo WHERE ( object_name = "
    "'SQLServer:General Statistics' AND counter_name = 'User Connections' )    OR ( object_name = 'SQLServer:Memory "
    "Manager' AND counter_name = 'Total Server Memory (KB)' )    OR ( object_name = 'SQLServer:Memory Manager' AND "
    "counter_name LIKE 'Target Server Memory%' )    OR ( object_name = 'SQLServer:Buffer Manager' AND counter_name = "
    "'Buffer cache hit ratio' )    OR ( object_name = 'SQLServer:Buffer Manager' AND counter_name = 'Buffer cache hit "
    "ratio base' )    OR ( object_name = 'SQLServer:Buffer Manager' AND counter_name = 'Page reads/sec' )    OR ( "
    "object_name = 'SQLServer:Buffer Manager' AND counter_name = 'Page writes/sec' )    OR ( object_name = "
    "'SQLServer:Buffer Manager' AND counter_name = 'Lazy writes/sec' )    OR ( object_name = 'SQLServer:Buffer "
    "Manager' AND counter_name = 'Page Life Expectancy' )    OR ( object_name = 'SQLServer:Locks' AND counter_name = "
    "'Lock Waits/sec' AND instance_name = '_Total' )    OR ( object_name = 'SQLServer:Locks' AND counter_name = "
    "'Lock Wait Time (ms)' AND instance_name = '_Total' )    OR ( object_name = 'SQLServer:General Statistics' AND "
    "counter_name = 'User Connections' )    OR ( object_name = 'SQLServer:General Statistics' AND counter_name = "
    "'Logins/sec' )";

// A value read that failed after its query worked: -1 as unsigned.
constexpr uint32_t k_value_unread = 0xFFFFFFFFu;

// Tells the counters that have a row name in the performance table from those that can be read
// through WMI alone.
bool is_sql(const perf_counter_def* d) { return d->db_object != nullptr; }

// One sweep through the database: 0 when a value was read, else the failing step's code.
int32_t db_sweep(const std::string& target, const std::string& instance, int64_t credential_id, uint32_t sweep,
                 std::vector<perf_counter_state>& counters, const qpc_stopwatch& watch, uint32_t budget_ms) {
  secret_text user, password;
  if (credential_id != 0) {
    cred_access access;
    if (access.open(uint64_t(credential_id), credstore_current()) == 0 && (access.allowed_kinds() & 0x20)) {
      access.set_read_kind(0x20);
      access.get_user_and_password_text(user, password);
    }
  }
  // Milliseconds left of the budget, held at 0 once it is used up, since the unsigned subtraction
  // would otherwise wrap to a huge value.
  auto left = [&]() -> uint64_t {
    const uint64_t spent = watch.elapsed_ms();
    return spent >= budget_ms ? 0 : budget_ms - spent;
  };
  // The timeout below is in whole seconds, so 999 ms left would become 0. From 1000 ms on it is at
  // least 1.
  if (left() < 1000) return MON_TIMED_OUT;
  const std::string connstr = sqlperf_connstr(target, instance, credential_id ? user.c_str() : nullptr,
                                              credential_id ? password.c_str() : nullptr);
  // The connection is local, so each sweep logs in anew. It is declared before the command and the
  // recordset and is therefore destroyed after them.
  ado_connection db;
  db.set_timeout(uint32_t(left() / 1000));
  // A rejected login gets its own code here, but sqlperf_run turns any nonzero answer into
  // MON_CONNECT_FAILED.
  if (!db.open(connstr.c_str(), "sqloledb", nullptr)) return db.hr() == int32_t(0x80040E4Du) ? MON_BAD_LOGIN : 102;
  std::unique_ptr<ado_command> command = db.create_command(sqlperf_db_query(instance).c_str());
  std::unique_ptr<ado_recordset> rows = command ? command->execute(1) : nullptr;
  if (!rows) return 164;
  sqlperf_bases bases;
  // The cap equals the number of conditions in k_db_query; a condition added there needs a higher
  // cap, or the last rows are not read.
  for (int n = 0; n < 13; ++n) {
    bool at_end = false;
    if (!rows->eof(at_end) || at_end) break;
    if (left() < 1000) return MON_TIMED_OUT;
    ado_value object, counter, value;
    if (!rows->get_value(0, object) || !rows->get_value(1, counter) || !rows->get_value(2, value)) return 162;
    std::string_view o = object.chars;
    // Keeps the colon and drops what precedes it, so "SQLServer:Locks" and "MSSQL$SALES:Locks"
    // both become ":Locks" and one table serves default and named instances. The views point into
    // this iteration's values; sqlperf_take_row compares them and keeps neither.
    if (const size_t colon = o.find(':'); colon != std::string_view::npos) o = o.substr(colon);
    std::string_view c = counter.chars;
    while (!c.empty() && (c.back() == ' ' || c.back() == '\t')) c.remove_suffix(1);
    sqlperf_take_row(o, c, std::strtoll(value.chars.c_str(), nullptr, 10), sweep, counters, bases);
    if (!rows->move_next()) return 161;
  }
  // The query has no ORDER BY, so a base row may come before or after its counter; the bases are
  // therefore assigned after the loop. Sweep 0 is enough because neither counter is a rate and
  // both are sampled only then.
  if (sweep == 0)
    for (perf_counter_state& s : counters) {
      if (s.def->id == 44 && bases.have_memory) s.base = bases.memory;
      if (s.def->id == 45 && bases.have_cachehit) s.base = bases.cachehit;
    }
  return 0;
}

}  // namespace

// Seven shared counters followed by the ten of k_sql. The pointers to k_sql stay valid because the
// table is static.
std::vector<const perf_counter_def*> sqlperf_set() {
  std::vector<const perf_counter_def*> set;
  for (int32_t id : {27, 28, 29, 31, 32, 33, 34}) set.push_back(perfcounter_by_id(id));
  for (const perf_counter_def& d : k_sql) set.push_back(&d);
  return set;
}

// Trims before cutting, so leading blanks don't use up the 16 characters: "  sales " becomes
// "SALES". The cast to unsigned char is needed because toupper is undefined for negative char
// values.
std::string sqlperf_instance_name(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string out(text.substr(0, 16));
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// For "SALES" this gives "MSSQLSALES_MSSQLSALES", which makes the locks class
// Win32_PerfRawData_MSSQLSALES_MSSQLSALESLocks. The default instance reads
// Win32_PerfRawData_MSSQLSERVER_SQLServerLocks.
std::string sqlperf_class_part(std::string_view instance) {
  if (instance.empty()) return "MSSQLSERVER_SQLServer";
  return "MSSQL" + std::string(instance) + "_MSSQL" + std::string(instance);
}

// Replaces the first marker; a query without one is returned unchanged, so the same call serves
// counters that don't depend on the instance.
std::string sqlperf_wmi_query(const perf_counter_def& counter, std::string_view instance) {
  std::string q = counter.query;
  const std::string marker = "%INSTANCE_SPECIFIC%";
  if (const size_t at = q.find(marker); at != std::string::npos) q.replace(at, marker.size(), sqlperf_class_part(instance));
  return q;
}

std::string sqlperf_db_query(std::string_view instance) {
  std::string q = k_db_query;
  if (instance.empty()) return q;
  // Search text and replacement both include the opening apostrophe, so only the start of a string
  // literal is changed. For SALES, 'SQLServer:Locks' becomes 'MSSQL$SALES:Locks'. Doubling an
  // apostrophe in the name keeps it inside the literal.
  std::string replacement = "'MSSQL$";
  for (char c : instance) {
    replacement += c;
    if (c == '\'') replacement += c;
  }
  replacement += ":";
  sz_ptr named = sz_replace_nocase(q.c_str(), "'SQLServer:", replacement.c_str());
  return named ? std::string(named.get()) : q;
}

std::string sqlperf_connstr(std::string_view target, std::string_view instance, const char* user,
                            const char* password) {
  MemQ q;
  q.append("Provider=sqloledb;Persist Security Info=False;Initial Catalog=Master;Data Source=");
  // Server and instance are joined as "host\SALES" first and then written as a single
  // connection-string value.
  std::string source(target);
  if (!instance.empty()) source += "\\" + std::string(instance);
  connstr_append_value(q, source.c_str(), ';');
  q.append(";");
  // A null user selects integrated security, while an empty one still writes the login fields. A
  // null password is written as an empty value.
  if (user) {
    q.append("User Id =");
    connstr_append_value(q, user, ';');
    q.append(";Password=");
    connstr_append_value(q, password ? password : "", ';');
    q.append(";");
  } else {
    q.append("Integrated Security=SSPI;");
  }
  return q.to_string();
}

uint32_t sqlperf_read_counter_value(wmi_result& result, std::string_view property, int64_t& value) {
  return wmi_read_counter_value(result, property, value) == 0 ? 0 : k_value_unread;
}

void sqlperf_take_row(std::string_view object, std::string_view counter, int64_t value, uint32_t sweep,
                      std::vector<perf_counter_state>& counters, sqlperf_bases& bases) {
  // The base rows are handled first and return, since they are not counters of the set and would
  // find no match in the loop below.
  if (mon_same_nocase(object, ":Memory Manager") &&
      (mon_same_nocase(counter, "Target Server Memory (KB)") || mon_same_nocase(counter, "Target Server Memory(KB)"))) {
    bases.memory = value;
    bases.have_memory = true;
    return;
  }
  if (mon_same_nocase(object, ":Buffer Manager") && mon_same_nocase(counter, "Buffer cache hit ratio base")) {
    bases.cachehit = value;
    bases.have_cachehit = true;
    return;
  }
  for (perf_counter_state& s : counters) {
    // The sweep number is the index into samples, hence the upper limit. After sweep 0 only rates
    // take a value: Page reads/sec collects five samples, User Connections one. Counters without a
    // database name are passed over, so on the database path the Windows counters get no sample.
    if (!is_sql(s.def) || sweep >= 5 || (sweep > 0 && s.def->kind != perf_kind::rate)) continue;
    if (!mon_same_nocase(object, s.def->db_object) || !mon_same_nocase(counter, s.def->db_counter)) continue;
    s.samples[sweep] = value;
    s.error = 0;
    ++s.count;
  }
}

void sqlperf_run(const xml_obj* tests, const xml_obj* thresholds, std::string_view instance,
                 monitor_result_buffer& result, const perf_sampler& sample, const sqlperf_db_sweep& db,
                 uint32_t budget_ms) {
  qpc_stopwatch watch;
  // Clears first, so a failure in a late sweep leaves just three entries: value 0, the elapsed
  // time and the code.
  auto fail3 = [&](int32_t code) {
    result.clear();
    result.append(0, 0.0);
    result.append(MON_METRIC_ELAPSED, double(watch.elapsed_ms()));
    result.append(MON_METRIC_CODE, double(code));
  };
  // One source is enough. When both are given, the loop uses the database and leaves the sampler
  // alone.
  if (!tests || !thresholds || (!sample && !db)) return fail3(MON_MISSING_SETTING);
  std::vector<perf_counter_state> counters = perfcounters_switch_on(sqlperf_set(), tests, thresholds);
  for (uint32_t sweep = 0; sweep < 5; ++sweep) {
    if (db) {
      if (db(sweep, counters) != 0) return fail3(MON_CONNECT_FAILED);
    } else {
      for (perf_counter_state& c : counters) {
        if (sweep > 0 && c.def->kind != perf_kind::rate) continue;
        // Worked out again for each counter, so a slow query shortens the time given to those
        // after it.
        const uint64_t spent = watch.elapsed_ms();
        const uint32_t left = spent >= budget_ms ? 0 : uint32_t(budget_ms - spent);
        const std::string query = sqlperf_wmi_query(*c.def, instance);
        perfcounter_read(c, sweep, query, left, sample);
      }
    }
    // Checked before the pause, so the pause after the fifth sweep is not followed by another
    // check.
    if (watch.elapsed_ms() > budget_ms) return fail3(MON_TIMED_OUT);
    perfcounters_pause(1000);
  }
  perfcounters_finish(counters);
  perfcounters_fill_result(result, counters, double(watch.elapsed_ms()));
}

void mon_sqlserver_collect(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result, bool in_process) {
  if (!in_process) return perfcounters_runner_path(settings, maxtest, result, 215, true, 20, true);
  const xml_obj* nv = xml_find_child(settings, "nv");
  const xml_obj* tests = xml_find_child(nv, "tests");
  const xml_obj* thresholds = xml_find_child(nv, "thresholds");
  const std::string instance = sqlperf_instance_name(xml_get_text(settings, "nv/sqlinstance", ""));
  const std::string target = xml_get_text(settings, "nv/target", "");
  // Passed by address to perfcounters_with_wmi and read inside the callback, so the value stored
  // in between decides the source. The callback borrows this and the other locals by reference and
  // must not be kept beyond this call.
  int64_t ado_credential = 0;
  qpc_stopwatch watch;
  perf_wmi_options options;
  options.ado_ok = true;
  options.read = sqlperf_read_counter_value;
  options.sql_trace = true;
  perfcounters_with_wmi(settings, maxtest, result, options, &ado_credential,
                        [&](const perf_sampler& sample, uint32_t remaining_ms) {
                          // Missing tests or thresholds count as a pass here. Without this check
                          // sqlperf_run would report MON_MISSING_SETTING.
                          if (!tests || !thresholds) return mon_result_pass(result, watch.elapsed_ms());
                          sqlperf_db_sweep db;
                          if (ado_credential != 0)
                            db = [&](uint32_t sweep, std::vector<perf_counter_state>& counters) {
                              // db_sweep measures the whole maxtest from the watch started above,
                              // while sqlperf_run measures remaining_ms from its own start. A
                              // maxtest of 30 gives 30000 ms. One of 0 or less gives 0, so the
                              // first sweep answers MON_TIMED_OUT, which sqlperf_run reports as
                              // MON_CONNECT_FAILED.
                              return db_sweep(target, instance, ado_credential, sweep, counters, watch,
                                              uint32_t(uint64_t(maxtest > 0 ? maxtest : 0) * 1000));
                            };
                          sqlperf_run(tests, thresholds, instance, result, sample, db, remaining_ms);
                        });
}

xml_ptr mon_sqlserver_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  if (!settings) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  mon_sqlserver_collect(settings.get(), maxtest, result, false);
  // The range 27 to 54 spans the ids of both counter groups.
  perfcounters_drop_unread(result, 27, 54);
  return nullptr;
}
