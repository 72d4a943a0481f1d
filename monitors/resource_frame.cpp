#include "monitors/resource_frame.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "base/strutil.h"
#include "clients/snmp_query.h"
#include "config/result_text.h"
#include "config/snmpv3_cred.h"
#include "config/state_file.h"
#include "monitors/probe_support.h"

mon_snmp_settings mon_read_snmp_settings(const xml_obj* settings) {
  mon_snmp_settings s;
  if (const char* t = mon_param_text(settings, "nv/addr")) s.addr = t;
  if (const char* t = mon_param_text(settings, "nv/port")) s.port = uint16_t(mon_read_decimal32(t));
  if (const char* t = mon_param_text(settings, "nv/snmpver")) s.version = t;
  if (const char* t = mon_param_text(settings, "nv/community")) s.community = t;
  s.v3_credential = mon_param_int64(settings, "nv/snmpv3cred/monitoring");
  return s;
}

int32_t snmp_status_to_result(int status) {
  switch (status) {
    case 0: return 0;
    case 1: return MON_TOO_MUCH_DATA;
    case 3: return MON_TIMED_OUT;
    case 4: return MON_NO_RESPONSE;
    case 5: return MON_EMPTY_LIST;
    case 8: return MON_BAD_PROTOCOL;
    case 10: return MON_NO_ADDRESS;
    case 12: return 343;
    case 13: return 344;
    case 14: return 342;
    default: return MON_INCOMPREHENSIBLE;
  }
}

int32_t cred_status_to_result(int status) {
  switch (status) {
    case 0:
    case 2: return 0;
    case 1:
    case 6: return 148;
    case 7: return 149;
    case 8: return 150;
    case 9: return 146;
    case 10: return 144;
    default: return 145;
  }
}

double mon_tv_to_double(const typed_value& v) {
  switch (v.type) {
    case tv_int64: return double(v.v.i64);
    case tv_uint32: return double(v.v.u32);
    case tv_int32: return double(v.v.i32);
    case tv_uint16: return double(v.v.u16);
    case tv_int16: return double(v.v.i16);
    case tv_uint8: return double(v.v.u8);
    case tv_int8: return double(v.v.i8);
    case tv_double: return v.v.d;
    default: return 0.0;
  }
}

namespace {

uint32_t version_field(const std::string& text) {
  if (text == "2") return 1;
  if (text == "3") return 2;
  return 0;
}

}  // namespace

int32_t mon_snmp_new_request(const mon_snmp_settings& s, mon_snmp_session& session) {
  session.request = snmp_request_new();
  session.request->version = version_field(s.version);
  session.request->community = s.community;
  const int applied = snmp_request_apply_version(session.request.get(), s.version.c_str(), s.v3_credential);
  // An unknown version text answers 0: a failure without a result code of its own.
  return applied == 1 ? 0 : applied == 0 ? MON_VERSION_REFUSED : applied;
}

int32_t mon_snmp_open(const mon_snmp_settings& s, int32_t budget, mon_resend waits, mon_snmp_session& out) {
  const int32_t rc = mon_snmp_new_request(s, out);
  if (rc != 0) return rc;
  uint32_t schedule[11];
  mon_udp_resend_schedule(schedule);
  if (waits == mon_resend::lister)
    for (int i = 4; i < 11; ++i) schedule[i] = 0;
  wsUdpServerFactory factory(s.port, s.addr.c_str(), schedule);
  bool resolved = false;
  out.socket = factory.Create(mon_deadline(budget), &resolved);
  if (!out.socket) return resolved ? MON_CONNECT_FAILED : MON_NO_ADDRESS;
  return 0;
}

int32_t mon_snmp_get_numbers(mon_snmp_session& session, const std::vector<std::string>& oids,
                             std::vector<double>& values, int32_t missing) {
  values.clear();
  snmp_request* r = session.request.get();
  named_table_reset(&r->oids);
  std::vector<int32_t> index;
  for (const std::string& oid : oids) {
    const int32_t i = snmp_request_add_oid(r, oid.c_str());
    if (i < 0) return MON_MISSING_SETTING;  // a handle that cannot form an OID
    index.push_back(i);
  }
  const int32_t rc = snmp_status_to_result(snmp_query(session.socket.get(), r));
  if (rc != 0) return rc;
  for (int32_t i : index) {
    const snmp_value_slot* slot = snmp_request_slot(r, i);
    if (!slot || !slot->oid || !mon_tv_is_number(slot->value)) return missing;
    values.push_back(mon_tv_to_double(slot->value));
  }
  return 0;
}

