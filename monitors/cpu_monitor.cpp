/*
 * Measures processor load for one configured instance and lists the instances that can be chosen,
 * over /proc/stat, SNMP or WMI. The probe picks its source by tactic and writes pass or failure,
 * elapsed time and load into the result buffer; the enumerator walks the candidates, fills in
 * instances or an error, weighs them and sorts them at the end. Handles written by the enumerator
 * are what the probe later uses to address the counter, so both sides must agree on their form.
 * Counters that only grow need two samples: "snmp_ucd" keeps the earlier one in a state file
 * between probe runs, while the WMI paths pause between two queries.
 */
#include "monitors/cpu_monitor.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/qpc_stopwatch.h"
#include "monitors/cpu_load.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/resource_wmi.h"
#include "monitors/runner_launch.h"

namespace {

constexpr const char* k_device_type = "1.3.6.1.2.1.25.3.2.1.2";
constexpr const char* k_device_processor = "1.3.6.1.2.1.25.3.1.3";
constexpr const char* k_processor_load = "1.3.6.1.2.1.25.3.3.1.2";
constexpr const char* k_informant_name = "1.3.6.1.4.1.9600.1.1.5.1.1";
constexpr const char* k_informant_load = "1.3.6.1.4.1.9600.1.1.5.1.5";
constexpr const char* k_informant_total = ".6.95.84.111.116.97.108";  // the index of "_Total"
// The order is the order of preference: cisco_walk uses the first column that holds a value. The
// first column may list several processors, the others stand for one.
constexpr const char* k_cisco_columns[] = {"1.3.6.1.4.1.9.9.109.1.1.1.1.10", "1.3.6.1.4.1.9.9.109.1.1.1.1.6",
                                           "1.3.6.1.4.1.9.9.109.1.1.1.1.3", "1.3.6.1.4.1.9.2.1.56"};
// In the state file's order: uptime, user, wait, kernel, system, idle, nice, interrupt.
constexpr const char* k_ucd_columns[] = {"1.3.6.1.2.1.25.1.1",         "1.3.6.1.4.1.2021.11.50",
                                         "1.3.6.1.4.1.2021.11.54",     "1.3.6.1.4.1.2021.11.55",
                                         "1.3.6.1.4.1.2021.11.52",     "1.3.6.1.4.1.2021.11.53",
                                         "1.3.6.1.4.1.2021.11.51",     "1.3.6.1.4.1.2021.11.56"};
constexpr size_t k_desc_limit = 31;


// An instance an SNMP walk found, in walk order.
struct cpu_instance {
  // What snmp_step gets back as the instance: an index with its leading dot for host resources and
  // informant, a full OID for Cisco, or "total" for a computed mean.
  std::string handle;
  std::string desc;
  double value = 0;
};

std::string cut(std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::string processor_desc(const std::string& name) {
  if (name == "_Total") return "Processor Total";
  // Processor numbers count from 0 and descriptions from 1, so "0" becomes "Processor 1". Fewer
  // than ten digits keep stoll in range; a name such as "0,1" is not all digits and is shown as it
  // is.
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name.size() < 10)
    return "Processor " + std::to_string(std::stoll(name) + 1);
  return "Processor " + name;
}

// ---- SNMP walks --------------------------------------------------------------------------------

int32_t hostres_walk(mon_snmp_session& session, std::vector<cpu_instance>& out) {
  mon_row_table table;
  // The device table holds devices of many kinds. The walk finds the rows typed as processors, and
  // the load of each is then fetched by a GET on the same index.
  int32_t rc = mon_snmp_walk_rows(session, {{k_device_type, true}}, table);
  if (rc != 0) return rc;
  int n = 0;
  for (auto& [key, row] : table.rows())
    if (row->text[0] == k_device_processor) out.push_back({key, "Processor " + std::to_string(++n), 0});
  double sum = 0;
  for (cpu_instance& i : out) {
    std::vector<double> v;
    // One failed GET ends the walk with its code; the callers then ignore what was collected so
    // far.
    rc = mon_snmp_get_numbers(session, {k_processor_load + i.handle}, v, MON_EMPTY_LIST);
    if (rc != 0) return rc;
    i.value = v[0];
    sum += v[0];
  }
  // Appended after the loop so that the mean covers real processors alone: loads of 20 and 40 give
  // 30. A single processor gets no "total" entry.
  if (out.size() > 1) out.push_back({"total", "Processor Total", sum / double(out.size())});
  return 0;
}

int32_t informant_walk(mon_snmp_session& session, std::vector<cpu_instance>& out) {
  mon_row_table table;
  // The position in this list is the index used below: text[0] is the name, number[1] the load.
  const int32_t rc = mon_snmp_walk_rows(session, {{k_informant_name, true}, {k_informant_load, false}}, table);
  if (rc != 0) return rc;
  // A one-processor host lists only its processor.
  if (table.size() <= 2) table.remove(k_informant_total);
  for (auto& [key, row] : table.rows()) {
    if (row->text[0].empty()) continue;
    // Trailing NUL bytes are dropped, because with them "0" would fail the digit test in
    // processor_desc and "_Total" would not match.
    std::string name(row->text[0]);
    while (!name.empty() && name.back() == '\0') name.pop_back();
    if (name.empty()) continue;
    out.push_back({key, cut(processor_desc(name), k_desc_limit), row->number[1]});
  }
  return 0;
}

int32_t cisco_walk(mon_snmp_session& session, std::vector<cpu_instance>& out) {
  mon_row_table table;
  const int32_t rc = mon_snmp_walk_rows(
      session,
      {{k_cisco_columns[0], false}, {k_cisco_columns[1], false}, {k_cisco_columns[2], false}, {k_cisco_columns[3], false}},
      table);
  if (rc != 0) return rc;
  auto rows = table.rows();
  // Values of different columns are never mixed: the first column with a value decides the whole
  // answer, and later ones are not looked at.
  for (int c = 0; c < 4; ++c) {
    double sum = 0;
    for (auto& [key, row] : rows) {
      // seen tells a column the agent did not send from one that reported a load of 0.
      if (!row->seen[c]) continue;
      // The handle carries the column as well as the index, so the probe can GET it without
      // knowing which column was chosen. key + 1 skips the leading dot: ".1" is described as
      // "Processor 1".
      out.push_back({k_cisco_columns[c] + std::string(key), cut("Processor " + std::string(key + 1), k_desc_limit),
                     row->number[c]});
      sum += row->number[c];
      if (c != 0) return 0;  // the other columns give one processor
    }
    // Reached with entries only for the first column, since the others return from inside the
    // loop. The mean is added under the same rule as in hostres_walk.
    if (!out.empty()) {
      if (out.size() > 1) out.push_back({"total", "Processor Total", sum / double(out.size())});
      return 0;
    }
  }
  // None of the four columns held a value.
  return MON_EMPTY_LIST;
}

int32_t ucd_sample(mon_snmp_session& session, ucd_cpu_sample& s) {
  mon_row_table table;
  std::vector<mon_walk_column> columns;
  for (const char* oid : k_ucd_columns) columns.push_back({oid, false});
  uint32_t found = 0;
  const int32_t rc = mon_snmp_walk_rows(session, columns, table, &found);
  if (rc != 0) return rc;
  auto rows = table.rows();
  if (found == 0 || rows.empty()) return MON_EMPTY_LIST;
  // Only the first row is used, so the eight values have to share one index.
  const mon_resource_row& r = *rows[0].second;
  // Filled by position: k_ucd_columns, the members of ucd_cpu_sample and the lines of the state
  // file must keep the same order.
  s = {r.number[0], r.number[1], r.number[2], r.number[3], r.number[4], r.number[5], r.number[6], r.number[7]};
  return 0;
}

int32_t ucd_read(mon_snmp_session& session, const xml_obj* settings, const std::string& handle, double& value) {
  value = 0;
  // The load is the change since the previous run. The state file is read before the agent is
  // asked, so an unusable file ends the run without a request.
  const mon_state_file file = mon_open_state_file(settings);
  std::string text;
  if (!file.valid() || !file.read(text)) return MON_NO_STATE;
  ucd_cpu_sample previous;
  const int lines = ucd_state_parse(text, previous);
  ucd_cpu_sample now;
  int32_t rc = ucd_sample(session, now);
  if (rc != 0) return rc;
  // A first run, or a device that restarted, passes with 0 and starts a new baseline.
  if (lines == 8 && previous.uptime <= now.uptime) {
    rc = ucd_cpu_percent(previous, now, handle, value);
    // Leaving here keeps the old baseline in the file, so a later run measures over a longer span.
    if (rc != 0) return rc;
  }
  // Without the new baseline every later run would measure against a stale one.
  return file.write(ucd_state_text(now)) ? 0 : MON_NO_STATE;
}

// A GET of one named instance.
int32_t get_one(mon_snmp_session& session, const std::string& oid, double& value) {
  std::vector<double> v;
  const int32_t rc = mon_snmp_get_numbers(session, {oid}, v, MON_EMPTY_LIST);
  // value is left untouched on failure.
  if (rc == 0) value = v[0];
  return rc;
}

// The caller chooses the code for a list without a "total" entry, which is what a walk that found
// one processor gives.
int32_t total_of(const std::vector<cpu_instance>& list, int32_t missing, double& value) {
  for (const cpu_instance& i : list)
    if (i.handle == "total") {
      value = i.value;
      return 0;
    }
  return missing;
}

// ---- Probe -------------------------------------------------------------------------------------

void probe_local(const std::string& handle, const qpc_stopwatch& watch, monitor_result_buffer& result) {
  // Read once, so that the time slept and the time subtracted below are the same even if the
  // setting changes meanwhile.
  const uint32_t window = cpu_sample_window_ms();
  cpu_load_result r;
  const bool ok = cpu_load_pdh(handle, r, window);
  const uint64_t elapsed = watch.elapsed_ms();
  // The sampling window is not response time: 5012 ms elapsed with a window of 5000 are reported
  // as 12. The comparison keeps the unsigned subtraction from wrapping.
  const double spent = elapsed > window ? double(elapsed - window) : 0.0;
  if (ok) {
    mon_result_pass(result, 0);
    // Replaces the 0 that was passed to mon_result_pass as elapsed time.
    result.set(MON_METRIC_ELAPSED, spent);
    result.append(MON_METRIC_CPU_LOAD, r.load);
    return;
  }
  mon_result_fail(result, r.result);
  if (r.valid) {
    result.append(MON_METRIC_ELAPSED, spent);
    result.append(MON_METRIC_CPU_LOAD, r.load);
  }
  if (r.error != 0) result.append(MON_METRIC_WIN_ERROR, double(r.error));
}

int32_t snmp_step(const char* tactic, mon_snmp_session& session, const xml_obj* settings, const std::string& handle,
                  double& value) {
  // The last branch takes whatever is left as Cisco, so the caller has to refuse unknown tactics
  // first.
  if (mon_tactic_is(tactic, "snmp_hostresources")) {
    // The mean exists on no agent, so asking for "total" repeats the whole walk to compute it.
    if (handle != "total") return get_one(session, k_processor_load + handle, value);
    std::vector<cpu_instance> list;
    const int32_t rc = hostres_walk(session, list);
    return rc != 0 ? rc : total_of(list, MON_MISSING_SETTING, value);
  }
  // No special case for the total here: informant agents list it as a row of their own, with an
  // index like the others.
  if (mon_tactic_is(tactic, "snmp_informant")) return get_one(session, k_informant_load + handle, value);
  if (mon_tactic_is(tactic, "snmp_ucd")) return ucd_read(session, settings, handle, value);
  // snmp_cisco: the handle is the full OID.
  if (handle != "total") return get_one(session, handle, value);
  std::vector<cpu_instance> list;
  const int32_t rc = cisco_walk(session, list);
  return rc != 0 ? rc : total_of(list, MON_EMPTY_LIST, value);
}

// ---- Enumerator --------------------------------------------------------------------------------

void write_instances(xml_obj* candidate, const std::vector<cpu_instance>& list) {
  xml_obj* instances = mon_instances_of(candidate);
  int n = 0;
  for (const cpu_instance& i : list) {
    // Numbering starts at 1 here, but at 0 in local_enum and wmi_enum.
    xml_obj* u = mon_add_instance(instances, candidate, ++n, i.handle, i.desc);
    xml_set_value(u, "usage", mon_format2(i.value).c_str());
  }
  mon_sort_instances(instances);
}

// Each measured instance blocks for a full window, one after the other: four processors and the
// total take 5 x 5 s = 25 s at the default.
void local_enum(xml_obj* candidate, bool measure) {
  const uint32_t processors = cpu_processor_count();
  if (processors == 0) return mon_candidate_error(candidate, MON_EMPTY_LIST);
  xml_obj* instances = mon_instances_of(candidate);
  int n = 0;
  auto add = [&](const std::string& handle, const std::string& desc) {
    xml_obj* u = mon_add_instance(instances, candidate, n++, handle, desc);
    cpu_load_result r;
    // A failed measurement leaves out "usage" but keeps the instance in the list.
    if (measure && cpu_load_pdh(handle, r, cpu_sample_window_ms())) xml_set_value(u, "usage", mon_format2(r.load).c_str());
  };
  // A one-processor host lists only "_Total".
  if (processors >= 2)
    for (uint32_t i = 0; i < processors; ++i) add(std::to_string(i), "Processor " + std::to_string(i + 1));
  add("_Total", "Processor Total");
  mon_sort_instances(instances);
}

// Takes both samples itself and does not touch the state file, so listing leaves the monitor's
// baseline alone. It writes its own error or its one instance. Without measure a single sample
// shows that the agent answers, and the load stays 0.
void ucd_enum(mon_snmp_session& session, xml_obj* candidate, bool measure) {
  ucd_cpu_sample first;
  int32_t rc = ucd_sample(session, first);
  double load = 0;
  if (rc == 0 && measure) {
    std::this_thread::sleep_for(std::chrono::milliseconds(cpu_sample_window_ms()));
    ucd_cpu_sample second;
    rc = ucd_sample(session, second);
    if (rc == 0) rc = ucd_cpu_percent(first, second, "total", load);
  }
  if (rc != 0) return mon_candidate_error(candidate, rc);
  write_instances(candidate, {{"total", "Processor Total", load}});
}

// ---- WMI ----------------------------------------------------------------------------------------

constexpr const char* k_wmi_sample = "SELECT PercentProcessorTime, TimeStamp_Sys100NS from Win32_PerfRawData_PerfOS_Processor";
constexpr uint32_t k_wmi_fallback_sspi = 0x80070721;
constexpr uint32_t k_wmi_fallback_denied = 0x80070005;
constexpr size_t k_wmi_desc_limit = 126;

// Raw counters that mean something only as differences. Despite its name, busy grows while the
// processor is idle, which is why load_between subtracts its share from 100.
struct wmi_sample {
  int64_t busy = 0, stamp = 0;  // PercentProcessorTime, TimeStamp_Sys100NS
};

// Both counters of the result's current instance.
bool read_sample(wmi_result& r, wmi_sample& out, mon_wmi_outcome& o) {
  if (r.get_int64("PercentProcessorTime", out.busy, false) && r.get_int64("TimeStamp_Sys100NS", out.stamp, false))
    return true;
  o = mon_wmi_read_failed(r);
  return false;
}

// One sample of the named processor: its query, the budget, the first row, both counters.
bool sample_named(mon_wmi_session& session, const std::string& name, const char* where, wmi_sample& out,
                  mon_wmi_outcome& o) {
  // where must end just before the value, as in " where name = "; the name is quoted here because
  // it comes from the settings or from a query result.
  std::unique_ptr<wmi_result> r = session.query(std::string(k_wmi_sample) + where + mon_wql_quote(name), o);
  if (!r || session.budget_spent(o)) return false;
  // A query without rows means that no processor has this name, which is reported as an empty
  // list.
  if (!r->next()) {
    o.code = MON_EMPTY_LIST;
    return false;
  }
  return read_sample(*r, out, o);
}

// The load between two samples, or 109 when no time passed.
bool load_between(const wmi_sample& a, const wmi_sample& b, double& load, mon_wmi_outcome& o) {
  // Both differences are in units of 100 ns. With dt = 10000000 (1 s) and dp = 7500000 the load is
  // 100 - 75 = 25.
  const int64_t dt = b.stamp - a.stamp, dp = b.busy - a.busy;
  if (dt == 0) {
    o.code = MON_INCOMPREHENSIBLE;
    return false;
  }
  load = 100.0 - double(dp) / double(dt) * 100.0;
  return true;
}

// The gap between two samples. It need not be exact, since load_between divides by the difference
// of the time stamps.
void wmi_pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); }

