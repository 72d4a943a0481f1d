/*
 * Reads relative humidity over SNMP from four families of devices, each handled by its own tactic.
 * The probe resolves the configured tactic, builds one OID from the sensor's handle, reads it, and
 * compares the value with the configured minimum and maximum. Enumeration walks each tactic's name
 * and value data into a row table and lists the rows as instances, whose keys serve as handles for
 * later probes. Both paths switch on tactic_id, so a new device family needs a case in each as
 * well as an entry in humidity_spec.
 */
#include "monitors/humidity_monitor.h"

#include <string>

#include "base/qpc_stopwatch.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/sensor_snmp.h"

namespace {

// The order must match the entries of humidity_spec, because the tactic found there is compared
// with these values.
enum tactic_id : size_t { t_apc, t_sensatronics, t_netbotz, t_tripplite };

constexpr const char* k_apc_name = "1.3.6.1.4.1.318.1.1.10.2.3.2.1.2";
constexpr const char* k_apc_value = "1.3.6.1.4.1.318.1.1.10.2.3.2.1.6";
constexpr const char* k_netbotz_name = "1.3.6.1.4.1.5528.100.4.1.2.1.1";
constexpr const char* k_netbotz_value = "1.3.6.1.4.1.5528.100.4.1.2.1.2";
constexpr const char* k_sens_base = sensor_sensatronics_base;
constexpr const char* k_trip_name = sensor_tripplite_sensor_name;
constexpr const char* k_trip_value = "1.3.6.1.4.1.850.10.2.3.1.1.6.2.8";
constexpr const char* k_trip_key = "SensHumd";
// The longest handle each OID takes.
constexpr size_t k_handle_limit = 32;
// Four less than the general limit: the ".6.0" put behind such a handle brings the longest tail
// back to 32 characters.
constexpr size_t k_sens_handle_limit = 28;

const sensor_lister_spec& humidity_spec() {
  static const sensor_lister_spec spec{
      {{"snmp_apc", 0, 10}, {"snmp_sensatronics", 1, 11}, {"snmp_netbotz", 2, 12}, {"snmp_tripplite", 3, 13}},
      14,
      15,
      false,
      false};
  return spec;
}

// One GET of the sensor's value; the slot, or the code (118 for an OID the handle cannot form).
int32_t get_value(mon_snmp_session& session, const std::string& oid, const snmp_value_slot*& slot) {
  // One OID is requested, so on success slots[0] is its answer; on failure slot is null and must
  // not be read.
  std::vector<const snmp_value_slot*> slots;
  const int32_t rc = sensor_get(session, {oid}, MON_EMPTY_LIST, slots);
  slot = rc == 0 ? slots[0] : nullptr;
  return rc;
}

// Tests only which characters occur, not their arrangement: "45.2" is accepted, "N/A" and an empty
// text are not.
bool decimal_characters(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789-.") == std::string_view::npos;
}

int32_t read_humidity(size_t tactic, const std::string& handle, mon_snmp_session& session, double& humidity) {
  humidity = 0.0;
  const size_t limit = tactic == t_sensatronics ? k_sens_handle_limit : k_handle_limit;
  // The single-sensor tactic is exempt because its handle never enters the OID.
  if (tactic != t_tripplite && handle.size() > limit) return MON_EMPTY_LIST;
  std::string oid;
  switch (tactic) {
    // No separator is inserted, so the handle must bring its own leading dot: ".1.1" makes the OID
    // end in "2.1.6.1.1".
    case t_apc: oid = k_apc_value + handle; break;
    case t_netbotz: oid = k_netbotz_value + handle; break;
    case t_sensatronics: oid = k_sens_base + handle + ".6.0"; break;
    default: oid = k_trip_value; break;  // one sensor: the handle is not used
  }
  const snmp_value_slot* slot = nullptr;
  const int32_t rc = get_value(session, oid, slot);
  if (rc != 0) return rc;
  // A value the device did not supply means an unknown sensor for the netbotz tactic, but an
  // unusable answer for the others.
  if (!sensor_answered(slot)) return tactic == t_netbotz ? int32_t(MON_EMPTY_LIST) : int32_t(MON_INCOMPREHENSIBLE);
  std::string_view text;
  switch (tactic) {
    case t_apc: humidity = mon_tv_to_double(slot->value); break;
    case t_netbotz: humidity = mon_humidity_netbotz_percent(sensor_value_to_uint(slot->value)); break;
    case t_sensatronics:
      if (!sensor_text(slot->value, text) || !decimal_characters(text)) return MON_INCOMPREHENSIBLE;
      humidity = sensor_decimal(text);
      break;
    default:
      if (!sensor_text(slot->value, text)) return MON_INCOMPREHENSIBLE;
      humidity = sensor_decimal(text);
  }
  return 0;
}

// Row columns: number[1] humidity, text[2] description.
int32_t walk_columns(const char* name_column, const char* value_column, double divisor, mon_snmp_session& session,
                     mon_row_table& table) {
  // Name and value of a sensor meet in one row because both columns yield the same key, the part
  // of the OID behind the column. They may therefore arrive in any order. divisor scales the raw
  // number: with 10.0 a reading of 457 is stored as 45.7.
  return sensor_walk(session, {name_column, value_column}, [&](int32_t, const snmp_value_slot& slot) {
    std::string_view text;
    if (const char* key = sensor_key(slot.oid, name_column)) {
      // An unreadable name is skipped without ending the walk, so the sensor can still be listed
      // with its value.
      if (!sensor_text(slot.value, text)) return true;
      mon_resource_row* row = table.row(key);
      if (!row) return false;
      row->text[2] = text;
    } else if (const char* key = sensor_key(slot.oid, value_column)) {
      mon_resource_row* row = table.row(key);
      if (!row) return false;
      row->number[1] = mon_tv_to_double(slot.value) / divisor;
    }
    return true;
  });
}

int32_t walk_sensatronics(mon_snmp_session& session, mon_row_table& table) {
  return sensor_sensatronics_groups(
      session, {k_sens_base}, k_sens_base, ".6.0", [](int32_t, const snmp_value_slot&) { return true; },
      [&](const char* key, std::string_view name, double reading) {
        mon_resource_row* row = table.row(key);
        if (!row) return false;
        row->text[2] = name;
        row->number[1] = reading;
        return true;
      });
}

int32_t walk_tripplite(mon_snmp_session& session, mon_row_table& table) {
  std::string_view name, value;
  const int32_t rc = sensor_get_text_pair(session, k_trip_name, k_trip_value, name, value);
  // A device that returns two empty texts has no sensor: the result is 0 with no row, which is not
  // an error.
  if (rc != 0 || (name.empty() && value.empty())) return rc;
  // The fixed key becomes the handle of the only sensor; read_humidity ignores it when reading the
  // value.
  mon_resource_row* row = table.row(k_trip_key);
  if (!row) return MON_INCOMPREHENSIBLE;
  row->text[2] = name;
  if (!value.empty()) row->number[1] = sensor_decimal(value);
  return 0;
}

void list_rows(mon_row_table& table, xml_obj* candidate) {
  xml_obj* instances = mon_instances_of(candidate);
  int n = 0;
  for (auto& [key, row] : table.rows()) {
    xml_obj* u = mon_add_instance(instances, candidate, ++n, key, std::string(row->text[2]));
    xml_set_value(u, "humd", mon_format0(row->number[1]).c_str());
  }
  // Sorting waits until all rows are added, so the numbers handed out above follow the table's
  // order, not the sorted one.
  mon_sort_instances(instances);
}

}  // namespace

