#include "monitors/drive_space.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "base/strutil.h"
#include "monitors/os_error_retry.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/runner_launch.h"

namespace {


}  // namespace

std::string canonical_drive_handle(std::string_view name) {
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    const std::string_view rest = name.substr(2);
    if (rest.empty() || rest == "\\" || (rest.size() >= 2 && rest[0] == '\\' && rest[1] == ' '))
      return std::string(1, name[0]);
  }
  return std::string(name);
}

int32_t mon_drivespace_minimum(const xml_obj* settings, bool range_check, mon_drive_minimum& out) {
  out = {};
  const char* text = mon_param_text(settings, "nv/thold/avgmin");
  if (!text) return MON_MISSING_SETTING;
  const char* metric = mon_param_text(settings, "nv/thold/metric");
  out.megabytes = metric && ::strcasecmp(metric, "mb") == 0;
  char* end = nullptr;
  out.value = std::strtod(text, &end);
  if (end == text) out.value = 0;
  if (range_check && (out.value < 0 || (!out.megabytes && out.value > 100))) return MON_MISSING_SETTING;
  return 0;
}

void mon_drivespace_judge(monitor_result_buffer& result, const mon_drive_minimum& minimum, uint64_t elapsed_ms,
                          double free_mb, double free_percent) {
  const double measured = minimum.megabytes ? free_mb : free_percent;
  if (measured < minimum.value) {
    mon_result_fail(result, MON_NOT_ENOUGH_SPACE);
    result.append(MON_METRIC_ELAPSED, double(elapsed_ms));
  } else {
    mon_result_pass(result, elapsed_ms);
  }
  result.append(MON_METRIC_FREE_MB, free_mb);
  result.append(MON_METRIC_FREE_PERCENT, free_percent);
}

std::string mon_drivespace_figure(double v) {
  if (v == 0) return "0";
  char b[64];
  if (!format_fixed(b, 48, v, 2)) return mon_format2(v);
  const char* p = b;
  while (*p == ' ') ++p;
  return p;
}

xml_obj* mon_drivespace_instance(xml_obj* instances, const xml_obj* candidate, int n, const std::string& handle,
                                 const std::string& desc, double free_mb, double free_percent) {
  xml_obj* u = mon_add_instance(instances, candidate, n, handle, desc);
  if (!u) return nullptr;
  xml_set_value(u, "free", mon_drivespace_figure(free_mb).c_str());
  xml_set_value(u, "perc", mon_drivespace_figure(free_percent).c_str());
  return u;
}

xml_ptr mon_drivespace_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  const xml_obj* s = settings.get();
  const char* tactic = s ? mon_param_text(s, "nv/tactic") : nullptr;
  if (!tactic) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  if (mon_tactic_is(tactic, "snmp_hostresources")) {
    mon_drivespace_hostres_probe(s, maxtest, result);
  } else if (mon_tactic_is(tactic, "snmp_informant")) {
    mon_drivespace_informant_probe(s, maxtest, result);
  } else if (mon_tactic_is(tactic, "local")) {
    mon_drivespace_local_probe(s, result);
  } else if (mon_tactic_is(tactic, "wmi")) {
    // The host key outlives the probe, which may replace its settings.
    const char* target = mon_param_text(s, "nv/target");
    const std::string host = target ? target : "";
    return wmi_probe_with_runner_fallback(mon_drivespace_wmi_probe, settings, maxtest, &result,
                                          runner_fallback_sspi, runner_fallback_denied, target ? host.c_str() : nullptr);
  } else {
    mon_run_with_retries(mon_retry_rule_of(QUIRK_DRIVESPACE_RETRIES_COUNT),
                         [&](monitor_result_buffer& r) { mon_drivespace_share_probe(s, maxtest, r); }, result);
  }
  return nullptr;
}

void mon_drivespace_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list) {
  static constexpr mon_listing_tactic k_tactics[] = {
      {"local", 0, [](const xml_obj*, int32_t, xml_obj* c) { mon_drivespace_local_enum(c); }},
      {"snmp_hostresources", 1, mon_drivespace_hostres_enum},
      {"snmp_informant", 2, mon_drivespace_informant_enum},
      {"rpc", 3, [](const xml_obj* s, int32_t, xml_obj* c) { mon_drivespace_share_enum(s, c); }},
      {"wmi", 4, mon_drivespace_wmi_enum}};
  mon_list_by_tactic(settings, budget, list, k_tactics, 15);
}

void mon_drivespace_list_instances(const xml_obj* settings, int32_t budget, xml_ptr& out) {
  mon_list_instances_entry(settings, budget, out, "local", mon_drivespace_enum_instances);
}