// Gives mon_cpu_wmi_test the signature that the runner fallback calls; the result travels in the
// buffer, so there is no tree to return.
xml_ptr wmi_test_entry(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  mon_cpu_wmi_test(settings.get(), maxtest, result);
  return nullptr;
}

void wmi_enum(const xml_obj* settings, int32_t budget, xml_obj* candidate, bool measure) {
  mon_wmi_session session;
  // The budget comes in seconds and is passed on in milliseconds; a negative one becomes 0 before
  // the unsigned conversion.
  mon_wmi_outcome o = session.open(settings, uint32_t(budget > 0 ? budget : 0) * 1000u);
  if (o.code != 0) return mon_wmi_candidate_fail(candidate, o);
  std::unique_ptr<wmi_result> r =
      session.query(measure ? "SELECT Name, PercentProcessorTime, TimeStamp_Sys100NS from Win32_PerfRawData_PerfOS_Processor"
                            : "SELECT Name from Win32_PerfRawData_PerfOS_Processor",
                    o);
  if (!r) return mon_wmi_candidate_fail(candidate, o);
  if (session.budget_spent(o)) return mon_wmi_candidate_fail(candidate, o);
  uint32_t count = 0;
  bool has_total = false;
  // Counted before the loop, because whether "_Total" is listed must be known when its row comes
  // up, wherever it stands. Two processors and their total make 3 and pass the test below.
  if (!r->count_instances(count, has_total)) return mon_wmi_candidate_fail(candidate, mon_wmi_read_failed(*r));
  // A one-processor host lists only its processor: its "_Total" says the same.
  const bool list_total = count > 2 && has_total;
  xml_obj* instances = mon_instances_of(candidate);
  int added = 0;
  while (r->next()) {
    std::string name;
    if (!r->get_text("Name", name, false)) return mon_wmi_candidate_fail(candidate, mon_wmi_read_failed(*r));
    if (!list_total && strcasecmp(name.c_str(), "_Total") == 0) continue;
    double load = 0;
    if (measure) {
      // The listing query already returned the first sample of this row, so one more query per
      // instance is enough. Measuring n instances takes at least n seconds of pauses.
      wmi_sample first, second;
      if (!read_sample(*r, first, o)) return mon_wmi_candidate_fail(candidate, o);
      wmi_pause();
      // The budget is checked after the pause and before the next query; running out fails the
      // candidate as a whole, not just this instance.
      if (session.budget_spent(o) || !sample_named(session, name, " where Name = ", second, o) ||
          !load_between(first, second, load, o))
        return mon_wmi_candidate_fail(candidate, o);
    }
    xml_obj* u = mon_add_instance(instances, candidate, added++, name, cut(processor_desc(name), k_wmi_desc_limit));
    if (measure) xml_set_value(u, "usage", mon_format2(load).c_str());
  }
  if (added == 0) return mon_wmi_candidate_fail(candidate, mon_wmi_outcome{MON_EMPTY_LIST});
  mon_sort_instances(instances);
}

