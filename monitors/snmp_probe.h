// The SNMP probes: "snmp" (type 29) checks that an agent answers a get of sysUpTime.0; "snmp: user
// experience" (type 24) reads one object, by numeric OID or MIB name, and judges it with the
// condition list of its edit page, as text ("nv/compmode" "text") or as a number, optionally as
// the change since the previous run ("nv/usedelta"). Both speak v1, v2c and, through the SNMP
// control library, v3 with the stored credential of "nv/snmpv3cred/monitoring".
//
// In delta mode the previous value travels only in the result buffer: entry 12 of one run is the
// base of the next, entry 58 the previous start time the core put there. A run that fails before
// reading a value writes no entry 12, so the next run starts a new baseline.
//
// The condition is compiled by comp_snmp, whose `$` variables name OIDs of the run's request, and
// run by exec_snmp, which loads the value slot of that OID. Probes are stateless and thread-safe.
#pragma once

#include "base/bp_comp.h"
#include "base/bp_exec.h"
#include "clients/snmp_request.h"
#include "config/monitor_result.h"

// Result codes of the SNMP probes (texts in the service's result table).
enum mon_snmp_code : int32_t {
  MON_SNMP_INCOMPREHENSIBLE = 109,
  MON_SNMP_NO_RESPONSE = 138,
  MON_SNMP_OID_UNRESOLVED = 141,
  MON_SNMP_INCOMPATIBLE = 160,
  MON_SNMP_NOT_FOUND = 183,
  MON_SNMP_V3_NO_CREDENTIAL = 341,
  MON_SNMP_V3_AUTH = 342,
  MON_SNMP_V3_CREATE = 343,
  MON_SNMP_V3_NO_OIDS = 344,
};

// Metric ids of type 24 beyond 0, 1 and 2.
enum mon_snmp_metric : int32_t {
  MON_METRIC_SNMP_VALUE = 12,
  MON_METRIC_SNMP_DELTA = 13,
  MON_METRIC_PREVIOUS_START = 58,
};

// `$` followed by exactly an OID text of the request's table becomes a reference to that entry.
class comp_snmp : public bp_comp_generic {
 public:
  explicit comp_snmp(const snmp_request* request) : request_(request) {}
  bool resolve_variable(const char* text, uint32_t length, typed_value* out) override;

 private:
  const snmp_request* request_;
};

// Loads the value slot a reference names; fails for an index outside the table or an empty slot.
class exec_snmp : public bp_exec_generic {
 public:
  explicit exec_snmp(snmp_request* request) : request_(request) {}
  bool load_variable(const typed_value* reference, typed_value* out) override;

 private:
  snmp_request* request_;
};

// The code a probe reports for an snmp_query result; type 24 maps noSuchName (5) to 183.
int32_t mon_snmp_query_code(int query_result, bool user_experience);

xml_ptr mon_snmp_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_snmpux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
