// The drive space monitor's SNMP tactics: the informant agent's logical disk table and the
// HOST-RESOURCES-MIB storage table.
#include <strings.h>

#include <cstring>
#include <string>

#include "base/qpc_stopwatch.h"
#include "clients/snmp_query.h"
#include "monitors/drive_space.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"

namespace {

constexpr const char* k_inf_name = "1.3.6.1.4.1.9600.1.1.1.1.1";
constexpr const char* k_inf_free_mb = "1.3.6.1.4.1.9600.1.1.1.1.20";
constexpr const char* k_inf_free_percent = "1.3.6.1.4.1.9600.1.1.1.1.5";
constexpr const char* k_fixed_disk = "1.3.6.1.2.1.25.2.1.4";
constexpr const char* k_network_disk = "1.3.6.1.2.1.25.2.1.10";
constexpr double k_mb = 1048576.0;
constexpr size_t k_key_limit = 1023;

// Agents send sizes beyond 2^31 units as negative INTEGERs: both the listing and the probe read
// them back as the unsigned numbers they stand for.
double unsigned32(double v) { return v < 0 && v >= -2147483648.0 ? v + 4294967296.0 : v; }

bool is_disk_type(std::string_view type) { return type == k_fixed_disk || type == k_network_disk; }

bool handle_matches(std::string_view name, const char* handle) {
  return ::strcasecmp(canonical_drive_handle(name).c_str(), handle) == 0;
}

// The probes report an empty walk, or status 5, as a missing resource.
int32_t probe_code(int32_t rc) { return rc == MON_EMPTY_LIST ? MON_NOT_FOUND : rc; }

void fail(monitor_result_buffer& result, int32_t code) { mon_result_fail(result, mon_written_code(code)); }

// Unlike the other resource monitors, the drive space tactics open the socket before they apply
// the version, so an unknown host wins over a refused version.
int32_t open_socket_first(const mon_snmp_settings& s, int32_t budget, mon_resend waits, mon_snmp_session& session) {
  mon_snmp_settings plain = s;
  plain.version = "1";
  plain.v3_credential = 0;
  if (const int32_t rc = mon_snmp_open(plain, budget, waits, session)) return rc;
  return mon_snmp_new_request(s, session);
}

struct probe_inputs {
  const char* handle = nullptr;
  mon_drive_minimum minimum;
};

// Required settings and the session of a probe; false with the failure written.
bool probe_open(const xml_obj* settings, int32_t maxtest, probe_inputs& in, mon_snmp_session& session,
                monitor_result_buffer& result) {
  const mon_snmp_settings s = mon_read_snmp_settings(settings);
  in.handle = mon_param_text(settings, "nv/instance/handle");
  if (s.addr.empty() || !in.handle || mon_drivespace_minimum(settings, true, in.minimum) != 0) {
    fail(result, MON_MISSING_SETTING);
    return false;
  }
  const int32_t rc = open_socket_first(s, maxtest, mon_resend::probe, session);
  if (rc != 0) fail(result, rc);
  return rc == 0;
}

bool list_open(const xml_obj* settings, int32_t budget, xml_obj* candidate, mon_snmp_session& session) {
  const mon_snmp_settings s = mon_read_snmp_settings(settings);
  const int32_t rc = s.addr.empty() ? MON_MISSING_SETTING : open_socket_first(s, budget, mon_resend::lister, session);
  if (rc != 0) mon_candidate_error(candidate, rc);
  return rc == 0;
}

int32_t informant_walk(mon_snmp_session& session, mon_row_table& table) {
  return mon_snmp_walk_rows(session, {{k_inf_name, true}, {k_inf_free_mb, false}, {k_inf_free_percent, false}},
                            table);
}

// GET of units, size and used of one storage row; unanswered values count as 0.
int32_t storage_numbers(mon_snmp_session& session, const char* key, double (&v)[3]) {
  snmp_request* r = session.request.get();
  named_table_reset(&r->oids);
  int32_t index[3];
  const char* columns[3] = {mon_hr_storage_units, mon_hr_storage_size, mon_hr_storage_used};
  for (int i = 0; i < 3; ++i) {
    index[i] = snmp_request_add_oid(r, (std::string(columns[i]) + key).c_str());
    if (index[i] < 0) return MON_NOT_FOUND;
  }
  const int32_t rc = snmp_status_to_result(snmp_query(session.socket.get(), r));
  if (rc != 0) return rc;
  for (int i = 0; i < 3; ++i) {
    const snmp_value_slot* slot = snmp_request_slot(r, index[i]);
    v[i] = slot && slot->oid ? unsigned32(mon_tv_to_double(slot->value)) : 0.0;
  }
  return 0;
}

}  // namespace

