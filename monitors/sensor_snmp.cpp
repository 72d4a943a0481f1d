#include "monitors/sensor_snmp.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "clients/snmp_query.h"
#include "monitors/probe_support.h"

uint32_t sensor_value_to_uint(const typed_value& v) {
  switch (v.type) {
    case tv_int64: return uint32_t(uint64_t(v.v.i64));
    case tv_uint32: return v.v.u32;
    case tv_int32: return uint32_t(v.v.i32);
    case tv_uint16: return v.v.u16;
    case tv_int16: return uint16_t(v.v.i16);
    case tv_uint8: return v.v.u8;
    case tv_int8: return uint8_t(v.v.i8);
    case tv_double: return double_to_uint32(v.v.d);
    default: return 0;
  }
}

bool sensor_text(const typed_value& v, std::string_view& out) {
  if (v.type != tv_string || !v.v.str || v.length == 0) return false;
  out = std::string_view(v.v.str, v.length);
  return true;
}

double sensor_decimal(std::string_view text) {
  const std::string copy(text);  // answers carry no terminator of their own
  return std::strtod(copy.c_str(), nullptr);
}

const char* sensor_hp_location(uint32_t code) {
  static constexpr const char* k_names[] = {"other",   "unknown", "system",          "system board", "io board",
                                            "cpu",     "memory",  "storage",         "removable media",
                                            "power supply", "ambient", "chassis", "bridge card"};
  return code >= 1 && code <= 13 ? k_names[code - 1] : nullptr;
}

bool sensor_answered(const snmp_value_slot* slot) {
  return slot && slot->oid && slot->value.type != tv_notset;
}

const char* sensor_key(const char* oid, const char* column) {
  const size_t n = std::strlen(column);
  if (!oid || std::strncmp(oid, column, n) != 0 || oid[n] != '.') return nullptr;
  return oid + n;
}

const char* sensor_pool_text(snmp_request* request, const std::string& text) {
  return snmp_pool_add(request, text.data(), text.size());
}

int32_t sensor_get(mon_snmp_session& session, const std::vector<std::string>& oids, int32_t refused,
                   std::vector<const snmp_value_slot*>& slots, int32_t (*status_map)(int)) {
  slots.clear();
  snmp_request* r = session.request.get();
  named_table_reset(&r->oids);
  std::vector<int32_t> index;
  for (const std::string& oid : oids) {
    const int32_t i = snmp_request_add_oid(r, oid.c_str());
    if (i < 0) return refused;
    index.push_back(i);
  }
  const int status = snmp_query(session.socket.get(), r);
  const int32_t rc = status_map ? status_map(status) : snmp_status_to_result(status);
  if (rc != 0) return rc;
  for (int32_t i : index) slots.push_back(snmp_request_slot(r, i));
  return 0;
}

int32_t sensor_walk(mon_snmp_session& session, const std::vector<const char*>& oids, const sensor_visit& visit) {
  snmp_request* r = session.request.get();
  named_table_reset(&r->oids);
  for (const char* oid : oids)
    if (snmp_request_add_oid(r, oid) < 0) return MON_INCOMPREHENSIBLE;
  const int32_t rc = snmp_status_to_result(snmp_walk(session.socket.get(), r));
  if (rc != 0) return rc;
  if (snmp_request_count(r) == 0) return MON_EMPTY_LIST;
  for (int32_t i = 0; i < snmp_request_count(r); ++i) {
    const snmp_value_slot* slot = snmp_request_slot(r, i);
    if (!slot || !slot->oid) break;
    if (!visit(i, *slot)) break;
  }
  return 0;
}

int32_t sensor_get_text_pair(mon_snmp_session& session, const char* name_oid, const char* value_oid,
                             std::string_view& name, std::string_view& value) {
  name = value = {};
  std::vector<const snmp_value_slot*> slots;
  const int32_t rc = sensor_get(session, {name_oid, value_oid}, MON_INCOMPREHENSIBLE, slots);
  if (rc != 0) return rc;
  if (!sensor_answered(slots[0]) && !sensor_answered(slots[1])) return MON_EMPTY_LIST;
  if (sensor_answered(slots[0])) sensor_text(slots[0]->value, name);
  if (sensor_answered(slots[1])) sensor_text(slots[1]->value, value);
  return 0;
}