struct cpu_tactic {
  const char* name;
  // Serves as rank and as key: mon_cpu_enum_instances also tests for 0 and 2 and switches on this
  // number, so a changed weight needs the same change there.
  int weight;
  bool snmp;
};
constexpr cpu_tactic k_tactics[] = {{"local", 0, false},       {"snmp_informant", 1, true},
                                    {"snmp_ucd", 2, true},      {"snmp_cisco", 3, true},
                                    {"snmp_hostresources", 4, true}, {"wmi", 5, false}};

// Fixes measure to true to fit the callback that mon_list_instances_entry takes.
void list_measured(const xml_obj* settings, int32_t budget, xml_obj* list) {
  mon_cpu_enum_instances(settings, budget, list, true);
}

}  // namespace

void mon_cpu_wmi_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  qpc_stopwatch watch;
  const char* handle = mon_param_text(settings, "nv/instance/handle");
  if (!mon_param_text(settings, "nv/target") || !handle) return mon_result_fail(result, MON_MISSING_SETTING);
  mon_wmi_session session;
  mon_wmi_outcome o = session.open(settings, uint32_t(maxtest > 0 ? maxtest : 0) * 1000u);
  wmi_sample first, second;
  double load = 0;
  // Each step runs only if the one before it succeeded, and o keeps the outcome of the step that
  // failed.
  bool ok = o.code == 0 && sample_named(session, handle, " where name = ", first, o);
  if (ok) {
    wmi_pause();
    ok = !session.budget_spent(o) && sample_named(session, handle, " where name = ", second, o);
  }
  const uint64_t elapsed = watch.elapsed_ms();
  const double spent = elapsed > 5000 ? double(elapsed - 5000) : 0.0;
  // Both samples were read but carry the same time stamp. This failure still reports the elapsed
  // time; the ones handled below do not.
  if (ok && !load_between(first, second, load, o)) {
    mon_wmi_fail(result, o);
    result.append(MON_METRIC_ELAPSED, spent);
    return;
  }
  if (!ok) return mon_wmi_fail(result, o);
  mon_result_pass(result, 0);
  result.set(MON_METRIC_ELAPSED, spent);
  result.append(MON_METRIC_CPU_LOAD, load);
}

