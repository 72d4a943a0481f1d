#include "monitors/temperature_monitor.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/qpc_stopwatch.h"
#include "config/singletons.h"
#include "config/config_lock.h"
#include "config/sitesettings_obj.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/sensor_snmp.h"

namespace {

enum source_id : size_t {
  apc_smartslot, apc_internal, trip_battery, trip_sensor, sensatronics, dell, hp, powerware, netbotz, ibm, ups, cisco
};

struct temp_source {
  const char* name_column;  // description (text; HP: a location code); Tripp Lite: the name OID
  const char* value_column;
  const char* unit_column;  // APC environmental probes: 1 Celsius, 2 Fahrenheit
  const char* walk;         // walked instead of the two columns (UPS-MIB)
  const char* key_prefix;   // "smartslot," / "internal,"
  const char* fixed_key;    // Tripp Lite: got, not walked, one row
  double scale;
  bool text_value;
};

constexpr const char* k_sens_base = sensor_sensatronics_base;
constexpr const char* k_sens_unit = "1.3.6.1.4.1.16174.1.1.3.2.3.1";

constexpr temp_source k_sources[] = {
    {"1.3.6.1.4.1.318.1.1.10.2.3.2.1.2", "1.3.6.1.4.1.318.1.1.10.2.3.2.1.4", "1.3.6.1.4.1.318.1.1.10.2.3.2.1.5",
     nullptr, "smartslot,", nullptr, 1, false},
    {"1.3.6.1.4.1.318.1.1.1.1.1.2", "1.3.6.1.4.1.318.1.1.1.2.2.2", nullptr, nullptr, "internal,", nullptr, 1, false},
    {"1.3.6.1.4.1.850.10.2.2.1.9.1", "1.3.6.1.4.1.850.10.2.3.1.1.6.1.42", nullptr, nullptr, nullptr, "BattTemp", 1,
     true},
    {sensor_tripplite_sensor_name, "1.3.6.1.4.1.850.10.2.3.1.1.6.2.4", nullptr, nullptr, nullptr, "SensTemp", 1, true},
    {nullptr, k_sens_base, k_sens_unit, nullptr, nullptr, nullptr, 1, true},
    {"1.3.6.1.4.1.674.10892.1.700.20.1.8", "1.3.6.1.4.1.674.10892.1.700.20.1.6", nullptr, nullptr, nullptr, nullptr, 10,
     false},
    {"1.3.6.1.4.1.232.6.2.6.8.1.3", "1.3.6.1.4.1.232.6.2.6.8.1.4", nullptr, nullptr, nullptr, nullptr, 1, false},
    {"1.3.6.1.4.1.534.1.1.2", "1.3.6.1.4.1.534.1.6.1", nullptr, nullptr, nullptr, nullptr, 1, false},
    {"1.3.6.1.4.1.5528.100.4.1.1.1.1", "1.3.6.1.4.1.5528.100.4.1.1.1.2", nullptr, nullptr, nullptr, nullptr, 10, false},
    {"1.3.6.1.4.1.2.6.159.1.1.80.1.1.1", "1.3.6.1.4.1.2.6.159.1.1.80.1.1.2", nullptr, nullptr, nullptr, nullptr, 1, false},
    {"1.3.6.1.2.1.33.1.1.2", "1.3.6.1.2.1.33.1.2.7", nullptr, "1.3.6.1.2.1.33.1", nullptr, nullptr, 1, false},
    {"1.3.6.1.4.1.9.9.13.1.3.1.2", "1.3.6.1.4.1.9.9.13.1.3.1.3", nullptr, nullptr, nullptr, nullptr, 1, false},
};

enum tactic_id : size_t { t_apc, t_sensatronics, t_dell, t_hp, t_powerware, t_netbotz, t_ibm, t_tripplite, t_ups, t_cisco };
// The sources of a tactic, in the order the lister runs them (the second one of APC and Tripp Lite
// decides when the table stays empty).
constexpr source_id k_tactic_sources[][2] = {
    {apc_smartslot, apc_internal}, {sensatronics, sensatronics}, {dell, dell}, {hp, hp},
    {powerware, powerware},        {netbotz, netbotz},           {ibm, ibm},   {trip_battery, trip_sensor},
    {ups, ups},                    {cisco, cisco}};

const sensor_lister_spec& temperature_spec() {
  static const sensor_lister_spec spec{{{"snmp_apc", 0, 10},
                                        {"snmp_sensatronics", 1, 11},
                                        {"snmp_dell", 2, 12},
                                        {"snmp_hp", 3, 13},
                                        {"snmp_powerware", 4, 14},
                                        {"snmp_netbotz", 5, 15},
                                        {"snmp_ibm", 6, 16},
                                        {"snmp_tripplite", 7, 17},
                                        {"snmp_ups", 8, 18},
                                        {"snmp_cisco", 9, 19}},
                                       20,
                                       21,
                                       true,
                                       false};
  return spec;
}

int unit_of_letter(std::string_view letter) { return letter == "C" ? 1 : letter == "F" ? 2 : 0; }

// ---- Probe -------------------------------------------------------------------------------------

// The reader of one sensor: value and unit (0 none, 1 Celsius, 2 Fahrenheit), or the code.
int32_t read_sensor(source_id id, const std::string& index, mon_snmp_session& session, double& value, int& unit) {
  value = 0;
  unit = 0;
  const temp_source& src = k_sources[id];
  std::vector<std::string> oids;
  if (id == sensatronics)
    oids = {k_sens_base + index + ".3.0", std::string(k_sens_unit) + ".0"};
  else if (src.fixed_key)
    oids = {src.value_column};
  else
    oids = {src.value_column + index};
  if (id == apc_smartslot) oids.push_back(src.unit_column + index);
  std::vector<const snmp_value_slot*> slots;
  const int32_t rc = sensor_get(session, oids, MON_EMPTY_LIST, slots);
  if (rc != 0) return rc;
  for (const snmp_value_slot* slot : slots)
    if (!sensor_answered(slot)) return MON_INCOMPREHENSIBLE;
  std::string_view text;
  if (src.text_value) {
    if (!sensor_text(slots[0]->value, text)) return MON_INCOMPREHENSIBLE;
    value = sensor_decimal(text);
  } else {
    value = mon_tv_to_double(slots[0]->value) / src.scale;
  }
  if (id == apc_smartslot) {
    unit = int(sensor_value_to_uint(slots[1]->value));
  } else if (id == sensatronics) {
    if (!sensor_text(slots[1]->value, text)) return MON_INCOMPREHENSIBLE;
    unit = unit_of_letter(text);
  } else {
    unit = 1;
  }
  return 0;
}

// The source and index a tactic's handle names; false when the handle fits no source.
bool source_of(size_t tactic, const std::string& handle, source_id& id, std::string& index) {
  index = handle;
  if (tactic == t_apc) {
    const size_t comma = handle.find(',');
    std::string part = handle.substr(0, comma);
    if (part.size() > 31) part.resize(31);
    index = comma == std::string::npos ? "" : handle.substr(comma + 1);
    if (comma == std::string::npos) return false;
    if (part == "smartslot") id = apc_smartslot;
    else if (part == "internal") id = apc_internal;
    else return false;
    return true;
  }
  if (tactic == t_tripplite) {
    if (handle == "BattTemp") id = trip_battery;
    else if (handle == "SensTemp") id = trip_sensor;
    else return false;
    return true;
  }
  id = k_tactic_sources[tactic][0];
  return true;
}

// ---- Lister ------------------------------------------------------------------------------------

// Row columns: number[0] unit, number[1] value, text[2] description.
int32_t list_columns(source_id id, mon_snmp_session& session, mon_row_table& table) {
  const temp_source& src = k_sources[id];
  snmp_request* request = session.request.get();
  auto row_of = [&](const char* index) -> mon_resource_row* {
    const char* key = src.key_prefix ? sensor_pool_text(request, src.key_prefix + std::string(index)) : index;
    return key ? table.row(key) : nullptr;
  };
  std::vector<const char*> oids;
  if (src.walk) oids = {src.walk};
  else oids = {src.name_column, src.value_column};
  if (src.unit_column) oids.push_back(src.unit_column);
  int32_t failure = 0;
  const int32_t rc = sensor_walk(session, oids, [&](int32_t, const snmp_value_slot& slot) {
    const typed_value& v = slot.value;
    std::string_view text;
    if (const char* index = sensor_key(slot.oid, src.name_column)) {
      if (id == hp) {
        const uint32_t code = sensor_value_to_uint(v);
        if (code > 13) {
          failure = MON_INCOMPREHENSIBLE;
          return false;
        }
        mon_resource_row* row = row_of(index);
        if (!row) return false;
        row->text[2] = code == 0 ? "" : sensor_hp_location(code);
      } else if (sensor_text(v, text)) {
        mon_resource_row* row = row_of(index);
        if (!row) return false;
        row->text[2] = text;
      }
    } else if (const char* index = sensor_key(slot.oid, src.value_column)) {
      if (!mon_tv_is_number(v)) return true;
      mon_resource_row* row = row_of(index);
      if (!row) return false;
      row->number[1] = mon_tv_to_double(v) / src.scale;
      if (!src.unit_column) row->number[0] = 1;
      row->seen[1] = true;
    } else if (const char* index = src.unit_column ? sensor_key(slot.oid, src.unit_column) : nullptr) {
      mon_resource_row* row = row_of(index);
      if (!row) return false;
      row->number[0] = sensor_value_to_uint(v);
    }
    return true;
  });
  return rc != 0 ? rc : failure;
}

// Tripp Lite: name and value got, both text; one row under the fixed key.
int32_t list_fixed(source_id id, mon_snmp_session& session, mon_row_table& table) {
  const temp_source& src = k_sources[id];
  std::string_view name, value;
  const int32_t rc = sensor_get_text_pair(session, src.name_column, src.value_column, name, value);
  if (rc != 0 || (name.empty() && value.empty())) return rc;
  mon_resource_row* row = table.row(src.fixed_key);
  if (!row) return MON_INCOMPREHENSIBLE;
  row->text[2] = name;
  if (!value.empty()) {
    row->number[1] = sensor_decimal(value);
    row->number[0] = 1;
  }
  return 0;
}

// Sensatronics: the unit letter, then per sensor group its name and its reading (".3.0").
int32_t list_sensatronics(mon_snmp_session& session, mon_row_table& table) {
  int unit = 0;
  return sensor_sensatronics_groups(
      session, {k_sens_unit, k_sens_base}, k_sens_base, ".3.0",
      [&](int32_t, const snmp_value_slot& slot) {
        std::string_view letter;
        if (sensor_key(slot.oid, k_sens_unit) && sensor_text(slot.value, letter)) unit = unit_of_letter(letter);
        return true;
      },
      [&](const char* key, std::string_view name, double reading) {
        mon_resource_row* row = table.row(key);
        if (!row) return false;
        row->text[2] = name;
        row->number[1] = reading;
        row->number[0] = unit;
        return true;
      });
}

int32_t list_source(source_id id, mon_snmp_session& session, mon_row_table& table) {
  if (id == sensatronics) return list_sensatronics(session, table);
  if (k_sources[id].fixed_key) return list_fixed(id, session, table);
  return list_columns(id, session, table);
}

// The display unit: "C", "F", or none when the limit unit is another text.
const char* display_unit(const char* metric, bool prefer_celsius) {
  if (!metric) return prefer_celsius ? "C" : "F";
  if (::strcasecmp(metric, "C") == 0) return "C";
  if (::strcasecmp(metric, "F") == 0) return "F";
  return nullptr;
}

void write_instances(mon_row_table& table, const char* unit_text, xml_obj* candidate) {
  xml_obj* instances = mon_instances_of(candidate);
  int n = 0;
  for (auto& [key, row] : table.rows()) {
    xml_obj* u = mon_add_instance(instances, candidate, ++n, key, std::string(row->text[2]));
    if (!unit_text) continue;
    xml_set_value(u, "frmt", unit_text);
    const int unit = int(row->number[0]);
    if (unit != 1 && unit != 2) continue;  // a sensor in no known unit shows no temperature
    double shown = row->number[1];
    if (unit == 1 && unit_text[0] == 'F') shown = mon_celsius_to_fahrenheit(shown);
    if (unit == 2 && unit_text[0] == 'C') shown = mon_fahrenheit_to_celsius(shown);
    xml_set_value(u, "temp", mon_format0(shown).c_str());
  }
  mon_sort_instances(instances);
}

bool site_prefers_celsius() {
  config_store_hold hold("temperature unit", false);
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  sz_ptr metric;
  return site && site->get_property("units/temp/metric", metric) && metric && std::strcmp(metric.get(), "C") == 0;
}

}  // namespace

