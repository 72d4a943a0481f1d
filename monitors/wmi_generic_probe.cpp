/*
 * Runs one WMI query for a single property, judges the value against the configured conditions and
 * writes either a failure code or the elapsed time and the scaled value. The service entry goes
 * through the runner fallback and the runner entry calls the body directly, so both share one
 * path. The body builds the query text, settles the identity, connects, reads exactly one row,
 * then turns the number into a condition text that is compiled and run. Identity must be settled
 * before connecting. State is local to a call, and the outcome travels in the result buffer, not
 * in the returned pointer.
 */
#include "monitors/wmi_generic_probe.h"

#include <cfloat>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/bp_comp.h"
#include "base/bp_exec.h"
#include "base/bp_lexer.h"
#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/qpc_stopwatch.h"
#include "clients/wmi_connection.h"
#include "config/credential_logon.h"
#include "monitors/file_probe_state.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/runner_launch.h"
#include "monitors/wmi_probe_support.h"
#include "platform/wbem.h"

namespace {

// Names go into the query unquoted, so only ASCII letters, digits and underscores pass, with no
// digit in front: "Win32_Service" passes, "2nd", "a b" and an empty name do not.
bool plain_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The HRESULT is reported as an unsigned number, so 0x80040154 becomes 2147746132 rather than a
// negative value. A non-negative one adds no entry.
void fail_hr(monitor_result_buffer& result, int32_t code, int32_t hr) {
  mon_result_fail(result, code);
  if (hr < 0) result.append(MON_METRIC_WIN_ERROR, double(uint32_t(hr)));
}

}  // namespace

bool gwmi_query_text(std::string_view property, std::string_view class_name, std::string_view key,
                     std::string_view instance, std::string& out) {
  out.clear();
  if (!plain_identifier(property) || !plain_identifier(class_name)) return false;
  std::string q = "SELECT " + std::string(property) + " FROM " + std::string(class_name);
  // Without an instance the key is neither used nor checked.
  if (!instance.empty()) {
    if (!plain_identifier(key)) return false;
    q += " WHERE " + std::string(key) + "='";
    // O'Neil becomes 'O''Neil', so the apostrophe does not end the literal.
    for (char c : instance) {
      q += c;
      if (c == '\'') q += c;
    }
    q += "'";
  }
  // The names and key cannot contain a backslash, so this pass changes only the instance value:
  // C:\temp becomes C:\\temp.
  for (char c : q) {
    out += c;
    if (c == '\\') out += c;
  }
  // The limit applies after all doubling. Clearing the text keeps a refused query from being run
  // in part.
  if (out.size() > 511) {
    out.clear();
    return false;
  }
  return true;
}

// Conditions within a group are joined with &&, groups with ||, and the same value text stands on
// the left of each comparison. A null math node writes nothing, which the probe body takes as no
// condition at all.
void gwmi_build_expression(const xml_obj* math, const char* value, MemQ& out) {
  bool first_group = true;
  xml_iter groups{math};
  const char* gname;
  xml_obj* group;
  xml_value* gv;
  while (math && xml_iter_next(groups, &gname, &group, &gv)) {
    if (!group || gname[0] == '@') continue;
    const bool opener_first = first_group;
    first_group = false;
    bool first = true;
    xml_iter conds{group};
    const char* cname;
    xml_obj* cond;
    xml_value* cv;
    while (xml_iter_next(conds, &cname, &cond, &cv)) {
      if (!cond || cname[0] == '@') continue;
      const char* mode = xml_value_text(cond, "mode");
      const char* limit = xml_value_text(cond, "value");
      if (!mode || !limit) return;
      // The group's parenthesis opens only at its first real condition, and the close below tests
      // the same flag, so a group without conditions adds neither.
      if (first) out.append(opener_first ? "( " : " || ( ");
      out.append(first ? "( " : " && ( ");
      first = false;
      out.append(value);
      // A mode that matches none of the names below compares with !=.
      const char* op = " != ";
      if (!std::strcmp(mode, "lt")) op = " < ";
      else if (!std::strcmp(mode, "gt")) op = " > ";
      else if (!std::strcmp(mode, "lte")) op = " <= ";
      else if (!std::strcmp(mode, "gte")) op = " >= ";
      else if (!std::strcmp(mode, "eq")) op = " == ";
      out.append(op);
      out.append(limit);
      out.append(" )");
    }
    if (!first) out.append(" )");
  }
}