// ---- Keyed rows ------------------------------------------------------------------------------------

bool kx_mon_resource_enum_compare::equals(const void* stored_key, const void* key) const {
  if (stored_key == key) return true;
  if (!stored_key || !key) return false;
  return ::strcasecmp(static_cast<const char*>(stored_key), static_cast<const char*>(key)) == 0;
}

void kx_mon_resource_enum_discard::discard_value(void* value) { delete static_cast<mon_resource_row*>(value); }

namespace {
const HashcodeProvider32crc k_crc;
}

mon_row_table::mon_row_table() : table_(&k_crc, &compare_, &discard_) {
  // The first capacity of the size list above 82, else above 64.
  if (!table_.Resize(82)) table_.Resize(64);
}

mon_row_table::~mon_row_table() { table_.Destroy(); }

mon_resource_row* mon_row_table::find(const char* key) {
  HashtableEntry* e = table_.Find(key, -1);
  return e ? static_cast<mon_resource_row*>(e->value) : nullptr;
}

mon_resource_row* mon_row_table::row(const char* key) {
  if (mon_resource_row* r = find(key)) return r;
  auto fresh = std::make_unique<mon_resource_row>();
  if (!table_.Insert(fresh.get(), const_cast<char*>(key), -1, true, false)) return nullptr;
  order_.push_back(key);
  return fresh.release();
}

bool mon_row_table::remove(const char* key) {
  HashtableEntry* e = table_.Find(key, -1);
  if (!e) return false;
  const void* stored = e->key;
  if (!table_.Remove(key, -1)) return false;
  std::erase(order_, stored);
  return true;
}

std::vector<std::pair<const char*, mon_resource_row*>> mon_row_table::rows() {
  std::vector<std::pair<const char*, mon_resource_row*>> out;
  for (const char* key : order_)
    if (mon_resource_row* r = find(key)) out.emplace_back(key, r);
  return out;
}

int32_t mon_snmp_walk_rows(mon_snmp_session& session, const std::vector<mon_walk_column>& columns,
                           mon_row_table& table, uint32_t* found) {
  if (found) *found = 0;
  snmp_request* r = session.request.get();
  named_table_reset(&r->oids);
  for (const mon_walk_column& c : columns)
    if (snmp_request_add_oid(r, c.oid) < 0) return MON_INCOMPREHENSIBLE;
  const int32_t rc = snmp_status_to_result(snmp_walk(session.socket.get(), r));
  if (rc != 0) return rc;
  if (snmp_request_count(r) == 0) return MON_EMPTY_LIST;
  uint32_t stored = 0;
  for (int32_t i = 0; i < snmp_request_count(r); ++i) {
    const snmp_value_slot* slot = snmp_request_slot(r, i);
    if (!slot || !slot->oid) break;
    for (size_t c = 0; c < columns.size() && c < size_t(mon_resource_row::columns); ++c) {
      const size_t n = std::strlen(columns[c].oid);
      if (std::strncmp(slot->oid, columns[c].oid, n) != 0 || slot->oid[n] != '.') continue;
      const typed_value& v = slot->value;
      const bool text = v.type == tv_string;
      if (columns[c].text != text || (!text && !mon_tv_is_number(v))) break;
      mon_resource_row* row = table.row(slot->oid + n);  // the key lives in the request's pool
      if (!row) break;
      if (text)
        row->text[c] = std::string_view(v.v.str, v.length);
      else
        row->number[c] = mon_tv_to_double(v);
      row->seen[c] = true;
      ++stored;
      break;
    }
  }
  if (found) *found = stored;
  return 0;
}

// ---- Instance lists ----------------------------------------------------------------------------

void mon_candidate_error(xml_obj* candidate, int32_t code) {
  code = mon_written_code(code);
  xml_set_value(candidate, "errorcode", std::to_string(code).c_str());
  xml_set_value(candidate, "errortext", monitor_result_text(code));
}

bool mon_candidate_failed(const xml_obj* candidate) { return xml_find_value(candidate, "errorcode") != nullptr; }

void mon_candidate_unknown_tactic(xml_obj* candidate) {
  xml_set_value(candidate, "errortext", "Unknown communication type");
  xml_set_value(candidate, "errorcode", "");
}

