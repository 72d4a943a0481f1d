#include "monitors/memory_monitor.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "base/error_text.h"
#include "base/qpc_stopwatch.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/resource_wmi.h"
#include "monitors/runner_launch.h"
#include "platform/errors.h"
#include "platform/machine_facts.h"

namespace {

constexpr const char* k_ram_type = "1.3.6.1.2.1.25.2.1.2";  // hrStorageRam
constexpr const char* k_memory_size = "1.3.6.1.2.1.25.2.2";        // kilobytes
constexpr const char* k_informant_avail = "1.3.6.1.4.1.9600.1.1.2.3";  // megabytes
constexpr const char* k_pool_name = "1.3.6.1.4.1.9.9.48.1.1.1.2";
constexpr const char* k_pool_used = "1.3.6.1.4.1.9.9.48.1.1.1.5";
constexpr const char* k_pool_free = "1.3.6.1.4.1.9.9.48.1.1.1.6";
constexpr double k_mb = 1048576.0;


void pass(monitor_result_buffer& result, uint64_t elapsed, double free_mb, double percent) {
  mon_result_pass(result, elapsed);
  result.append(MON_METRIC_MEM_FREE_MB, free_mb);
  result.append(MON_METRIC_MEM_FREE_PERCENT, percent);
}

void fail(monitor_result_buffer& result, int32_t code) { mon_result_fail(result, mon_written_code(code)); }

bool text_is(std::string_view t, const char* s) { return t == s; }

// ---- Probe steps -------------------------------------------------------------------------------

void probe_local(monitor_result_buffer& result) {
  qpc_stopwatch watch;
  uint64_t available = 0;
  uint32_t load = 0;
  if (!mon_memory_status(available, load)) return fail(result, MON_PATTERN_MISSING);
  pass(result, watch.elapsed_ms(), double(available) / k_mb, double(100 - load));
}

// The SNMP set-up of a probe; false with the failure written.
bool probe_session(const xml_obj* settings, int32_t maxtest, mon_snmp_session& session, monitor_result_buffer& result) {
  const mon_snmp_settings s = mon_read_snmp_settings(settings);
  if (s.addr.empty()) {
    fail(result, MON_MISSING_SETTING);
    return false;
  }
  const int32_t rc = mon_snmp_open(s, maxtest, mon_resend::probe, session);
  if (rc != 0) fail(result, rc);
  return rc == 0;
}

struct ram_value {
  double free_mb = 0, percent = 0;
};

ram_value ram_of(const mon_resource_row& r) {
  ram_value v;
  const double units = r.number[1], size = r.number[2], used = r.number[3];
  v.free_mb = (size - used) * units / k_mb;
  if (size != 0) v.percent = (size - used) / size * 100.0;
  return v;
}

void probe_hostresources(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  qpc_stopwatch watch;
  mon_snmp_session session;
  if (!probe_session(settings, maxtest, session, result)) return;
  mon_row_table table;
  const int32_t rc = mon_snmp_walk_rows(
      session,
      {{mon_hr_storage_type, true}, {mon_hr_storage_units, false}, {mon_hr_storage_size, false}, {mon_hr_storage_used, false}},
      table);
  if (rc != 0) return fail(result, rc);
  // With several RAM rows the last one visited gives the values; none passes with zeros.
  ram_value v;
  for (auto& [key, row] : table.rows())
    if (text_is(row->text[0], k_ram_type)) v = ram_of(*row);
  pass(result, watch.elapsed_ms(), v.free_mb, v.percent);
}

// hrMemorySize (KB) and the agent's available megabytes, both as ".0" of one row.
int32_t informant_walk(mon_snmp_session& session, double& size_kb, double& avail_mb) {
  mon_row_table table;
  const int32_t rc = mon_snmp_walk_rows(session, {{k_memory_size, false}, {k_informant_avail, false}}, table);
  if (rc != 0) return rc;
  auto rows = table.rows();
  if (rows.empty() || rows[0].second->number[0] == 0 || rows[0].second->number[1] == 0) return MON_PATTERN_MISSING;
  size_kb = rows[0].second->number[0];
  avail_mb = rows[0].second->number[1];
  return 0;
}

void probe_informant(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  qpc_stopwatch watch;
  mon_snmp_session session;
  if (!probe_session(settings, maxtest, session, result)) return;
  double size = 0, avail = 0;
  const int32_t rc = informant_walk(session, size, avail);
  if (rc != 0) return fail(result, rc);
  pass(result, watch.elapsed_ms(), avail, avail / (size / 1024.0) * 100.0);
}

void probe_cisco(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  qpc_stopwatch watch;
  const char* handle = mon_param_text(settings, "nv/instance/handle");
  if (!handle) return fail(result, MON_MISSING_SETTING);
  mon_snmp_session session;
  if (!probe_session(settings, maxtest, session, result)) return;
  std::vector<double> v;
  const int32_t rc = mon_snmp_get_numbers(
      session, {std::string(k_pool_used) + handle, std::string(k_pool_free) + handle}, v, MON_INCOMPREHENSIBLE);
  if (rc != 0) return fail(result, rc);
  const double used = v[0], free = v[1];
  if (free + used == 0) return fail(result, MON_INCOMPREHENSIBLE);
  pass(result, watch.elapsed_ms(), free / k_mb, free / (free + used) * 100.0);
}

// ---- Listers -----------------------------------------------------------------------------------

void physical_instance(xml_obj* candidate, const std::string& free, const std::string& perc) {
  xml_obj* u = mon_add_instance(mon_instances_of(candidate), candidate, 1, "wired", "Physical Memory");
  xml_set_value(u, "free", free.c_str());
  xml_set_value(u, "perc", perc.c_str());
}

void list_local(const xml_obj* settings, xml_obj* candidate) {
  if (!settings) return mon_candidate_error(candidate, MON_MISSING_SETTING);
  uint64_t available = 0;
  uint32_t load = 0;
  if (!mon_memory_status(available, load)) {
    // The system's message of what failed, the code's own text only when there is none.
    const std::string text = last_error_text();
    mon_candidate_error(candidate, MON_PATTERN_MISSING);
    if (!text.empty()) xml_set_value(candidate, "errortext", text.c_str());
    return;
  }
  const double free = double(available) / k_mb;
  physical_instance(candidate, mon_format2(free), free == 0 ? "0" : mon_format2(double(100 - load)));
}

// The lister's SNMP set-up; false with the candidate's error written.
bool list_session(const xml_obj* settings, int32_t budget, xml_obj* candidate, mon_snmp_session& session) {
  const mon_snmp_settings s = mon_read_snmp_settings(settings);
  int32_t rc = s.addr.empty() ? MON_MISSING_SETTING : mon_snmp_open(s, budget, mon_resend::lister, session);
  if (rc != 0) mon_candidate_error(candidate, rc);
  return rc == 0;
}

void list_hostresources(const xml_obj* settings, int32_t budget, xml_obj* candidate) {
  mon_snmp_session session;
  if (!list_session(settings, budget, candidate, session)) return;
  mon_row_table table;
  const int32_t rc = mon_walk_host_storage(session, table);
  if (rc != 0) return mon_candidate_error(candidate, rc);
  xml_obj* instances = mon_instances_of(candidate);
  int position = 0;
  for (auto& [key, row] : table.rows()) {
    ++position;  // rows that are not RAM count too, so names may have gaps
    if (!text_is(row->text[0], k_ram_type) || !row->seen[1]) continue;
    const double units = row->number[2], size = row->number[3], used = row->number[4];
    xml_obj* u = mon_add_instance(instances, candidate, position, "wired", std::string(row->text[1]));
    xml_set_value(u, "free", mon_format0((size - used) * units / k_mb).c_str());
    xml_set_value(u, "perc", size == 0 ? "0" : mon_format0((size - used) / size * 100.0).c_str());
  }
  mon_sort_instances(instances);
}

void list_informant(const xml_obj* settings, int32_t budget, xml_obj* candidate) {
  mon_snmp_session session;
  if (!list_session(settings, budget, candidate, session)) return;
  double size = 0, avail = 0;
  const int32_t rc = informant_walk(session, size, avail);
  if (rc != 0) return mon_candidate_error(candidate, rc);
  physical_instance(candidate, mon_format0(avail), mon_format0(avail / (size / 1024.0) * 100.0));
}

void list_cisco(const xml_obj* settings, int32_t budget, xml_obj* candidate) {
  mon_snmp_session session;
  if (!list_session(settings, budget, candidate, session)) return;
  mon_row_table table;
  const int32_t rc =
      mon_snmp_walk_rows(session, {{k_pool_name, true}, {k_pool_used, false}, {k_pool_free, false}}, table);
  if (rc != 0) return mon_candidate_error(candidate, rc);
  xml_obj* instances = mon_instances_of(candidate);
  int position = 0;
  for (auto& [key, row] : table.rows()) {
    const double used = row->number[1], free = row->number[2];
    xml_obj* u = mon_add_instance(instances, candidate, ++position, key, std::string(row->text[0]));
    xml_set_value(u, "free", mon_format0(free / k_mb).c_str());
    xml_set_value(u, "perc", free + used == 0 ? "0" : mon_format0(free / (free + used) * 100.0).c_str());
  }
  mon_sort_instances(instances);
}


constexpr uint32_t k_wmi_fallback_sspi = 0x80070721;
constexpr uint32_t k_wmi_fallback_denied = 0x80070005;

xml_ptr wmi_test_entry(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  mon_memory_wmi_test(settings.get(), maxtest, result);
  return nullptr;
}

// The first instance's 64-bit property of a query, within the session's budget.
bool wmi_first_int64(mon_wmi_session& session, const char* wql, const char* property, int64_t& out,
                     mon_wmi_outcome& o) {
  std::unique_ptr<wmi_result> r = session.query(wql, o);
  if (!r || session.budget_spent(o)) return false;
  if (!r->next()) {
    o.code = MON_EMPTY_LIST;
    return false;
  }
  if (r->get_int64(property, out, false)) return true;
  o = mon_wmi_read_failed(*r);
  return false;
}

struct wmi_memory {
  double free_mb = 0, percent = 0;
  uint64_t elapsed = 0;
};

// The WMI frame and both queries within budget seconds.
mon_wmi_outcome wmi_memory_read(const xml_obj* settings, int32_t budget, wmi_memory& out) {
  mon_wmi_session session;
  mon_wmi_outcome o = session.open(settings, uint32_t(budget > 0 ? budget : 0) * 1000u);
  int64_t total = 0, available = 0;
  if (o.code != 0 ||
      !wmi_first_int64(session, "SELECT TotalPhysicalMemory from Win32_ComputerSystem", "TotalPhysicalMemory", total, o) ||
      !wmi_first_int64(session, "SELECT AvailableBytes from Win32_PerfRawData_PerfOS_Memory", "AvailableBytes",
                       available, o))
    return o;
  const double total_mb = double(uint64_t(total)) / k_mb;
  out.free_mb = double(uint64_t(available)) / k_mb;
  if (total_mb == 0) return mon_wmi_outcome{MON_INCOMPREHENSIBLE};
  out.percent = out.free_mb / total_mb * 100.0;
  out.elapsed = session.elapsed_ms();
  return o;
}

// Always inside the service: the lister never hands its candidate to the runner.
void list_wmi(const xml_obj* settings, int32_t budget, xml_obj* candidate) {
  wmi_memory m;
  const mon_wmi_outcome o = wmi_memory_read(settings, budget, m);
  if (o.code != 0) return mon_wmi_candidate_fail(candidate, o);
  physical_instance(candidate, mon_format2(m.free_mb), mon_format2(m.percent));
}

}  // namespace