int32_t ucd_cpu_percent(const ucd_cpu_sample& p, const ucd_cpu_sample& c, const std::string& name, double& percent) {
  percent = 0;
  // Assumes at most one wrap between the samples, as a smaller current value cannot tell how many
  // there were.
  auto d = [](double prev, double cur) { return prev <= cur ? cur - prev : 4294967295.0 - prev + cur; };
  const double user = d(p.user, c.user), wait = d(p.wait, c.wait), kernel = d(p.kernel, c.kernel),
               system = d(p.system, c.system), idle = d(p.idle, c.idle), nice = d(p.nice, c.nice),
               interrupt = d(p.interrupt, c.interrupt);
  // With differences of 20 for user, 10 for system, 70 for idle and 0 elsewhere, busy is 30 and
  // all is 100: "total" gives 30, "user" 20 and "idle" 70. Uptime takes no part; ucd_read uses it
  // to notice a restart.
  const double busy = wait + user + kernel + system + nice + interrupt;
  const double all = busy + idle;
  // Also keeps the divisions below from dividing by zero.
  if (all == 0) return MON_TOO_SLOW;
  if (name == "user") percent = user / all * 100.0;
  else if (name == "sys") percent = system / all * 100.0;
  else if (name == "kern") percent = kernel / all * 100.0;
  else if (name == "idle") percent = idle / all * 100.0;
  else if (name == "total") percent = busy / all * 100.0;
  return 0;
}

