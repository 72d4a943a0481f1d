#include "monitors/printer_monitor.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/qpc_stopwatch.h"
#include "clients/snmp_trap.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/sensor_snmp.h"

namespace {

constexpr const char* k_error_state = "1.3.6.1.2.1.25.3.5.1.2.1";
constexpr int32_t k_oid_unusable = 141;
constexpr int32_t k_incompatible = 160;

struct printer_condition {
  const char* setting;
  uint16_t mask;
  int32_t code;
};

// In the order they are examined; bit 3 (no toner) and bit 15 have no switch.
constexpr printer_condition k_conditions[] = {
    {"nv/thold/low_paper", 0x8000, 310},
    {"nv/thold/no_paper", 0x4000, 311},
    {"nv/thold/low_toner", 0x2000, 312},
    {"nv/thold/door_open", 0x0800, 313},
    {"nv/thold/jammed", 0x0400, 314},
    {"nv/thold/offline", 0x0200, 315},
    {"nv/thold/service_requested", 0x0100, 316},
    {"nv/thold/input_tray_missing", 0x0080, 317},
    {"nv/thold/output_tray_missing", 0x0040, 318},
    {"nv/thold/marker_supply_missing", 0x0020, 319},
    {"nv/thold/output_near_full", 0x0010, 320},
    {"nv/thold/output_full", 0x0008, 321},
    {"nv/thold/input_tray_empty", 0x0004, 322},
    {"nv/thold/overdue_prevent_maint", 0x0002, 323},
};

// The printer's own reading of a GET: an unknown object is a resource that is not there.
int32_t printer_status(int status) { return status == 5 ? MON_NOT_FOUND : snmp_status_to_result(status); }

// The settings the printer requires (no defaults for port and community; version "2").
bool printer_settings(const xml_obj* s, mon_snmp_settings& out) {
  out = mon_read_snmp_settings(s);
  if (!mon_param_text(s, "nv/snmpver")) out.version = "2";
  return !out.addr.empty() && mon_param_text(s, "nv/port") && mon_param_text(s, "nv/community");
}

// One extra check: 0 with the value appended and `failed` set when it missed its limit, or the code.
int32_t extra_check(const xml_obj* check, const mon_snmp_settings& snmp, mon_snmp_session& session,
                    monitor_result_buffer& result, bool& failed) {
  failed = false;
  const std::string oid = xml_get_text(check, "oid", "");
  if (oid.empty() || (!std::isdigit(static_cast<unsigned char>(oid[0])) && oid[0] != '.')) return 0;  // skipped
  if (!snmp_oid_is_numeric(oid.c_str())) return k_oid_unusable;
  int32_t rc = mon_snmp_new_request(snmp, session);
  if (rc != 0) return rc;
  std::vector<const snmp_value_slot*> slots;
  rc = sensor_get(session, {oid}, k_oid_unusable, slots, printer_status);
  if (rc != 0) return rc;
  const snmp_value_slot* slot = slots[0];
  if (!slot || !slot->oid) return MON_EMPTY_LIST;
  if (slot->value.type == tv_notset) return MON_NOT_FOUND;
  if (!mon_tv_is_number(slot->value)) return k_incompatible;
  const double value = mon_tv_to_double(slot->value);
  result.append(MON_METRIC_EXTRA_VALUE, value);
  const double limit = sensor_decimal(xml_get_text(check, "value", ""));
  failed = mon_printer_check_fails(xml_get_text(check, "mode", ""), value, limit);
  return 0;
}

void test_printer(const xml_obj* s, int32_t maxtest, monitor_result_buffer& result) {
  qpc_stopwatch watch;
  mon_snmp_settings snmp;
  if (!printer_settings(s, snmp)) return mon_result_fail(result, MON_MISSING_SETTING);
  mon_snmp_session session;
  int32_t rc = mon_snmp_open(snmp, maxtest, mon_resend::probe, session);
  std::vector<const snmp_value_slot*> slots;
  if (rc == 0) rc = sensor_get(session, {k_error_state}, k_oid_unusable, slots, printer_status);
  // An agent without the object (noSuchObject) is no printer, as an SNMPv1 agent's noSuchName says.
  if (rc == 0 && !sensor_answered(slots[0])) rc = MON_NOT_FOUND;
  if (rc != 0) return mon_result_fail(result, mon_written_code(rc));
  uint16_t bits = 0;
  if (slots[0]->value.type == tv_string)
    bits = mon_printer_error_bits(slots[0]->value.v.str, slots[0]->value.length);
  result.append(MON_METRIC_PASS, 1.0);
  result.append(MON_METRIC_ELAPSED, double(watch.elapsed_ms()));
  bool present = false;
  for (const printer_condition& c : k_conditions) {
    const char* on = mon_param_text(s, c.setting);
    if (on && std::strcmp(on, "true") == 0 && (bits & c.mask) != 0) {
      result.append(c.code, 1.0);
      present = true;
    }
  }
  if (present) result.set(MON_METRIC_PASS, 0.0);
  const xml_obj* nv = s ? xml_find_child(s, "nv") : nullptr;
  xml_iter it{nv ? xml_find_child(nv, "oidslist") : nullptr};
  const char* name = nullptr;
  xml_obj* check = nullptr;
  xml_value* value = nullptr;
  while (it.node && xml_iter_next(it, &name, &check, &value)) {
    if (!check) continue;
    bool failed = false;
    rc = extra_check(check, snmp, session, result, failed);
    if (rc != 0) return mon_result_fail(result, mon_written_code(rc));
    if (failed) {
      result.set(MON_METRIC_PASS, 0.0);
      result.set(MON_METRIC_ELAPSED, double(watch.elapsed_ms()));
      result.append(MON_METRIC_CODE, MON_VALUE_MISMATCH);
      return;
    }
  }
  result.set(MON_METRIC_ELAPSED, double(watch.elapsed_ms()));
}

}  // namespace