int32_t sensor_sensatronics_groups(mon_snmp_session& session, const std::vector<const char*>& oids, const char* base,
                                   const char* value_suffix, const sensor_visit& other,
                                   const sensor_group_visit& group) {
  snmp_request* request = session.request.get();
  return sensor_walk(session, oids, [&](int32_t index, const snmp_value_slot& slot) {
    const char* rest = sensor_key(slot.oid, base);
    const char* second = rest ? std::strchr(rest + 1, '.') : nullptr;
    std::string_view name;
    if (!second || std::strcmp(second, ".1.0") != 0 || !sensor_text(slot.value, name)) return other(index, slot);
    const std::string group_part(rest, size_t(second - rest));
    // The reading is found by its own OID, so a group that lacks one cannot lend another's.
    const snmp_value_slot* reading =
        snmp_request_slot(request, named_table_find(&request->oids, (base + group_part + value_suffix).c_str()));
    std::string_view text;
    if (!sensor_answered(reading) || !sensor_text(reading->value, text)) return true;
    const double value = sensor_decimal(text);
    if (value <= -999.0) return true;
    const char* stored = sensor_pool_text(request, group_part.substr(0, 31));
    return stored && group(stored, name, value);
  });
}

int32_t sensor_probe_open(const mon_snmp_settings& s, int32_t maxtest, mon_snmp_session& session) {
  if (s.addr.empty()) return MON_MISSING_SETTING;
  return mon_snmp_open(s, maxtest, mon_resend::probe, session);
}

namespace {

// The shared socket of a lister: opened on a version that always applies, so a refused version
// stays the failure of each candidate's own request.
int32_t open_shared_socket(const mon_snmp_settings& s, int32_t budget, mon_snmp_session& session) {
  mon_snmp_settings plain = s;
  plain.version = "1";
  plain.v3_credential = 0;
  return mon_snmp_open(plain, budget, mon_resend::lister, session);
}

}  // namespace

bool sensor_find_tactic(const sensor_lister_spec& spec, const char* name, size_t& index) {
  for (size_t i = 0; name && i < spec.tactics.size(); ++i)
    if (::strcasecmp(name, spec.tactics[i].name) == 0) {
      index = i;
      return true;
    }
  return false;
}

void sensor_enum_candidates(const mon_snmp_settings& s, int32_t budget, xml_obj* list, const sensor_lister_spec& spec,
                            const sensor_list_step& step) {
  mon_snmp_session session;
  int32_t session_rc = 0;
  if (!spec.socket_per_candidate) {
    session_rc = s.addr.empty() ? MON_MISSING_SETTING : open_shared_socket(s, budget, session);
    if (session_rc != 0 && !spec.fail_without_session) return;
  }
  xml_iter it{list};
  const char* name = nullptr;
  xml_obj* candidate = nullptr;
  xml_value* value = nullptr;
  while (xml_iter_next(it, &name, &candidate, &value)) {
    if (!candidate) continue;
    const char* tactic_name = xml_value_text(candidate, "tactic");
    if (!tactic_name) continue;
    size_t index = 0;
    if (!sensor_find_tactic(spec, tactic_name, index)) {
      mon_candidate_unknown_tactic(candidate);
      mon_candidate_weight(candidate, spec.unknown_weight);
      continue;
    }
    const sensor_tactic* t = &spec.tactics[index];
    if (session_rc != 0) {
      mon_candidate_error(candidate, session_rc);
      mon_candidate_weight(candidate, t->failed_weight);
      continue;
    }
    int32_t rc = mon_snmp_new_request(s, session);
    if (rc != 0) {
      mon_candidate_error(candidate, rc);
      mon_candidate_weight(candidate, spec.version_weight < 0 ? t->failed_weight : spec.version_weight);
      continue;
    }
    if (spec.socket_per_candidate) {
      rc = s.addr.empty() ? MON_MISSING_SETTING : mon_snmp_open(s, budget, mon_resend::lister, session);
      if (rc != 0) {
        mon_candidate_error(candidate, rc);
        mon_candidate_weight(candidate, t->failed_weight);
        session = {};
        continue;
      }
    }
    rc = step(index, session, candidate);
    if (rc != 0) mon_candidate_error(candidate, rc);
    mon_candidate_weight(candidate, rc != 0 ? t->failed_weight : t->ok_weight);
    if (spec.socket_per_candidate) session = {};
  }
  mon_sort_candidates(list);
}
