/*
 * Reads the charge and status of a UPS battery over SNMP from one of three MIBs, for a probe and
 * for a resource listing. Both paths go through walk_table, which gathers the raw values into rows
 * by instance key, and then through map_status and charge_of, so a listing and a probe interpret a
 * device alike. The probe finds its row by the stored handle, which is the row key that the
 * listing wrote. Nothing is kept between calls except the constant tables and the tactic
 * specification.
 */
#include "monitors/battery_monitor.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "base/qpc_stopwatch.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/sensor_snmp.h"

namespace {

// Used as the index into k_tables, whose entries must stay in this order. The tactics in
// battery_spec are numbered the same way.
enum battery_mib : size_t { ups, apc, xups };

struct battery_table {
  const char* status_column;
  const char* charge_column;
  const char* model_column;
  const char* subtree;  // walked instead of the columns (UPS-MIB)
};

constexpr battery_table k_tables[] = {
    {"1.3.6.1.2.1.33.1.2.1", "1.3.6.1.2.1.33.1.2.4", "1.3.6.1.2.1.33.1.1.2", "1.3.6.1.2.1.33.1"},
    {"1.3.6.1.4.1.318.1.1.1.2.1.1", "1.3.6.1.4.1.318.1.1.1.2.2.1", "1.3.6.1.4.1.318.1.1.1.1.1.1", nullptr},
    {"1.3.6.1.4.1.534.1.2.5", "1.3.6.1.4.1.534.1.2.4", "1.3.6.1.4.1.534.1.1.2", nullptr},
};

// The probe reports the number and the listing shows the text.
struct status_mapping {
  int value;
  const char* text;
};

// The device's status code on the common scale, with the listing's text.
status_mapping map_status(size_t mib, int32_t code) {
  static constexpr status_mapping k_ups[] = {{1, "unknown"}, {2, "normal"}, {3, "low"}, {4, "depleted"}};
  static constexpr status_mapping k_apc[] = {{1, "unknown"}, {2, "normal"}, {3, "low"}, {1, "unknown"}};
  // Codes 3 and 4 share the number 2, so a probe cannot tell floating from resting, while the
  // listing still can.
  static constexpr status_mapping k_xups[] = {{5, "charging"}, {6, "discharging"}, {2, "floating"}, {2, "resting"}};
  // Keeps code - 1 inside the four-entry maps; 0, negative codes and codes above 4 all become
  // unknown.
  if (code < 1 || code > 4) return {1, "unknown"};
  const status_mapping* map = mib == ups ? k_ups : mib == apc ? k_apc : k_xups;
  return map[code - 1];
}

const sensor_lister_spec& battery_spec() {
  static const sensor_lister_spec spec{
      {{"snmp_ups", 0, 10}, {"snmp_apc", 1, 11}, {"snmp_xups", 2, 12}}, 13, -1, true, true};
  return spec;
}

// Row columns: number[0] status as sent, number[1] charge, text[2] model.
int32_t walk_table(size_t mib, bool with_model, mon_snmp_session& session, mon_row_table& table) {
  const battery_table& t = k_tables[mib];
  std::vector<const char*> oids;
  if (t.subtree) oids = {t.subtree};
  else oids = {t.status_column, t.charge_column};
  if (!t.subtree && with_model) oids.push_back(t.model_column);
  // The UPS-MIB subtree brings the model along in any case, and charge_of needs it there, so it is
  // collected even if the caller did not ask. The callback captures by reference and sees the
  // changed flag.
  with_model = with_model || mib == ups;
  return sensor_walk(session, oids, [&](int32_t, const snmp_value_slot& slot) {
    const typed_value& v = slot.value;
    const char* key = nullptr;
    int column = -1;
    // The key is what identifies the instance below a column, so status, charge and model of one
    // battery meet in the same row.
    if ((key = sensor_key(slot.oid, t.status_column))) column = 0;
    else if ((key = sensor_key(slot.oid, t.charge_column))) column = 1;
    else if (with_model && (key = sensor_key(slot.oid, t.model_column))) column = 2;
    if (column < 0) return true;  // another object of the subtree
    std::string_view text;
    // The model must be text and the other two numeric. A value of another kind is ignored before
    // table.row is called, so it does not create a row.
    if (column == 2 ? !sensor_text(v, text) : !mon_tv_is_number(v)) return true;
    mon_resource_row* row = table.row(key);
    if (!row) return false;
    if (column == 2) row->text[2] = text;
    else row->number[column] = sensor_value_to_int(v);
    return true;
  });
}

bool names_powerware(std::string_view model) {
  std::string lower(model);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 could otherwise become.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return lower.find("powerware") != std::string::npos;
}

// The charge the probe and the listing report: UPS-MIB Powerware devices count hundredths.
int32_t charge_of(size_t mib, const mon_resource_row& row) {
  const int32_t charge = int32_t(row.number[1]);
  // Integer division drops the fraction: 9500 becomes 95 and 9950 becomes 99.
  return mib == ups && names_powerware(row.text[2]) ? charge / 100 : charge;
}

// Runs as a chain in which each step requires rc to be 0, so the first failure is the one reported
// and later steps are skipped.
void probe_mib(size_t mib, const xml_obj* s, int32_t maxtest, monitor_result_buffer& result) {
  const mon_snmp_settings snmp = mon_read_snmp_settings(s);
  mon_snmp_session session;
  int32_t rc = mon_snmp_new_request(snmp, session);
  const char* minimum = mon_param_text(s, "nv/thold/avgmin");
  if (rc == 0 && (snmp.addr.empty() || !minimum)) rc = MON_MISSING_SETTING;
  // Started after the settings are checked, so the elapsed time covers opening the session and
  // walking the table.
  qpc_stopwatch watch;
  if (rc == 0) rc = mon_snmp_open(snmp, maxtest, mon_resend::probe, session);
  mon_row_table table;
  // The model is requested for the UPS-MIB alone, since charge_of looks at it for no other table.
  if (rc == 0) rc = walk_table(mib, mib == ups, session, table);
  const uint64_t elapsed = watch.elapsed_ms();
  const char* handle = mon_param_text(s, "nv/instance/handle");
  const mon_resource_row* row = rc == 0 && handle ? table.find(handle) : nullptr;
  // A missing handle in the settings ends here too, with the same code as a handle that the walk
  // did not return.
  if (rc == 0 && !row) rc = MON_NOT_FOUND;
  if (rc != 0) return mon_result_fail(result, mon_written_code(rc));
  const int status = map_status(mib, int32_t(row->number[0])).value;
  const int32_t charge = charge_of(mib, *row);
  // Tested after the scaling, so a raw 9500 passes as 95 for a Powerware model but is rejected for
  // other devices.
  if (charge < 0 || charge > 100) {
    mon_result_fail(result, MON_INCOMPREHENSIBLE);
    result.append(MON_METRIC_BATTERY_STATUS, status);
    return;
  }
  // Reaching the minimum is enough: with a minimum of 20, a charge of 20 passes and 19 fails.
  if (charge < sensor_decimal(minimum)) {
    mon_result_fail(result, MON_VALUE_MISMATCH);
    result.append(MON_METRIC_ELAPSED, double(elapsed));
  } else {
    mon_result_pass(result, elapsed);
  }
  result.append(MON_METRIC_BATTERY_STATUS, status);
  result.append(MON_METRIC_BATTERY_CHARGE, charge);
}

int32_t list_mib(size_t mib, mon_snmp_session& session, xml_obj* candidate) {
  mon_row_table table;
  const int32_t rc = walk_table(mib, true, session, table);
  if (rc != 0) return rc;
  xml_obj* instances = mon_instances_of(candidate);
  int position = 0;
  for (auto& [key, row] : table.rows()) {
    ++position;
    // A battery without a model text is left out of the listing, though its position is still
    // counted. The probe has no such condition.
    if (row->text[2].empty()) continue;
    xml_obj* u = mon_add_instance(instances, candidate, position, key, std::string(row->text[2]));
    xml_set_value(u, "capacity", std::to_string(charge_of(mib, *row)).c_str());
    xml_set_value(u, "status", map_status(mib, int32_t(row->number[0])).text);
  }
  mon_sort_instances(instances);
  return 0;
}

}  // namespace

// The result is emptied first, so entries of an earlier run cannot mix with this one. The return
// value is null on each path; the outcome is solely in the buffer.
xml_ptr mon_battery_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  size_t mib = 0;
  if (!settings || !sensor_find_tactic(battery_spec(), mon_param_text(settings.get(), "nv/tactic"), mib))
    mon_result_fail(result, MON_MISSING_SETTING);
  else
    probe_mib(mib, settings.get(), maxtest, result);
  return nullptr;
}

void mon_battery_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list) {
  sensor_enum_candidates(mon_read_snmp_settings(settings), budget, list, battery_spec(), list_mib);
}

void mon_battery_list_instances(const xml_obj* settings, int32_t budget, xml_ptr& out) {
  mon_list_instances_entry(settings, budget, out, "snmp_ups", mon_battery_enum_instances);
}
