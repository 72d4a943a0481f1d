/*
 * Tells whether a service is running, and lists a machine's services, through the Windows service
 * manager, an SNMP agent's LAN Manager table or a WMI step. mon_service_probe picks the route from
 * "nv/tactic" and the chosen test writes its answer into the result buffer.
 * mon_service_enum_instances does the like for a list of candidates, where each lister writes
 * instances or an error into its candidate. The handle serves both main routes: the service
 * manager takes it as a name, and SNMP turns its bytes into a row index. Sessions, logons and
 * managers are locals of one call, so calls share no state.
 */
#include "monitors/service_monitor.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "base/qpc_stopwatch.h"
#include "base/service_control.h"
#include "base/typed_value.h"
#include "clients/snmp_query.h"
#include "config/credential_logon.h"
#include "monitors/file_probe_state.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/resource_wmi.h"
#include "monitors/runner_launch.h"
#include "monitors/os_error_retry.h"
#include "platform/errors.h"

namespace {

// The name and the state of one service have the same text after their column, which is how
// lanman_walk pairs them. Neither constant ends in a dot, so code that matches against them has to
// test for the dot itself.
constexpr const char* k_lanman_name = "1.3.6.1.4.1.77.1.2.3.1.1";
constexpr const char* k_lanman_state = "1.3.6.1.4.1.77.1.2.3.1.3";
// 128 sub-identifiers less the column's 13 and the length arc.
constexpr size_t k_lanman_handle_max = 114;
// The WMI runner takes over on these: RPC_S_SEC_PKG_ERROR and E_ACCESSDENIED.
constexpr uint32_t k_wmi_fallback_sspi = 0x80070721;
constexpr uint32_t k_wmi_fallback_denied = 0x80070005;


const xml_obj* nv_of(const xml_obj* settings) { return settings ? xml_find_child(settings, "nv") : nullptr; }

// A Windows error after the code: {0: 0.0}, {1: code}, {9: error}.
void fail_with_error(monitor_result_buffer& result, int32_t code, uint32_t error) {
  // The fail call comes first because the error entry has to follow the two entries listed above.
  mon_result_fail(result, code);
  result.append(MON_METRIC_WIN_ERROR, double(error));
}

// Keeps missing rights apart from other trouble. The caller passes the code for its own step:
// error 1722 with MON_CONNECT_FAILED stays a connect failure, while an access-denied error at the
// same step gives 107.
int32_t denied_or(uint32_t error, int32_t other) {
  return error == platform::ERROR_ACCESS_DENIED ? MON_ACCESS_DENIED : other;
}

// The manager opens and queries a service in one call: errors that only opening the service gives
// are told apart from a failed status query.
bool open_failed(uint32_t error) {
  // Access denied is not in this set, so the probe sends it down the branch for failed status
  // queries, which answers 107 as well.
  return error == platform::ERROR_INVALID_NAME || error == platform::ERROR_SERVICE_DOES_NOT_EXIST ||
         error == platform::ERROR_INVALID_HANDLE;
}

// ---- Listers -------------------------------------------------------------------------------------

// "errorcode" with the Windows message of the error, or the code's own text without one.
void candidate_error(xml_obj* candidate, int32_t code, const uint32_t* win_error) {
  // The code's own text is written first and the Windows message then takes its place, so swapping
  // the two steps would lose the message.
  mon_candidate_error(candidate, code);
  if (win_error) xml_set_value(candidate, "errortext", platform::win32_error_message(*win_error).c_str());
}

// Numbers the services from 0 in the order the manager gave them. A number is used up even when
// mon_add_instance returns null, and sorting waits until the last service is in.
void fill_scm_instances(xml_obj* candidate, const std::vector<platform::service_entry>& services) {
  xml_obj* instances = mon_instances_of(candidate);
  int n = 0;
  for (const platform::service_entry& s : services) {
    xml_obj* u = mon_add_instance(instances, candidate, n++, s.name, s.display_name);
    if (u) xml_set_value(u, "status", mon_service_scm_state_text(s.status.state));
  }
  mon_sort_instances(instances);
}

// The walk of the two LAN Manager columns into rows {name text, state number}: 0, 109 for
// noSuchName, the mapped client status, or 118 when nothing came back.
int32_t lanman_walk(mon_snmp_session& session, mon_row_table& table) {
  snmp_request* r = session.request.get();
  // Starts the OID table afresh, so the walk covers just the two columns added next.
  named_table_reset(&r->oids);
  if (snmp_request_add_oid(r, k_lanman_name) < 0 || snmp_request_add_oid(r, k_lanman_state) < 0)
    return MON_INCOMPREHENSIBLE;
  const int status = snmp_walk(session.socket.get(), r);
  // Has to come before the general mapping, so that an agent without this table ends in 109
  // whatever snmp_status_to_result makes of status 5.
  if (status == 5) return MON_INCOMPREHENSIBLE;
  if (const int32_t rc = snmp_status_to_result(status)) return rc;
  const size_t name_len = std::strlen(k_lanman_name), state_len = std::strlen(k_lanman_state);
  uint32_t stored = 0;
  for (int32_t i = 0; i < snmp_request_count(r); ++i) {
    const snmp_value_slot* slot = snmp_request_slot(r, i);
    if (!slot || !slot->oid) continue;
    // The dot keeps a column from matching a longer number: "...3.1.1" is also the start of
    // "...3.1.10.5", where the next character is "0". Reading that character is in bounds, because
    // after an equal prefix it is at worst the terminator.
    const bool name = std::strncmp(slot->oid, k_lanman_name, name_len) == 0 && slot->oid[name_len] == '.';
    const bool state = std::strncmp(slot->oid, k_lanman_state, state_len) == 0 && slot->oid[state_len] == '.';
    if (!name && !state) continue;
    // The key keeps its leading dot. For a service "LPD" both the name and the state answer give
    // ".3.76.80.68" (length, then the bytes), so they land in one row in whatever order they
    // arrive.
    mon_resource_row* row = table.row(slot->oid + (name ? name_len : state_len));  // key in the request's pool
    if (!row) continue;
    if (name) {
      // A name that is not text leaves its row in place but unnamed; mon_service_list_snmp passes
      // over such rows later.
      if (slot->value.type != tv_string) continue;
      row->text[0] = std::string_view(slot->value.v.str, slot->value.length);
      row->seen[0] = true;
    } else {
      // seen[1] tells a state that was answered as 0 from one that never arrived.
      row->number[1] = double(mon_service_snmp_state(slot->value));
      row->seen[1] = true;
    }
    // Counts cells and not services: a row with both name and state adds 2. Just the difference
    // between zero and more is used.
    ++stored;
  }
  return stored == 0 ? MON_EMPTY_LIST : 0;
}


// Gives mon_service_wmi_test the signature that wmi_probe_with_runner_fallback calls. The answer
// travels in result, so the returned tree is null.
xml_ptr wmi_test_entry(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  mon_service_wmi_test(settings.get(), maxtest, result);
  return nullptr;
}

}  // namespace

