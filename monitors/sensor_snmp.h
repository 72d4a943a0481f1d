// What the hardware and environment monitors (fan, battery, temperature, humidity, printer) share
// on top of resource_frame.h: the vendor tables' number and text conversions, the HP location
// names, one GET of instance OIDs, a walk visited answer by answer, and the lister loop that runs a
// tactic per candidate and weighs it.
//
// Everything lives for one call; texts and keys point into the session's request pool and stay
// valid while the request lives. Thread-safe as long as each call has its own session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/typed_value.h"
#include "base/xml.h"
#include "clients/snmp_request.h"
#include "monitors/resource_frame.h"

// A vendor table's number: integers 0-2 by their low 32 bits, 3-6 zero-extended, a double
// truncated and raised by one when the fraction exceeds 0.45555 (not 0.5); any other kind 0.
uint32_t sensor_value_to_uint(const typed_value& v);
inline int32_t sensor_value_to_int(const typed_value& v) { return int32_t(sensor_value_to_uint(v)); }
// A byte string with data (OID values too): true with its bytes.
bool sensor_text(const typed_value& v, std::string_view& out);
// The leading decimal number of a text (strtod); 0 when it does not begin with one.
double sensor_decimal(std::string_view text);
// The HP location names of codes 1 to 13 ("other" ... "bridge card"); null for any other code.
const char* sensor_hp_location(uint32_t code);

// Whether a slot carries an answer with a value (an agent's noSuchObject/noSuchInstance does not).
bool sensor_answered(const snmp_value_slot* slot);
// The row key of an answered OID below a column ("<column>." + rest: the rest from its "."), else
// null. The key points into oid.
const char* sensor_key(const char* oid, const char* column);
// A copy of the text in the request's pool (keys built from several parts); null without memory.
const char* sensor_pool_text(snmp_request* request, const std::string& text);

// One GET of the OIDs on the session; the slots in OID order. 0, `refused` when an OID cannot be
// formed (a handle with other characters), or the mapped client status (`status_map`, by default
// snmp_status_to_result).
int32_t sensor_get(mon_snmp_session& session, const std::vector<std::string>& oids, int32_t refused,
                   std::vector<const snmp_value_slot*>& slots, int32_t (*status_map)(int) = nullptr);

// Walks the OIDs side by side and hands every answer to visit in order, stopping at the first slot
// without an OID or when visit answers false. 0, the mapped client status, or 118 when nothing was
// answered.
using sensor_visit = std::function<bool(int32_t index, const snmp_value_slot& slot)>;
int32_t sensor_walk(mon_snmp_session& session, const std::vector<const char*>& oids, const sensor_visit& visit);

// A GET of a name and a value object that both answer text (Tripp Lite's sensors): 0 with the
// texts that answered (empty views otherwise), 118 when neither was answered, or the mapped status.
int32_t sensor_get_text_pair(mon_snmp_session& session, const char* name_oid, const char* value_oid,
                             std::string_view& name, std::string_view& value);

// The Sensatronics sensor groups and the Tripp Lite sensor's name object.
inline constexpr const char* sensor_sensatronics_base = "1.3.6.1.4.1.16174.1.1.3.3";
inline constexpr const char* sensor_tripplite_sensor_name = "1.3.6.1.4.1.850.10.2.2.1.9.2";

// Sensatronics sensor groups below base ("<base>.<g>.1.0" a name, "<base>.<g><value_suffix>" the
// reading as decimal text), walked with the other OIDs. group gets each group's key ("." + g, in
// the request's pool, at most 31 characters), name and reading; a group without a text reading,
// or reading -999 or less (the device's mark of a sensor that is not fitted), is passed over. Any
// answer outside a group's name goes to other. Answers as sensor_walk.
using sensor_group_visit = std::function<bool(const char* key, std::string_view name, double reading)>;
int32_t sensor_sensatronics_groups(mon_snmp_session& session, const std::vector<const char*>& oids, const char* base,
                                   const char* value_suffix, const sensor_visit& other,
                                   const sensor_group_visit& group);

// The SNMP set-up of a probe: 101 without "nv/addr", else mon_snmp_open's answer.
int32_t sensor_probe_open(const mon_snmp_settings& s, int32_t maxtest, mon_snmp_session& session);

// ---- Lister loop --------------------------------------------------------------------------------

struct sensor_tactic {
  const char* name;  // compared ignoring case
  int ok_weight;
  int failed_weight;
};

struct sensor_lister_spec {
  std::vector<sensor_tactic> tactics;
  int unknown_weight;
  int version_weight;           // a refused version or credential; < 0: the tactic's failure weight
  bool fail_without_session;    // no address or socket: 101/103/102 in every candidate (else untouched)
  bool socket_per_candidate;    // each candidate opens its own socket after its version step
};

// The served tactic of that name (ignoring case): true with its index.
bool sensor_find_tactic(const sensor_lister_spec& spec, const char* name, size_t& index);

// The tactic's step on a fresh request: 0 (it wrote "instances") or the failure code.
using sensor_list_step = std::function<int32_t(size_t tactic, mon_snmp_session& session, xml_obj* candidate)>;

// Visits the element children of list that hold "tactic", runs step for a served tactic and
// writes the error and weight, then sorts the candidates by weight (not when the candidates were
// left untouched).
void sensor_enum_candidates(const mon_snmp_settings& s, int32_t budget, xml_obj* list, const sensor_lister_spec& spec,
                            const sensor_list_step& step);
