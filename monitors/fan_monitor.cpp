#include "monitors/fan_monitor.h"

#include <strings.h>

#include <string>

#include "base/qpc_stopwatch.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/sensor_snmp.h"

namespace {

enum fan_vendor : size_t { dell, hp, ibm, cisco };

struct fan_table {
  const char* name_column;
  const char* state_column;
  const char* reading_column;  // Dell only
};

constexpr fan_table k_tables[] = {
    {"1.3.6.1.4.1.674.10892.1.700.12.1.8.1", "1.3.6.1.4.1.674.10892.1.700.12.1.5.1",
     "1.3.6.1.4.1.674.10892.1.700.12.1.4.1"},
    {"1.3.6.1.4.1.232.6.2.6.7.1.3", "1.3.6.1.4.1.232.6.2.6.7.1.6", nullptr},
    {"1.3.6.1.4.1.2.6.159.1.1.80.5.1.1", "1.3.6.1.4.1.2.6.159.1.1.80.5.1.20", nullptr},
    {"1.3.6.1.4.1.9.9.13.1.4.1.2", "1.3.6.1.4.1.9.9.13.1.4.1.3", nullptr},
};

const sensor_lister_spec& fan_spec() {
  static const sensor_lister_spec spec{
      {{"snmp_dell", 0, 10}, {"snmp_hp", 1, 11}, {"snmp_ibm", 2, 12}, {"snmp_cisco", 3, 13}}, 14, 15, false, false};
  return spec;
}

// The probe's read step: the state column at the handle; 0 with good set, or the code.
int32_t read_state(size_t vendor, const std::string& handle, mon_snmp_session& session, bool& good) {
  good = false;
  std::vector<const snmp_value_slot*> slots;
  const int32_t rc = sensor_get(session, {k_tables[vendor].state_column + handle}, MON_EMPTY_LIST, slots);
  if (rc != 0) return rc;
  if (slots.empty() || !sensor_answered(slots[0])) return MON_EMPTY_LIST;
  const typed_value& v = slots[0]->value;
  switch (vendor) {
    case dell: good = mon_tv_is_number(v) && sensor_value_to_uint(v) == 3; break;
    case hp: good = mon_tv_is_number(v) && sensor_value_to_uint(v) == 2; break;
    case cisco: good = mon_tv_to_double(v) == 1.0; break;
    default: {
      std::string_view text;
      if (!sensor_text(v, text)) return MON_EMPTY_LIST;
      good = text == "OK";  // exactly: the listing is more lenient
    }
  }
  return 0;
}

// Row columns: text[0] name, number[1] good-state flag, number[2] reading, number[3] dropped.
int32_t walk_table(size_t vendor, mon_snmp_session& session, mon_row_table& table) {
  const fan_table& t = k_tables[vendor];
  std::vector<const char*> oids = {t.name_column, t.state_column};
  if (t.reading_column) oids.push_back(t.reading_column);
  return sensor_walk(session, oids, [&](int32_t, const snmp_value_slot& slot) {
    const typed_value& v = slot.value;
    std::string_view text;
    if (const char* key = sensor_key(slot.oid, t.name_column)) {
      if (vendor == hp) {
        if (!mon_tv_is_number(v)) return true;
        mon_resource_row* row = table.row(key);
        if (!row) return false;
        const char* location = sensor_hp_location(sensor_value_to_uint(v));
        // Marked rather than removed: the row's later state answer must not bring it back.
        if (!location) row->number[3] = 1;
        else row->text[0] = location;
      } else if (sensor_text(v, text)) {
        mon_resource_row* row = table.row(key);
        if (!row) return false;
        row->text[0] = text;
      }
    } else if (const char* key = sensor_key(slot.oid, t.state_column)) {
      bool good = false;
      if (vendor == ibm) {
        if (!sensor_text(v, text)) return true;
        good = text.size() == 2 && ::strncasecmp(text.data(), "ok", 2) == 0;
      } else {
        if (!mon_tv_is_number(v)) return true;
        good = sensor_value_to_uint(v) == (vendor == dell ? 3u : vendor == hp ? 2u : 1u);
      }
      mon_resource_row* row = table.row(key);
      if (!row) return false;
      if (good) row->number[1] = 1;
    } else if (const char* key = t.reading_column ? sensor_key(slot.oid, t.reading_column) : nullptr) {
      if (!mon_tv_is_number(v)) return true;
      mon_resource_row* row = table.row(key);
      if (!row) return false;
      row->number[2] = mon_tv_to_double(v);
    }
    return true;
  });
}

void write_instances(mon_row_table& table, xml_obj* candidate) {
  xml_obj* instances = mon_instances_of(candidate);
  int position = 0;
  for (auto& [key, row] : table.rows()) {
    ++position;
    if (row->number[3] != 0) continue;
    xml_obj* u = mon_add_instance(instances, candidate, position, key, std::string(row->text[0]));
    xml_set_value(u, "status", row->number[1] != 0 ? "true" : "false");
  }
  mon_sort_instances(instances);
}

}  // namespace

xml_ptr mon_fan_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  qpc_stopwatch watch;
  result.clear();
  const xml_obj* s = settings.get();
  const mon_snmp_settings snmp = mon_read_snmp_settings(s);
  const char* handle = mon_param_text(s, "nv/instance/handle");
  size_t vendor = 0;
  if (snmp.addr.empty() || !handle || !sensor_find_tactic(fan_spec(), mon_param_text(s, "nv/tactic"), vendor)) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  mon_snmp_session session;
  int32_t rc = sensor_probe_open(snmp, maxtest, session);
  bool good = false;
  if (rc == 0) rc = read_state(vendor, handle, session, good);
  if (rc != 0) {
    mon_result_fail(result, mon_written_code(rc));
  } else if (good) {
    mon_result_pass(result, watch.elapsed_ms());
  } else {
    mon_result_fail(result, MON_FAN_NOT_OK);
    result.append(MON_METRIC_ELAPSED, double(watch.elapsed_ms()));
  }
  return nullptr;
}

void mon_fan_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list) {
  sensor_enum_candidates(mon_read_snmp_settings(settings), budget, list, fan_spec(),
                         [](size_t vendor, mon_snmp_session& session, xml_obj* candidate) {
                           mon_row_table table;
                           const int32_t rc = walk_table(vendor, session, table);
                           if (rc == 0) write_instances(table, candidate);
                           return rc;
                         });
}

void mon_fan_list_instances(const xml_obj* settings, int32_t budget, xml_ptr& out) {
  mon_list_instances_entry(settings, budget, out, "snmp_dell", mon_fan_enum_instances);
}