bool mon_memory_status(uint64_t& available_bytes, uint32_t& load) {
  platform::memory_facts f;
  if (!platform::read_memory_facts(f)) return false;
  if (f.physical == 0 || f.physical_available > f.physical) {
    platform::set_last_error(platform::ERROR_INVALID_DATA);
    return false;
  }
  available_bytes = f.physical_available;
  load = uint32_t((f.physical - f.physical_available) * 100 / f.physical);
  return true;
}

void mon_memory_wmi_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  wmi_memory m;
  const mon_wmi_outcome o = wmi_memory_read(settings, maxtest, m);
  if (o.code != 0) return mon_wmi_fail(result, o);
  pass(result, m.elapsed, m.free_mb, m.percent);
}

xml_ptr mon_memory_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  const xml_obj* s = settings.get();
  const char* tactic = mon_param_text(s, "nv/tactic");
  if (mon_tactic_is(tactic, "snmp_hostresources"))
    probe_hostresources(s, maxtest, result);
  else if (mon_tactic_is(tactic, "snmp_informant"))
    probe_informant(s, maxtest, result);
  else if (mon_tactic_is(tactic, "local"))
    probe_local(result);
  else if (mon_tactic_is(tactic, "snmp_cisco"))
    probe_cisco(s, maxtest, result);
  else if (const char* target = mon_param_text(s, "nv/target"); mon_tactic_is(tactic, "wmi") && target) {
    const std::string host = target;
    return wmi_probe_with_runner_fallback(wmi_test_entry, settings, maxtest, &result, k_wmi_fallback_sspi,
                                          k_wmi_fallback_denied, host.c_str());
  } else if (mon_tactic_is(tactic, "wmi"))
    mon_memory_wmi_test(s, maxtest, result);
  else
    fail(result, MON_MISSING_SETTING);
  return nullptr;
}

void mon_memory_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list) {
  static constexpr mon_listing_tactic k_tactics[] = {
      {"local", 0, [](const xml_obj* s, int32_t, xml_obj* c) { list_local(s, c); }},
      {"snmp_hostresources", 1, list_hostresources},
      {"snmp_informant", 2, list_informant},
      {"snmp_cisco", 3, list_cisco},
      {"wmi", 4, list_wmi}};
  mon_list_by_tactic(settings, budget, list, k_tactics, 15);
}

void mon_memory_test_instance(const xml_obj* settings, int32_t budget, xml_ptr& out) {
  mon_list_instances_entry(settings, budget, out, "local", mon_memory_enum_instances);
}