// A handle O'Neil becomes 'O\'Neil' in the query. Without the added backslash its quote would end
// the literal early and the rest would be read as query syntax.
std::string mon_service_wmi_query(std::string_view handle) {
  std::string literal;
  for (char c : handle) {
    if (c == '\\' || c == '\'') literal += '\\';
    literal += c;
  }
  return "SELECT State from Win32_Service WHERE Name = '" + literal + "'";
}

// "LPD" gives the state column followed by ".3.76.80.68". The length arc comes from the byte
// count, so a multi-byte character counts once per byte.
std::string mon_service_snmp_oid(std::string_view handle) {
  std::string oid = std::string(k_lanman_state) + "." + std::to_string(handle.size());
  // The unsigned char matters: byte 0xE9 must become arc 233, whereas a signed char would yield a
  // negative number and no valid OID.
  for (unsigned char c : handle) oid += "." + std::to_string(unsigned(c));
  return oid;
}

int64_t mon_service_snmp_state(const typed_value& v) {
  if (v.type == tv_double) return double_to_int64(v.v.d);
  // The 0 for other kinds is not 1, so neither the probe nor the lister takes such an answer for a
  // started service.
  return mon_tv_is_number(v) ? int64_t(mon_tv_to_double(v)) : 0;
}

// Returns string literals, so the pointer stays valid without an owner. A running service is
// called "started" here and in the LAN Manager texts, but the pending states are worded
// differently in the two tables.
const char* mon_service_scm_state_text(uint32_t state) {
  switch (state) {
    case platform::SERVICE_STOPPED: return "stopped";
    case platform::SERVICE_START_PENDING: return "pending start";
    case platform::SERVICE_STOP_PENDING: return "pending stop";
    case platform::SERVICE_RUNNING: return "started";
    case platform::SERVICE_CONTINUE_PENDING: return "pending continue";
    case platform::SERVICE_PAUSE_PENDING: return "pending pause";
    case platform::SERVICE_PAUSED: return "paused";
    default: return "unknown";
  }
}