// Only a numeric result of exactly 1.0 holds; 2.0 or a result that is not a number gives 0. The
// probe body accepts nothing but 1, so 0 and -1 both fail the check there.
int gwmi_evaluate(const std::string& text) {
  bp_lexer_generic lexer;
  const char* message = nullptr;
  lexer.root = lexer.parse(text.c_str(), uint32_t(text.size()), &message, nullptr);
  if (!lexer.root) return -1;
  bp_comp_generic comp;
  if (!comp.compile(&lexer) || !comp.usable()) return -1;
  bp_exec_generic exec;
  typed_value out{};
  if (!exec.run(comp.program(), &out)) return -1;
  if (typed_value_is_number(out.type)) {
    const double v = mon_tv_to_double(out);
    return v == 1.0 ? 1 : 0;
  }
  return 0;
}

xml_ptr mon_gwmi_probe_body(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  // Created ahead of the logon and the connection, so their time counts against the budget and in
  // the reported duration.
  qpc_stopwatch watch;
  wmi_connection c;
  const xml_obj* s = settings.get();
  if (!s || !s->first) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  const char* server = mon_param_text(s, "nv/server");
  const char* ns = mon_param_text(s, "nv/namespace");
  const char* cls = mon_param_text(s, "nv/class");
  const char* property = mon_param_text(s, "nv/property");
  if (!server || !ns || !cls || !property) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  const char* instance = xml_get_text(s, "nv/instance", "");
  const char* key = xml_get_text(s, "nv/instance_extra", "");
  std::string wql;
  if (!gwmi_query_text(property, cls, key, instance, wql)) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  const int64_t credential_id = mon_param_int64(s, "nv/cred/monitoring");
  // Must live until the body returns: the impersonation ends with this object, and connecting,
  // querying and reading all have to happen under it.
  credential_logon logon;
  if (credential_id != 0) {
    cred_access access;
    if (const int32_t rc = cred_status_to_result(access.open(uint64_t(credential_id), credstore_current()))) {
      mon_result_fail(result, rc);
      return nullptr;
    }
    const uint64_t kinds = access.allowed_kinds();
    // Bit 0x4 wins when both are present: 0x14 impersonates the thread, 0x10 alone hands the
    // identity to the connection, and neither bit fails with 156.
    if (kinds & 0x4) {
      if (!mon_wmi_impersonate(logon, s, result, false)) return nullptr;
    } else {
      access.set_read_kind(0x10);  // the secrets are released only for the use they are read for
      if (!(kinds & 0x10) || c.set_identity(access) != 0) {
        mon_result_fail(result, 156);
        return nullptr;
      }
    }
  }
  // Widened before multiplying so that large limits cannot overflow: 5000000 seconds are
  // 5000000000 ms, which the connection gets clamped to UINT32_MAX. A limit of zero or less gives
  // a budget of 0, which the first check below reports as timed out.
  const uint64_t budget = uint64_t(maxtest > 0 ? maxtest : 0) * 1000;
  c.set_budget(uint32_t(budget > UINT32_MAX ? UINT32_MAX : budget));
  // Looked at only between steps; it does not interrupt a call that is already running.
  auto spent = [&] { return watch.elapsed_ms() >= budget; };
  if (spent()) {
    mon_result_fail(result, MON_TIMED_OUT);
    return nullptr;
  }
  char path[1024];
  // The escapes yield \\host\root\cimv2 for server "host" and namespace "root\cimv2".
  std::snprintf(path, sizeof path, "\\\\%s\\%s", server, ns);
  if (!c.connect(path)) {
    fail_hr(result, MON_DISCONNECTED, c.hresult());
    return nullptr;
  }
  std::unique_ptr<wmi_result> r = c.exec_query(wql);
  if (!r) {
    fail_hr(result, 339, c.hresult());
    return nullptr;
  }
  if (spent()) {
    mon_result_fail(result, MON_TIMED_OUT);
    return nullptr;
  }
  // The value must come from exactly one instance: no row fails with 340 here, a second row with
  // 338 further down.
  if (!r->next()) {
    mon_result_fail(result, 340);
    return nullptr;
  }
  int64_t value = 0;
  int64_t v64 = 0;
  int32_t v32 = 0;
  int16_t v16 = 0;
  std::string text;
  // Each reader takes only its own CIM types; anything else that reads as text counts as 1.
  platform::wbem_variant probe;
  // Matches none of the integer types, so a property whose type could not be learned falls through
  // to the text reader.
  int32_t type = -1;
  if (r->current()) r->current()->get(property, probe, type);
  bool read = false;
  if (type == platform::CIM_SINT64 || type == platform::CIM_UINT64) {
    read = r->get_int64(property, v64, true);
    value = v64;
  } else if (type == platform::CIM_SINT32 || type == platform::CIM_UINT32) {
    read = r->get_int32(property, v32, true);
    value = int64_t(uint32_t(v32));
  } else if (type == platform::CIM_SINT16 || type == platform::CIM_UINT16) {
    read = r->get_int16(property, v16);
    value = v16;
  } else if (r->get_text(property, text, false)) {
    read = true;
    value = 1;
  }
  // A property that gave no value but also no error counts as 0 and is still judged; only a
  // negative HRESULT ends the run here.
  if (!read) {
    value = 0;
    if (r->hresult() < 0) {
      fail_hr(result, MON_INCOMPREHENSIBLE, r->hresult());
      return nullptr;
    }
  }
  // Asked only after the value has been read, because this moves on from the row that holds it.
  if (r->next()) {
    mon_result_fail(result, 338);
    return nullptr;
  }
  if (spent()) {
    mon_result_fail(result, MON_TIMED_OUT);
    return nullptr;
  }
  // Taken before the conditions are evaluated, so judging is not part of the reported time.
  const uint64_t elapsed = watch.elapsed_ms();
  const xml_obj* nv = xml_find_child(s, "nv");
  if (!nv) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  // The longest int64_t text has 20 characters including the sign, so it always fits.
  char number[32];
  std::snprintf(number, sizeof number, "%" PRId64, value);
  MemQ expression;
  gwmi_build_expression(xml_find_child(nv, "math"), number, expression);
  const std::string condition = expression.to_string();
  // A condition text that cannot be judged is a failed analysis, never a pass.
  if (!condition.empty() && gwmi_evaluate(condition) != 1) {
    mon_result_fail(result, 337);
    return nullptr;
  }
  // Conditions see the raw value and only the reported metric is divided: 2048 with divisor 1024
  // is judged as 2048 and reported as 2.
  const double divisor = mon_read_divisor(1.0, s, 0.0, DBL_MAX);
  mon_result_pass(result, elapsed);
  result.append(MON_METRIC_GWMI_VALUE, double(value) / divisor);
  return nullptr;
}

// The body is passed as a plain function, so whatever it needs must arrive through its arguments.
xml_ptr mon_gwmi_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  if (!settings) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  return wmi_probe_with_runner_fallback(mon_gwmi_probe_body, settings, maxtest, &result, runner_fallback_sspi,
                                        runner_fallback_denied, "wmi");
}

// The body takes an owning pointer, so it works on a clone and the caller's tree stays untouched.
// Null settings stay null and end as a missing setting.
void mon_gwmi_runner_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  xml_ptr copy(settings ? xml_clone(settings) : nullptr);
  mon_gwmi_probe_body(copy, maxtest, result);
}