uint16_t mon_printer_error_bits(const char* octets, uint32_t length) {
  if (!octets || length == 0) return 0;
  uint16_t bits = uint16_t(uint8_t(octets[0]) << 8);
  if (length >= 2) bits = uint16_t(bits + uint8_t(octets[1]));
  return bits;
}

bool mon_printer_check_fails(const char* mode, double value, double limit) {
  const std::string m = mode ? mode : "";
  if (m == "lt") return value < limit;
  if (m == "gt") return value > limit;
  if (m == "lte") return value <= limit;
  if (m == "gte") return value >= limit;
  if (m == "eq") return value == limit;
  if (m == "neq") return value != limit;
  return false;
}

xml_ptr mon_printer_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  test_printer(settings.get(), maxtest, result);
  return nullptr;
}

void mon_printer_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list) {
  mon_snmp_settings snmp;
  if (!printer_settings(settings, snmp)) return;
  mon_snmp_session session;
  std::vector<const snmp_value_slot*> slots;
  if (mon_snmp_open(snmp, budget, mon_resend::probe, session) != 0 ||
      sensor_get(session, {k_error_state}, k_oid_unusable, slots, printer_status) != 0 || !sensor_answered(slots[0]))
    return;
  xml_iter it{list};
  const char* name = nullptr;
  xml_obj* candidate = nullptr;
  xml_value* value = nullptr;
  while (xml_iter_next(it, &name, &candidate, &value)) {
    if (!candidate) continue;
    xml_obj* u = xml_add_new_child(mon_instances_of(candidate), "u1");
    xml_set_value(u, "selected", "true");
    xml_set_value(u, "handle", "hnd1");
    xml_set_value(u, "desc", "");
  }
}

void mon_printer_test_instance(const xml_obj* settings, int32_t budget, xml_ptr& out) {
  mon_list_instances_entry(settings, budget, out, "snmp_hostresources", mon_printer_enum_instances);
}