void mon_candidate_weight(xml_obj* candidate, int weight) {
  xml_set_value(candidate, "weight", std::to_string(weight).c_str());
}

xml_obj* mon_instances_of(xml_obj* candidate) {
  xml_obj* list = xml_find_child(candidate, "instances");
  return list ? list : xml_add_new_child(candidate, "instances");
}

xml_obj* mon_add_instance(xml_obj* instances, const xml_obj* candidate, int n, const std::string& handle,
                          const std::string& desc) {
  xml_obj* u = xml_add_new_child(instances, ("u" + std::to_string(n)).c_str());
  if (!u) return nullptr;
  const char* currval = xml_value_text(candidate, "currval");
  if (currval && ::strcasecmp(currval, handle.c_str()) == 0) xml_set_value(u, "selected", "true");
  xml_set_value(u, "handle", handle.c_str());
  xml_set_value(u, "desc", desc.empty() ? "no description" : desc.c_str());
  return u;
}

void mon_sort_instances(xml_obj* instances) {
  xml_sort_spec spec;
  xml_sort_key_add(&spec, "desc", 0);
  xml_sort_children(&spec, instances, nullptr);
}

void mon_sort_candidates(xml_obj* list) {
  xml_sort_spec spec;
  xml_sort_key_add(&spec, "weight", XML_SORT_INT);
  xml_sort_children(&spec, list, nullptr);
}

int32_t mon_walk_host_storage(mon_snmp_session& session, mon_row_table& table) {
  return mon_snmp_walk_rows(session,
                            {{mon_hr_storage_type, true},
                             {mon_hr_storage_descr, true},
                             {mon_hr_storage_units, false},
                             {mon_hr_storage_size, false},
                             {mon_hr_storage_used, false}},
                            table);
}

bool mon_tactic_is(const char* tactic, const char* name) { return tactic && ::strcasecmp(tactic, name) == 0; }

void mon_each_candidate(xml_obj* list, const std::function<void(xml_obj* candidate, const char* tactic)>& visit) {
  xml_iter it{list};
  const char* name = nullptr;
  xml_obj* candidate = nullptr;
  xml_value* value = nullptr;
  while (xml_iter_next(it, &name, &candidate, &value)) {
    if (!candidate) continue;
    if (const char* tactic = xml_value_text(candidate, "tactic")) visit(candidate, tactic);
  }
}

void mon_list_by_tactic(const xml_obj* settings, int32_t budget, xml_obj* list,
                        std::span<const mon_listing_tactic> tactics, int unknown_weight,
                        void (*listed)(xml_obj* candidate, bool failed)) {
  mon_each_candidate(list, [&](xml_obj* candidate, const char* tactic) {
    const mon_listing_tactic* t = nullptr;
    for (const mon_listing_tactic& k : tactics)
      if (mon_tactic_is(tactic, k.name)) t = &k;
    if (!t) {
      mon_candidate_unknown_tactic(candidate);
      mon_candidate_weight(candidate, unknown_weight);
      return;
    }
    t->list(settings, budget, candidate);
    const bool failed = mon_candidate_failed(candidate);
    if (listed) listed(candidate, failed);
    mon_candidate_weight(candidate, failed ? t->weight + 10 : t->weight);
  });
  mon_sort_candidates(list);
}

std::string mon_format2(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

std::string mon_format0(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.0f", v);
  return b;
}

void mon_list_instances_entry(const xml_obj* settings, int32_t budget, xml_ptr& out, const char* default_tactic,
                              mon_lister lister) {
  out.reset(xml_new());
  xml_obj* set = xml_add_new_child(out.get(), "set");
  xml_obj* u0 = xml_add_new_child(set, "u0");
  const char* tactic = mon_param_text(settings, "nv/tactic");
  xml_set_value(u0, "tactic", tactic ? tactic : default_tactic);
  if (const char* handle = mon_param_text(settings, "nv/instance/handle")) xml_set_value(u0, "currval", handle);
  lister(settings, budget, set);
}

// ---- State files -------------------------------------------------------------------------------

bool mon_state_file::read(std::string& text) const { return valid() && state_file_read_all(id_, text); }

bool mon_state_file::write(std::string_view text) const { return valid() && state_file_write(id_, text); }

mon_state_file mon_open_state_file(const xml_obj* settings) {
  return mon_open_state_file_by_id(xml_get_int64(settings, "id", 0));
}

mon_state_file mon_open_state_file_by_id(int64_t id) { return mon_state_file(id); }