std::string ucd_state_text(const ucd_cpu_sample& s) {
  std::string out;
  for (double v : {s.uptime, s.user, s.wait, s.kernel, s.system, s.idle, s.nice, s.interrupt}) {
    // Clamped first, because converting a double outside the range of uint32_t is undefined.
    const uint32_t n = v <= 0 ? 0u : v >= 4294967295.0 ? 4294967295u : uint32_t(v);
    out += std::to_string(n) + "\r\n";
  }
  return out;
}

int ucd_state_parse(const std::string& text, ucd_cpu_sample& s) {
  double* fields[] = {&s.uptime, &s.user, &s.wait, &s.kernel, &s.system, &s.idle, &s.nice, &s.interrupt};
  // Cleared first, so fields beyond the last line read are 0. An empty text answers 0 lines, which
  // ucd_read treats as a first run.
  s = {};
  int lines = 0;
  size_t pos = 0;
  while (lines < 8 && pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // a line without its end was cut short
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Digits only and at most ten of them, so stoull below cannot throw on a damaged file.
    if (line.empty() || line.size() > 10 || line.find_first_not_of("0123456789") != std::string::npos) break;
    const unsigned long long v = std::stoull(line);
    // Ten digits can still exceed 32 bits, as 9999999999 does.
    if (v > 4294967295ull) break;
    *fields[lines++] = double(v);
    pos = end + 1;
  }
  return lines;
}

