/*
 * Runs two SNMP checks: one asks an agent for a fixed object and passes on any good answer, the
 * other reads a configured object and judges its value, or its change since the last run, against
 * a condition. Both read the target from the settings, open a UDP socket and build a request. For
 * the second, the answered slot may be rewritten as text or as a difference before the condition
 * is compiled and run. Conditions name the object as "$" plus its OID; comp_snmp turns that into a
 * slot index and exec_snmp reads the slot, so both need the same request.
 */
#include "monitors/snmp_probe.h"

#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "base/bp_lexer.h"
#include "base/qpc_stopwatch.h"
#include "base/strutil.h"
#include "clients/mibdb_client.h"
#include "clients/snmp_query.h"
#include "clients/snmp_trap.h"
#include "config/snmpv3_cred.h"
#include "monitors/condition_text.h"
#include "monitors/probe_support.h"

// Stores the slot's index and not its value, which is read at run time. "$1.3.6.1.2.1.1.3.0" is 18
// characters long and matches the 17-character OID in the request. When nothing matches, out is
// left null.
bool comp_snmp::resolve_variable(const char* text, uint32_t length, typed_value* out) {
  *out = tv_make_null();
  if (!request_ || length < 2 || text[0] != '$') return false;
  for (int32_t i = 0; i < snmp_request_count(request_); ++i) {
    const char* oid = snmp_request_oid(request_, i);
    if (oid && std::strlen(oid) == length - 1 && std::memcmp(oid, text + 1, length - 1) == 0) {
      *out = typed_value_make(tv_varref);
      out->v.u64 = uint64_t(i);
      return true;
    }
  }
  return false;
}

bool exec_snmp::load_variable(const typed_value* reference, typed_value* out) {
  if (!request_ || !reference || reference->type != tv_varref) return false;
  // Checked at 64 bits before the cast below: 4294967296 cast to 32 bits would become 0 and pass
  // for the first slot.
  if (reference->v.u64 >= uint64_t(snmp_request_count(request_))) return false;
  const snmp_value_slot* slot = snmp_request_slot(request_, int32_t(reference->v.u64));
  if (!slot || !slot->oid || slot->value.type == tv_notset) return false;
  *out = slot->value;
  return true;
}

// Statuses without a case of their own share the default. The flag changes status 5 alone: a
// configured object that the agent lacks is reported as not found, while the plain probe calls it
// incomprehensible.
int32_t mon_snmp_query_code(int query_result, bool user_experience) {
  switch (query_result) {
    case 0: return 0;
    case 1: return MON_TOO_MUCH_DATA;
    case 3: return MON_TIMED_OUT;
    case 4: return MON_SNMP_NO_RESPONSE;
    case 5: return user_experience ? MON_SNMP_NOT_FOUND : MON_SNMP_INCOMPREHENSIBLE;
    case 8: return MON_BAD_PROTOCOL;
    case 10: return MON_NO_ADDRESS;
    case 12: return MON_SNMP_V3_CREATE;
    case 13: return MON_SNMP_V3_NO_OIDS;
    case 14: return MON_SNMP_V3_AUTH;
    default: return MON_SNMP_INCOMPREHENSIBLE;
  }
}

namespace {

// Null and unknown texts give 0, the same as "1". An unknown text is still turned down, because
// new_request then gets 0 from snmp_request_apply_version.
uint32_t version_number(const char* text) {
  if (!text) return 0;
  if (std::strcmp(text, "2") == 0) return 1;
  if (std::strcmp(text, "3") == 0) return 2;
  return 0;
}

// community and version are plain pointers into the settings tree (or to the default literal), so
// a target must not outlive its settings; host is a copy.
struct snmp_target {
  std::string host;
  uint16_t port = 0;
  const char* community = nullptr;
  const char* version = nullptr;
  int64_t credential = 0;
};

// Reads address, port and community (101 written when one is missing) and the version settings.
bool read_target(const xml_ptr& settings, const char* default_version, snmp_target& t,
                 monitor_result_buffer& result) {
  if (!mon_read_target(settings, t.host, t.port, result)) return false;
  t.community = mon_param_text(settings.get(), "nv/community");
  if (!t.community) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return false;
  }
  t.version = mon_param_text(settings.get(), "nv/snmpver");
  // The default differs by caller: "2" for mon_snmp_probe, "1" for snmpux_run.
  if (!t.version) t.version = default_version;
  t.credential = mon_param_int64(settings.get(), "nv/snmpv3cred/monitoring");
  return true;
}