// Integer division drops the tenths: 457 gives 45.0, so a probe with a maximum of 45 still passes
// at that reading.
double mon_humidity_netbotz_percent(uint32_t tenths) { return double(tenths / 10); }

xml_ptr mon_humidity_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  qpc_stopwatch watch;
  result.clear();
  const xml_obj* s = settings.get();
  const mon_snmp_settings snmp = mon_read_snmp_settings(s);
  const char* handle = mon_param_text(s, "nv/instance/handle");
  const char* maximum = mon_param_text(s, "nv/thold/avgmax");
  const char* minimum = mon_param_text(s, "nv/thold/avgmin");
  if (snmp.addr.empty() || !handle || !maximum || !minimum) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  mon_snmp_session session;
  int32_t rc = sensor_probe_open(snmp, maxtest, session);
  size_t tactic = 0;
  // An unknown tactic name is reported like a missing setting, and only if the session opened; an
  // earlier error is kept.
  if (rc == 0 && !sensor_find_tactic(humidity_spec(), mon_param_text(s, "nv/tactic"), tactic)) rc = MON_MISSING_SETTING;
  double humidity = 0;
  if (rc == 0) rc = read_humidity(tactic, handle, session, humidity);
  if (rc != 0) {
    mon_result_fail(result, mon_written_code(rc));
    return nullptr;
  }
  const uint64_t elapsed = watch.elapsed_ms();
  const double high = sensor_decimal(maximum), low = sensor_decimal(minimum);
  // A reading outside 0 to 100 is no humidity at all, so it fails before the thresholds are
  // applied and its value is not reported. Exactly 0 and 100 are accepted.
  if (humidity < 0 || humidity > 100) {
    mon_result_fail(result, MON_INCOMPREHENSIBLE);
    result.append(MON_METRIC_ELAPSED, double(elapsed));
    return nullptr;
  }
  // Both limits are inclusive: with a maximum of 60, a reading of 60 passes and 60.5 is too high.
  // If the minimum exceeds the maximum, a value between them counts as too high.
  if (humidity > high || humidity < low) {
    mon_result_fail(result, humidity > high ? MON_HUMIDITY_HIGH : MON_HUMIDITY_LOW);
    result.append(MON_METRIC_ELAPSED, double(elapsed));
  } else {
    mon_result_pass(result, elapsed);
  }
  // Reached by passes and threshold failures alike, so the measured value accompanies both.
  result.append(MON_METRIC_HUMIDITY, humidity);
  return nullptr;
}

void mon_humidity_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list) {
  sensor_enum_candidates(mon_read_snmp_settings(settings), budget, list, humidity_spec(),
                         [](size_t tactic, mon_snmp_session& session, xml_obj* candidate) {
                           // A fresh table for each tactic keeps the sensors of different device
                           // families apart.
                           mon_row_table table;
                           int32_t rc = 0;
                           switch (tactic) {
                             case t_apc: rc = walk_columns(k_apc_name, k_apc_value, 1.0, session, table); break;
                             case t_netbotz:
                               rc = walk_columns(k_netbotz_name, k_netbotz_value, 10.0, session, table);
                               break;
                             case t_sensatronics: rc = walk_sensatronics(session, table); break;
                             default: rc = walk_tripplite(session, table); break;
                           }
                           // Rows are listed only after the whole walk succeeded; one that breaks
                           // off adds no partial list and its code goes back to the caller.
                           if (rc == 0) list_rows(table, candidate);
                           return rc;
                         });
}

void mon_humidity_test_instance(const xml_obj* settings, int32_t budget, xml_ptr& out) {
  mon_list_instances_entry(settings, budget, out, "snmp_apc", mon_humidity_enum_instances);
}