// 0, which the lister passes for a row without a state answer, falls to the default and shows as
// "stopped".
const char* mon_service_lanman_state_text(int64_t state) {
  switch (state) {
    case 1: return "started";
    case 2: return "continue pending";
    case 3: return "pause pending";
    case 4: return "paused";
    default: return "stopped";
  }
}

// ---- Probes --------------------------------------------------------------------------------------

void mon_service_probe_scm(const xml_obj* settings, monitor_result_buffer& result) {
  result.clear();
  const char* target = mon_param_text(settings, "nv/target");
  const char* handle = mon_param_text(settings, "nv/instance/handle");
  // The target is required here, unlike in mon_service_list_scm, where a missing one means this
  // machine.
  if (!target || !handle) return mon_result_fail(result, MON_MISSING_SETTING);
  // Started before the logon, so the reported time covers logon, connection and every query,
  // including the second try by key name.
  qpc_stopwatch watch;
  // The "new credentials" logon is what another machine's manager is asked under; for this
  // machine it changes nothing, but an unusable credential still fails the test.
  credential_logon logon;
  // result is passed along for the failure entry, hence the bare return. logon is declared before
  // the manager and so outlives it, which keeps the manager's calls under the chosen credential.
  if (!mon_impersonate_cred(logon, nv_of(settings), result, false)) return;
  std::unique_ptr<platform::service_manager> manager = scm_open_target(target);
  if (!manager) {
    // Read at once, before another call can replace the thread's last error.
    const uint32_t error = platform::last_error();
    return fail_with_error(result, denied_or(error, MON_CONNECT_FAILED), error);
  }
  platform::service_status status;
  uint32_t error = manager->query(handle, status);
  // Tries a second name just for the two errors that a display name can cause. For "Print Spooler"
  // the key name is "Spooler", and the second query's outcome replaces the first error. When no
  // key name is found, the first error stands and is the one reported.
  if (error == platform::ERROR_INVALID_NAME || error == platform::ERROR_SERVICE_DOES_NOT_EXIST) {
    // The handle may hold the display name.
    std::string key;
    if (manager->key_name(handle, key) == platform::ERROR_SUCCESS && !key.empty()) error = manager->query(key, status);
  }
  // A name that matches no service gives MON_REFUSED, and an error from the status query itself
  // gives 107. Either way the raw Windows error goes along, so the two can be told apart further.
  if (error != platform::ERROR_SUCCESS)
    return fail_with_error(result, open_failed(error) ? denied_or(error, MON_REFUSED) : MON_ACCESS_DENIED, error);
  const uint64_t elapsed = watch.elapsed_ms();
  if (status.state == platform::SERVICE_RUNNING) return mon_result_pass(result, elapsed);
  mon_result_fail(result, MON_NOT_RUNNING);
  // Paused and pending states end here too, as only a running service passes. The time is added
  // because the manager did answer.
  result.append(MON_METRIC_ELAPSED, double(elapsed));
}