// The request with community, version and (for v3) the credential; null with the failure written.
std::unique_ptr<snmp_request> new_request(const snmp_target& t, monitor_result_buffer& result) {
  auto request = snmp_request_new();
  request->community = t.community;
  request->version = version_number(t.version);
  const int applied = snmp_request_apply_version(request.get(), t.version, t.credential);
  // 1 is the one success answer; any other value is itself written as the failure code.
  if (applied != 1) {
    // An unknown version text answers 0, which the probe reports as it stands.
    mon_result_fail(result, applied);
    return nullptr;
  }
  return request;
}

// Kinds not listed are refused, so a text "42" does not count as a number. An int64 beyond 2^53
// can lose its low digits in the double.
bool to_number(const typed_value& v, double& out) {
  switch (v.type) {
    case tv_int64: out = double(v.v.i64); return true;
    case tv_uint32: out = double(v.v.u32); return true;
    case tv_int32: out = double(v.v.i32); return true;
    case tv_uint16: out = double(v.v.u16); return true;
    case tv_int16: out = double(v.v.i16); return true;
    case tv_uint8: out = double(v.v.u8); return true;
    case tv_int8: out = double(v.v.i8); return true;
    case tv_double: out = v.v.d; return true;
    default: return false;
  }
}

// Only the first character is checked for the digit, so "10" is on too; "yes" is off.
bool setting_on(const char* text) { return text && (strcasecmp(text, "true") == 0 || text[0] == '1'); }

// The judgement of an expression result: numbers when not zero, doubles outside +-0.00005, texts.
bool result_truth(const typed_value& v) {
  // The band absorbs rounding: 0.00004 counts as zero and fails the condition, while -0.00005
  // holds.
  if (v.type == tv_double) return v.v.d >= 0.00005 || v.v.d <= -0.00005;
  if (typed_value_is_integer(v.type)) return typed_value_int(&v) != 0;
  return v.type == tv_string;
}

// Compiles and runs the condition; 0 when it holds, else the failure code.
int32_t judge(const std::string& text, snmp_request* request) {
  // Text that does not parse or compile counts as a settings failure, a program that stops while
  // running as a client error, and one that ends in zero as a mismatch.
  bp_lexer_generic lexer;
  const char* message = nullptr;
  const char* end = nullptr;
  lexer.root = lexer.parse(text.c_str(), uint32_t(text.size()), &message, &end);
  if (!lexer.root) return MON_MISSING_SETTING;
  comp_snmp compiler(request);
  if (!compiler.compile(&lexer) || !compiler.usable()) return MON_MISSING_SETTING;
  exec_snmp exec(request);
  typed_value out{};
  if (!exec.run(compiler.program(), &out)) return MON_CLIENT_ERROR;
  return result_truth(out) ? 0 : MON_VALUE_MISMATCH;
}

struct ux_outcome {
  int32_t code = 0;
  uint64_t elapsed = 0;
  bool have_value = false;
  double value = 0.0;
  bool have_delta = false;
  double delta = 0.0;
  double previous_start = 0.0;
};

// Pass or fail is written first and the readings after it, so a failed condition still reports the
// value that caused it.
void write_outcome(const ux_outcome& o, monitor_result_buffer& result) {
  if (o.code == 0)
    mon_result_pass(result, o.elapsed);
  else
    mon_result_fail(result, o.code);
  if (o.have_value) result.append(MON_METRIC_SNMP_VALUE, o.value);
  if (o.have_delta) {
    result.append(MON_METRIC_SNMP_DELTA, o.delta);
    result.append(MON_METRIC_PREVIOUS_START, o.previous_start);
  }
}