xml_ptr mon_temperature_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  qpc_stopwatch watch;
  result.clear();
  const xml_obj* s = settings.get();
  const mon_snmp_settings snmp = mon_read_snmp_settings(s);
  const char* handle = mon_param_text(s, "nv/instance/handle");
  const char* metric = mon_param_text(s, "nv/thold/metric");
  const char* maximum = mon_param_text(s, "nv/thold/avgmax");
  const char* minimum = mon_param_text(s, "nv/thold/avgmin");
  if (snmp.addr.empty() || !handle || !metric || !maximum || !minimum) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  mon_snmp_session session;
  int32_t rc = sensor_probe_open(snmp, maxtest, session);
  size_t tactic = 0;
  source_id id = dell;
  std::string index;
  if (rc == 0 && (!sensor_find_tactic(temperature_spec(), mon_param_text(s, "nv/tactic"), tactic) ||
                  !source_of(tactic, handle, id, index)))
    rc = MON_MISSING_SETTING;
  double value = 0;
  int unit = 0;
  if (rc == 0) rc = read_sensor(id, index, session, value, unit);
  if (rc != 0) {
    mon_result_fail(result, mon_written_code(rc));
    return nullptr;
  }
  const uint64_t elapsed = watch.elapsed_ms();
  const bool in_celsius = ::strcasecmp(metric, "C") == 0;
  // A limit in no known unit, or a reading in none: nothing can be compared.
  int32_t refused = 0;
  if (!in_celsius && ::strcasecmp(metric, "F") != 0) refused = MON_MISSING_SETTING;
  else if (unit != 1 && unit != 2) refused = MON_INCOMPREHENSIBLE;
  if (refused != 0) {
    mon_result_fail(result, refused);
    result.append(MON_METRIC_ELAPSED, double(elapsed));
    return nullptr;
  }
  const double celsius = unit == 1 ? value : mon_fahrenheit_to_celsius(value);
  const double fahrenheit = unit == 2 ? value : mon_celsius_to_fahrenheit(value);
  const double t = in_celsius ? celsius : fahrenheit;
  const double high = sensor_decimal(maximum), low = sensor_decimal(minimum);
  if (t > high || t < low) {
    mon_result_fail(result, t > high ? MON_TEMPERATURE_HIGH : MON_TEMPERATURE_LOW);
    result.append(MON_METRIC_ELAPSED, double(elapsed));
  } else {
    mon_result_pass(result, elapsed);
  }
  result.append(MON_METRIC_CELSIUS, celsius);
  result.append(MON_METRIC_FAHRENHEIT, fahrenheit);
  return nullptr;
}

void mon_temperature_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list) {
  const char* unit_text = display_unit(mon_param_text(settings, "nv/thold/metric"), site_prefers_celsius());
  sensor_enum_candidates(mon_read_snmp_settings(settings), budget, list, temperature_spec(),
                         [unit_text](size_t tactic, mon_snmp_session& session, xml_obj* candidate) {
                           mon_row_table table;
                           const source_id first = k_tactic_sources[tactic][0], second = k_tactic_sources[tactic][1];
                           int32_t rc = list_source(first, session, table);
                           if (second != first) {
                             rc = list_source(second, session, table);
                             if (table.size() > 0) rc = 0;
                           }
                           if (rc == 0) write_instances(table, unit_text, candidate);
                           return rc;
                         });
}

void mon_temperature_test_instance(const xml_obj* settings, int32_t budget, xml_ptr& out) {
  mon_list_instances_entry(settings, budget, out, "snmp_apc", mon_temperature_enum_instances);
}