xml_ptr mon_cpu_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  // Started before anything else, so the time reported for SNMP includes opening the session and a
  // possible walk.
  qpc_stopwatch watch;
  result.clear();
  const xml_obj* s = settings.get();
  const char* tactic = mon_param_text(s, "nv/tactic");
  const char* handle_text = mon_param_text(s, "nv/instance/handle");
  // Checked ahead of the tactic, since all of them need a handle.
  if (!handle_text) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  const std::string handle = handle_text;
  // "wmi" without a target does not enter here and goes on to the SNMP address check.
  if (const char* target = mon_param_text(s, "nv/target"); mon_tactic_is(tactic, "wmi") && target) {
    // A copy, because settings is handed over by non-const reference while the host name is still
    // needed.
    const std::string host = target;
    return wmi_probe_with_runner_fallback(wmi_test_entry, settings, maxtest, &result, k_wmi_fallback_sspi,
                                          k_wmi_fallback_denied, host.c_str());
  }
  if (mon_tactic_is(tactic, "local")) {
    probe_local(handle, watch, result);
    return nullptr;
  }
  const mon_snmp_settings snmp = mon_read_snmp_settings(s);
  if (snmp.addr.empty()) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  mon_snmp_session session;
  int32_t rc = mon_snmp_open(snmp, maxtest, mon_resend::probe, session);
  if (rc != 0) {
    mon_result_fail(result, mon_written_code(rc));
    return nullptr;
  }
  // Tested before snmp_step, which would otherwise use the handle of an unknown tactic as a Cisco
  // OID.
  const bool known = mon_tactic_is(tactic, "snmp_hostresources") || mon_tactic_is(tactic, "snmp_informant") ||
                     mon_tactic_is(tactic, "snmp_ucd") || mon_tactic_is(tactic, "snmp_cisco");
  if (!known) {
    // No step ran: a failed run without a result code.
    result.append(MON_METRIC_PASS, 0.0);
    result.append(MON_METRIC_ELAPSED, double(watch.elapsed_ms()));
    result.append(MON_METRIC_CPU_LOAD, 0.0);
    return nullptr;
  }
  double value = 0;
  rc = snmp_step(tactic, session, s, handle, value);
  if (rc != 0) {
    mon_result_fail(result, rc);
    return nullptr;
  }
  mon_result_pass(result, watch.elapsed_ms());
  result.append(MON_METRIC_CPU_LOAD, value);
  return nullptr;
}