void mon_service_probe_snmp(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  const mon_snmp_settings snmp = mon_read_snmp_settings(settings);
  const char* handle = mon_param_text(settings, "nv/instance/handle");
  // Settings are checked before a socket is opened, so an incomplete monitor causes no traffic.
  if (snmp.addr.empty() || !handle) return mon_result_fail(result, MON_MISSING_SETTING);
  // An OID holds at most 128 sub-identifiers: a longer name can name no row, so nothing is sent.
  if (std::strlen(handle) > k_lanman_handle_max) return mon_result_fail(result, MON_MISSING_SETTING);
  qpc_stopwatch watch;
  mon_snmp_session session;
  if (const int32_t rc = mon_snmp_open(snmp, maxtest, mon_resend::probe, session))
    return mon_result_fail(result, mon_written_code(rc));
  const std::string oid = mon_service_snmp_oid(handle);
  snmp_request* r = session.request.get();
  if (snmp_request_add_oid(r, oid.c_str()) < 0) return mon_result_fail(result, MON_MISSING_SETTING);
  const int status = snmp_query(session.socket.get(), r);
  // Tested before the general mapping: noSuchName means that the agent has no row for this
  // service, which counts as not running (127) and not as an unreadable answer.
  if (status == 5) return mon_result_fail(result, MON_NOT_RUNNING);
  if (const int32_t rc = snmp_status_to_result(status)) return mon_result_fail(result, rc);
  if (snmp_request_count(r) == 0) return mon_result_fail(result, MON_NOT_RUNNING);
  for (int32_t i = 0; i < snmp_request_count(r); ++i) {
    const snmp_value_slot* slot = snmp_request_slot(r, i);
    // The whole OID must be equal, so an answer for another row cannot decide about this service.
    if (!slot || !slot->oid || oid != slot->oid) continue;
    if (mon_tv_is_number(slot->value) && mon_service_snmp_state(slot->value) == 1)
      return mon_result_pass(result, watch.elapsed_ms());
  }
  // Reached when the agent answered but no matching slot held state 1; a paused service (4) ends
  // here, for instance. Unlike the two earlier not-running exits, this one also reports the time.
  mon_result_fail(result, MON_NOT_RUNNING);
  result.append(MON_METRIC_ELAPSED, double(watch.elapsed_ms()));
}

void mon_service_wmi_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  const char* handle = mon_param_text(settings, "nv/instance/handle");
  if (!mon_param_text(settings, "nv/target") || !handle) return mon_result_fail(result, MON_MISSING_SETTING);
  // The connection, then the query of mon_service_wmi_query(handle): no query layer exists here,
  // so a connection that a layer made ends without a result object (109).
  const mon_wmi_outcome o = mon_wmi_step(settings, maxtest);
  mon_result_fail(result, o.code);
  // Appended only when there is an HRESULT, so its absence is not mistaken for the value 0.
  if (o.has_hresult) result.append(MON_METRIC_WIN_ERROR, double(o.hresult));
}

xml_ptr mon_service_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  const xml_obj* s = settings.get();
  const char* tactic = s ? xml_get_text(s, "nv/tactic", nullptr) : nullptr;
  // Has to be tested before the SNMP branch, which takes any tactic text other than "rpc" and
  // would otherwise catch "wmi" too.
  if (mon_tactic_is(tactic, "wmi")) {
    const char* target = mon_param_text(s, "nv/target");
    return wmi_probe_with_runner_fallback(wmi_test_entry, settings, maxtest, &result, k_wmi_fallback_sspi,
                                          k_wmi_fallback_denied, target);
  }
  // A missing tactic is not SNMP: it falls through to the service manager as "rpc" does.
  if (tactic && !mon_tactic_is(tactic, "rpc")) {
    mon_service_probe_snmp(s, maxtest, result);
    return nullptr;
  }
  // The test may run several times on one buffer. That works because mon_service_probe_scm clears
  // it first, so the answer left is that of the last run and not a mixture.
  mon_run_with_retries(mon_retry_rule_of(QUIRK_SERVICES_RETRIES_COUNT),
                       [s](monitor_result_buffer& r) { mon_service_probe_scm(s, r); }, result);
  return nullptr;
}

// ---- Listers ---------------------------------------------------------------------------------------