void snmpux_run(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  const xml_obj* s = settings.get();
  const char* mode = mon_param_text(s, "nv/compmode");
  const bool text_mode = mode && std::strcmp(mode, "text") == 0;
  // Text mode switches the difference off, since texts cannot be subtracted.
  const bool delta = !text_mode && setting_on(mon_param_text(s, "nv/usedelta"));
  bool have_previous = false;
  double previous = 0.0, previous_start = 0.0;
  // The buffer still holds the previous run's entries at this point, so they must be read before
  // the count is reset below. If either entry is missing, this run counts as the first.
  if (delta) {
    const result_entry* start = result.find(MON_METRIC_PREVIOUS_START);
    const result_entry* value = result.find(MON_METRIC_SNMP_VALUE);
    if (start && value) {
      have_previous = true;
      previous = value->value;
      previous_start = start->value;
    }
  }
  result.count = 0;

  const xml_obj* nv = s ? xml_find_child(s, "nv") : nullptr;
  const char* oid_setting = mon_param_text(s, "nv/oid");
  snmp_target t;
  if (!nv) return mon_result_fail(result, MON_MISSING_SETTING);
  if (!read_target(settings, "1", t, result)) return;
  if (!oid_setting) return mon_result_fail(result, MON_MISSING_SETTING);

  qpc_stopwatch watch;
  auto socket = mon_udp_open(t.host, t.port, mon_deadline(maxtest), result);
  if (!socket) return;
  // Declared before the request, which keeps a pointer to it, so that it is destroyed after the
  // request.
  mibdb_client mib;
  auto request = new_request(t, result);
  if (!request) return;
  request->mib = &mib;

  std::string oid = oid_setting;
  // A numeric OID is used as it stands; a name is looked up in the MIB, and an empty path counts
  // as unresolved.
  if (!snmp_oid_is_numeric(oid_setting)) {
    sz_ptr path = mib.get_oid_path(oid_setting);
    if (!path || !*path.get()) return mon_result_fail(result, MON_SNMP_OID_UNRESOLVED);
    oid = path.get();
  }
  const int32_t index = snmp_request_add_oid(request.get(), oid.c_str());
  if (index < 0) return mon_result_fail(result, MON_SNMP_OID_UNRESOLVED);

  const int rc = snmp_query(socket.get(), request.get());
  ux_outcome o;
  // Taken right after the query, so judging the condition does not add to the reported time.
  o.elapsed = watch.elapsed_ms();
  if (rc != 0) return mon_result_fail(result, mon_snmp_query_code(rc, true));
  snmp_value_slot* slot = snmp_request_slot(request.get(), index);
  // A query can succeed although this object has no value; that is reported as not found.
  if (!slot || !slot->oid || slot->value.type == tv_notset) return mon_result_fail(result, MON_SNMP_NOT_FOUND);

  if (text_mode) {
    sz_ptr text = variant_to_text(&slot->value, false, true);
    if (!text) return mon_result_fail(result, MON_SNMP_INCOMPATIBLE);
    const size_t n = std::strlen(text.get());
    // The text is copied into the request's pool because the local one is freed at the end of this
    // block, while the condition reads the slot later.
    const char* pooled = snmp_pool_add(request.get(), text.get(), n);
    if (!pooled) return mon_result_fail(result, MON_SNMP_INCOMPATIBLE);
    slot->value = tv_from_bytes(pooled, uint32_t(n));
  } else {
    o.have_value = true;
    if (!to_number(slot->value, o.value)) {
      // The value entry is still written, as 0.0, next to the incompatible code.
      o.value = 0.0;
      o.code = MON_SNMP_INCOMPATIBLE;
      return write_outcome(o, result);
    }
    if (delta && !have_previous) return write_outcome(o, result);  // the first run sets the baseline
    if (delta) {
      o.have_delta = true;
      // With 1500 last time and 1620 now, the difference is 120. o.value stays 1620 and is what
      // gets reported as the value; a smaller reading gives a negative difference.
      o.delta = o.value - previous;
      o.previous_start = previous_start;
      // The condition refers to the OID, so overwriting the slot makes it judge the difference
      // instead of the reading.
      slot->value = tv_from_double(o.delta);
    }
  }

  std::string condition;
  const xml_obj* list = xml_find_child(nv, text_mode ? "text" : "math");
  // Gets the resolved OID and not the configured name, because resolve_variable compares with the
  // OIDs held by the request.
  const bool built = text_mode ? text_condition_text(list, oid.c_str(), &condition)
                               : math_condition_text(list, oid.c_str(), &condition);
  o.code = built ? judge(condition, request.get()) : MON_MISSING_SETTING;
  write_outcome(o, result);
}

}  // namespace

xml_ptr mon_snmp_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.count = 0;
  try {
    snmp_target t;
    if (!read_target(settings, "2", t, result)) return nullptr;
    qpc_stopwatch watch;
    auto socket = mon_udp_open(t.host, t.port, mon_deadline(maxtest), result);
    if (!socket) return nullptr;
    auto request = new_request(t, result);
    if (!request) return nullptr;
    // This is sysUpTime.0, which practically any agent serves. Its value is not looked at: an
    // answered query is enough to pass.
    snmp_request_add_oid(request.get(), "1.3.6.1.2.1.1.3.0");
    const int rc = snmp_query(socket.get(), request.get());
    const uint64_t elapsed = watch.elapsed_ms();
    request.reset();
    if (rc == 0)
      mon_result_pass(result, elapsed);
    else
      mon_result_fail(result, mon_snmp_query_code(rc, false));
  } catch (const std::bad_alloc&) {
    mon_result_fail(result, MON_SNMP_INCOMPREHENSIBLE);
  }
  return nullptr;
}

// The result is not cleared here, because snmpux_run first needs the previous run's entries from
// it.
xml_ptr mon_snmpux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  try {
    snmpux_run(settings, maxtest, result);
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes a failure code, so that exception does not reach the caller.
    mon_result_fail(result, MON_SNMP_INCOMPREHENSIBLE);
  }
  return nullptr;
}