void mon_cpu_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list, bool measure) {
  mon_snmp_settings snmp = mon_read_snmp_settings(settings);
  if (snmp.addr.empty())
    if (const char* target = mon_param_text(settings, "nv/target")) snmp.addr = target;
  // One socket for every SNMP candidate, opened when the first one needs it.
  mon_snmp_session session;
  // -2 means that no open was tried yet. Afterwards it holds the result of the single attempt, so
  // after a failure the remaining SNMP candidates get the same code without waiting for another
  // one.
  int32_t open_rc = -2;
  xml_iter it{list};
  const char* name = nullptr;
  xml_obj* candidate = nullptr;
  xml_value* value = nullptr;
  while (xml_iter_next(it, &name, &candidate, &value)) {
    // Entries that are not objects are passed over.
    if (!candidate) continue;
    const char* tactic = xml_value_text(candidate, "tactic");
    const cpu_tactic* t = nullptr;
    for (const cpu_tactic& k : k_tactics)
      if (mon_tactic_is(tactic, k.name)) t = &k;
    if (!t) continue;  // outside the CPU table: nothing written
    if (!t->snmp) {
      // Weight 0 is "local"; the only other tactic without SNMP is "wmi".
      if (t->weight == 0)
        local_enum(candidate, measure);
      else
        wmi_enum(settings, budget, candidate, measure);
      // The weight is set after the enumeration, because the outcome decides it. A failed "local"
      // gets 10 and so ranks behind a working "wmi" with 5.
      mon_candidate_weight(candidate, mon_candidate_failed(candidate) ? t->weight + 10 : t->weight);
      continue;
    }
    if (snmp.addr.empty()) {
      mon_candidate_error(candidate, MON_MISSING_SETTING);
      mon_candidate_weight(candidate, t->weight + 10);
      continue;
    }
    int32_t rc = 0;
    if (open_rc == -2) {
      open_rc = mon_snmp_open(snmp, budget, mon_resend::lister, session);
      rc = open_rc;
    } else {
      // The socket is shared, but each further candidate starts with a new request on it.
      rc = open_rc != 0 ? open_rc : mon_snmp_new_request(snmp, session);
    }
    if (rc != 0) {
      mon_candidate_error(candidate, rc);
      // A refused version or credential weighs 16; no socket counts as the tactic's failure.
      mon_candidate_weight(candidate, rc == MON_NO_ADDRESS || rc == MON_CONNECT_FAILED ? t->weight + 10 : 16);
      continue;
    }
    std::vector<cpu_instance> found;
    switch (t->weight) {
      case 1: rc = informant_walk(session, found); break;
      // rc stays 0 here; ucd_enum has already written its instance or error, which is why weight 2
      // is left out of the writing below.
      case 2: ucd_enum(session, candidate, measure); break;
      case 3: rc = cisco_walk(session, found); break;
      default: rc = hostres_walk(session, found); break;
    }
    if (t->weight != 2) {
      if (rc != 0)
        mon_candidate_error(candidate, rc);
      else
        write_instances(candidate, found);
    }
    mon_candidate_weight(candidate, mon_candidate_failed(candidate) ? t->weight + 10 : t->weight);
  }
  // Sorted after the loop, when the weights are in place and the iterator is no longer in use.
  mon_sort_candidates(list);
}

void mon_cpu_list_instances(const xml_obj* settings, int32_t budget, xml_ptr& out) {
  mon_list_instances_entry(settings, budget, out, "local", list_measured);
}