void mon_service_list_scm(const xml_obj* settings, xml_obj* candidate) {
  const char* target = mon_param_text(settings, "nv/target");
  credential_logon logon;
  logon.select(xml_find_child(nv_of(settings), "cred"), true);
  int32_t code = 0;
  uint32_t win_error = 0;
  bool is_win_error = false;
  // The Windows message is used only when the logon says that its error is a Windows one;
  // otherwise win_error has no meaning and the code's own text is kept.
  if (!logon.impersonate(code, win_error, is_win_error))
    return candidate_error(candidate, code, is_win_error ? &win_error : nullptr);
  std::unique_ptr<platform::service_manager> manager = scm_open_target(target);
  if (!manager) return mon_candidate_error(candidate, denied_or(platform::last_error(), MON_CONNECT_FAILED));
  std::vector<platform::service_entry> services;
  // enumerate answers 0 on success, so any other value is the Windows error to be mapped.
  if (const uint32_t error = manager->enumerate(services))
    return mon_candidate_error(candidate, denied_or(error, MON_REFUSED));
  fill_scm_instances(candidate, services);
}

void mon_service_list_snmp(const xml_obj* settings, int32_t budget, xml_obj* candidate) {
  const mon_snmp_settings snmp = mon_read_snmp_settings(settings);
  if (snmp.addr.empty()) return mon_candidate_error(candidate, MON_MISSING_SETTING);
  mon_snmp_session session;
  if (const int32_t rc = mon_snmp_open(snmp, budget, mon_resend::lister, session))
    return mon_candidate_error(candidate, rc);
  // Declared after the session, so it is destroyed first: its row keys point into the session's
  // request.
  mon_row_table table;
  if (const int32_t rc = lanman_walk(session, table)) return mon_candidate_error(candidate, rc);
  xml_obj* instances = mon_instances_of(candidate);
  int n = 0;
  for (auto& [key, row] : table.rows()) {
    // Counting starts at 1. With three rows of which the second has no name, the instances get the
    // numbers 1 and 3.
    ++n;  // rows without a name still take their number
    if (!row->seen[0] || row->text[0].empty()) continue;
    const std::string name(row->text[0]);
    // The table holds a single name per service, so it is passed for both texts.
    xml_obj* u = mon_add_instance(instances, candidate, n, name, name);
    if (u) xml_set_value(u, "status", mon_service_lanman_state_text(row->seen[1] ? int64_t(row->number[1]) : 0));
  }
  mon_sort_instances(instances);
}

void mon_service_list_wmi(const xml_obj* settings, int32_t budget, xml_obj* candidate) {
  const mon_wmi_outcome o = mon_wmi_step(settings, budget);
  mon_candidate_error(candidate, o.code);
  if (o.has_hresult) xml_set_value(candidate, "errortext", mon_wmi_error_text(o.hresult).c_str());
}

void mon_service_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list) {
  // The number is the weight of a tactic that worked, and a lower one sorts first. Since a failure
  // adds 10, a failed SNMP listing (10) sorts behind a working WMI one (2) but ahead of a failed
  // "rpc" (11). The "rpc" entry drops the budget because mon_service_list_scm takes none.
  static constexpr mon_listing_tactic k_listings[] = {
      {"snmp_hostresources", 0, mon_service_list_snmp},
      {"rpc", 1, [](const xml_obj* s, int32_t, xml_obj* c) { mon_service_list_scm(s, c); }},
      {"wmi", 2, mon_service_list_wmi}};
  mon_list_by_tactic(settings, budget, list, k_listings, 13);
}

void mon_service_test_instance(const xml_obj* settings, int32_t budget, xml_ptr& out) {
  out.reset(xml_new());
  xml_obj* set = xml_add_new_child(out.get(), "set");
  xml_obj* u0 = xml_add_new_child(set, "u0");
  const char* tactic = mon_param_text(settings, "nv/tactic");
  // The default is written into "u0" as well, since the lister serves only candidates that hold a
  // "tactic".
  if (!tactic) tactic = "rpc";
  xml_set_value(u0, "tactic", tactic);
  const char* currval = mon_param_text(settings, mon_tactic_is(tactic, "rpc") ? "nv/instance/handle" : "nv/instance/desc");
  if (currval) xml_set_value(u0, "currval", currval);
  mon_service_enum_instances(settings, budget, set);
}