void mon_drivespace_informant_probe(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  qpc_stopwatch watch;
  probe_inputs in;
  mon_snmp_session session;
  if (!probe_open(settings, maxtest, in, session, result)) return;
  mon_row_table table;
  const int32_t rc = informant_walk(session, table);
  if (rc != 0) return fail(result, probe_code(rc));
  for (auto& [key, row] : table.rows()) {
    if (!row->seen[0] || std::strlen(key) >= k_key_limit || row->text[0] == "_Total") continue;
    if (!handle_matches(row->text[0], in.handle)) continue;
    return mon_drivespace_judge(result, in.minimum, watch.elapsed_ms(), row->number[1], row->number[2]);
  }
  fail(result, MON_PATTERN_MISSING);
}

void mon_drivespace_hostres_probe(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  qpc_stopwatch watch;
  probe_inputs in;
  mon_snmp_session session;
  if (!probe_open(settings, maxtest, in, session, result)) return;
  mon_row_table table;
  int32_t rc = mon_snmp_walk_rows(session, {{mon_hr_storage_type, true}, {mon_hr_storage_descr, true}}, table);
  if (rc != 0) return fail(result, probe_code(rc));
  std::string key;
  for (auto& [k, row] : table.rows()) {
    if (!row->seen[0] || !row->seen[1] || std::strlen(k) >= k_key_limit || !is_disk_type(row->text[0])) continue;
    if (!handle_matches(row->text[1], in.handle)) continue;
    key = k;  // copied: the next request's reset frees the pool the key lives in
    break;
  }
  if (key.empty()) return fail(result, MON_NOT_FOUND);
  double v[3];
  rc = storage_numbers(session, key.c_str(), v);
  const uint64_t elapsed = watch.elapsed_ms();
  if (rc != 0) return fail(result, probe_code(rc));
  const double units = v[0], size = v[1], free = v[1] - v[2];
  mon_drivespace_judge(result, in.minimum, elapsed, units * free / k_mb, size == 0 ? 0.0 : free / size * 100.0);
}

void mon_drivespace_informant_enum(const xml_obj* settings, int32_t budget, xml_obj* candidate) {
  mon_snmp_session session;
  if (!list_open(settings, budget, candidate, session)) return;
  mon_row_table table;
  const int32_t rc = informant_walk(session, table);
  if (rc != 0) return mon_candidate_error(candidate, rc);
  xml_obj* instances = mon_instances_of(candidate);
  int position = 0;
  for (auto& [key, row] : table.rows()) {
    ++position;
    if (!row->seen[0] || row->text[0].empty()) continue;
    const std::string name(row->text[0]);
    if (::strcasecmp(name.c_str(), "_Total") == 0) continue;
    mon_drivespace_instance(instances, candidate, position, canonical_drive_handle(name), name, row->number[1],
                            row->number[2]);
  }
  mon_sort_instances(instances);
}

void mon_drivespace_hostres_enum(const xml_obj* settings, int32_t budget, xml_obj* candidate) {
  mon_snmp_session session;
  if (!list_open(settings, budget, candidate, session)) return;
  mon_row_table table;
  const int32_t rc = mon_walk_host_storage(session, table);
  if (rc != 0) return mon_candidate_error(candidate, rc);
  xml_obj* instances = mon_instances_of(candidate);
  int position = 0;
  for (auto& [key, row] : table.rows()) {
    ++position;
    if (!row->seen[0] || !row->seen[1] || !is_disk_type(row->text[0])) continue;
    const double units = row->number[2], size = unsigned32(row->number[3]), free = size - unsigned32(row->number[4]);
    const std::string desc(row->text[1]);
    mon_drivespace_instance(instances, candidate, position, canonical_drive_handle(desc), desc, units * free / k_mb,
                            size == 0 ? 0.0 : free / size * 100.0);
  }
  mon_sort_instances(instances);
}
