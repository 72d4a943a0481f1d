#include "monitors/eventlog_probe.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/memq.h"
#include "base/qpc_stopwatch.h"
#include "clients/wmi_connection.h"
#include "clients/wmi_eventlog.h"
#include "config/credential_logon.h"
#include "config/result_text.h"
#include "monitors/file_probe_state.h"
#include "monitors/line_matcher.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/resource_wmi.h"
#include "monitors/runner_launch.h"
#include "monitors/wmi_probe_support.h"
#include "platform/wbem.h"

namespace {

constexpr const char* k_page_stamp = "20030101010101.000000-000";
constexpr uint32_t k_match_records = 15;
constexpr uint32_t k_fetch_batch = 128;

std::string collapse_backslashes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
  }
  return out;
}

void fail_with(monitor_result_buffer& result, int32_t code, uint32_t hr) {
  mon_result_fail(result, code);
  if (code == MON_REFUSED && hr != 0) result.append(MON_METRIC_WIN_ERROR, double(hr));
}

// Writes the state file; a failed write is logged and does not fail the run.
void write_state(const mon_state_file& file, std::string_view target, std::string_view stamp) {
  if (file.write(eventlog_state_text(target, stamp))) return;
  std::printf("[%u] I/O errors (%u) while attempting to update state\n", unsigned(std::time(nullptr)), 1u);
  std::fflush(stdout);
}

struct query_outcome {
  xml_ptr tree;
  std::string stamp;  // the newest stamp reached (empty when the run failed)
};

query_outcome run_query(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result, bool use_state) {
  query_outcome out;
  result.clear();
  std::optional<mon_state_claim> claim;
  std::string state_text;
  if (use_state && !mon_claim_state(settings, claim, state_text, result)) return out;
  const char* target = mon_param_text(settings, "nv/target");
  const char* log = mon_param_text(settings, "nv/info/logfile");
  if (!target || !log) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return out;
  }
  wmi_connection c;
  credential_logon logon;
  const int64_t credential_id = mon_param_int64(settings, "nv/cred/monitoring");
  if (credential_id != 0) {
    cred_access access;
    if (const int32_t rc = cred_status_to_result(access.open(uint64_t(credential_id), credstore_current()))) {
      mon_result_fail(result, rc);
      return out;
    }
    if (access.allowed_kinds() & 0x4) {
      if (!mon_wmi_impersonate(logon, settings, result, false)) return out;
    } else if (access.set_read_kind(0x10); c.set_identity(access) != 0) {
      mon_result_fail(result, MON_NO_NTLM_CREDENTIAL);
      return out;
    }
  }
  const xml_obj* nv = xml_find_child(settings, "nv");
  line_matcher matcher(xml_find_child(nv, "matches"), xml_find_child(nv, "exclusions"));
  bool changed = false;
  std::string stamp;
  if (use_state) {
    stamp = eventlog_state_stamp(state_text, target);
    if (stamp.empty()) {
      stamp = eventlog_clock_stamp(std::time(nullptr));
      changed = true;
    }
  } else {
    stamp = k_page_stamp;
  }
  const std::string wql = eventlog_query_text(xml_find_child(nv, "info"), target, stamp);
  if (wql.empty()) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return out;
  }
  const uint64_t budget = uint64_t(maxtest > 0 ? maxtest : 0) * 1000;
  c.set_budget(uint32_t(budget > UINT32_MAX ? UINT32_MAX : budget));
  qpc_stopwatch watch;
  if (!c.connect(std::string("\\\\") + target + "\\ROOT\\CIMV2")) {
    fail_with(result, eventlog_hresult_code(uint32_t(c.hresult())), uint32_t(c.hresult()));
    return out;
  }
  if (watch.elapsed_ms() >= budget) {
    mon_result_fail(result, MON_TIMED_OUT);
    return out;
  }
  std::unique_ptr<wmi_result> events = c.exec_query(wql);
  if (!events) {
    fail_with(result, eventlog_hresult_code(uint32_t(c.hresult())), uint32_t(c.hresult()));
    return out;
  }
  xml_ptr tree(xml_new());
  uint32_t found = 0;
  eventlog_module_cache modules;
  // Events come in fetches of up to 128 within the one budget; an error while fetching or reading
  // ends the run.
  bool at_end = false;
  while (!at_end) {
    std::vector<std::unique_ptr<platform::wbem_object>> batch;
    if (!events->next_batch(k_fetch_batch, batch, at_end)) {
      fail_with(result, eventlog_hresult_code(uint32_t(events->hresult())), uint32_t(events->hresult()));
      return out;
    }
    for (const std::unique_ptr<platform::wbem_object>& event : batch) {
      std::string written, source, message;
      int32_t hr = wbem_get_datetime_property(event.get(), "TimeWritten", written);
      if (hr >= 0) hr = wbem_get_string_property(event.get(), "SourceName", source);
      if (hr >= 0) hr = wbem_get_string_property(event.get(), "Message", message);
      if (hr < 0) {
        fail_with(result, eventlog_hresult_code(uint32_t(hr)), uint32_t(hr));
        return out;
      }
      if (wmi_datetime_compare(written, stamp) > 0) {
        stamp = written;
        changed = true;
      }
      eventlog_expand_parameters(modules, log, source, message);
      xml_obj* record = nullptr;
      if (!matcher.match(message, found < k_match_records ? tree.get() : nullptr, &record)) continue;
      if (record) wmi_event_to_xml(event.get(), record);
      ++found;
    }
  }
  const uint64_t elapsed = watch.elapsed_ms();
  if (found > 0) {
    xml_set_value(tree.get(), "found", std::to_string(found).c_str());
    out.tree = std::move(tree);
  }
  if (use_state && changed) write_state(claim->file(), target, stamp);
  out.stamp = stamp;
  mon_result_pass(result, elapsed);
  return out;
}

}  // namespace

std::string eventlog_clock_stamp(std::time_t now) {
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04i%02i%02i%02i%02i%02i.000000+000", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return stamp;
}

std::string eventlog_state_stamp(std::string_view state_text, std::string_view target) {
  const std::vector<std::string> lines = mon_state_lines(state_text);
  if (lines.size() < 2 || !mon_same_nocase(lines[0], target) || lines[1].size() < 14) return {};
  return lines[1];
}

std::string eventlog_state_text(std::string_view target, std::string_view stamp) {
  return std::string(target) + "\r\n" + std::string(stamp) + "\r\n";
}

std::string eventlog_query_text(const xml_obj* info, std::string_view target, std::string_view stamp) {
  kxWMI_NT_EventLog query(target);
  query.set_start_time(std::string(stamp));
  if (!query.build_query(info)) return {};
  return query.query;
}

int32_t eventlog_hresult_code(uint32_t hr) {
  switch (hr) {
    case 0x00040004u:
    case 0x80041069u: return MON_TIMED_OUT;
    case 0x80041003u:
    case 0x80070005u: return 107;
    case 0x80041015u:
    case mon_wmi_unavailable: return MON_CONNECT_FAILED;
    case 0x80041071u: return MON_NO_ADDRESS;
    default: return MON_REFUSED;
  }
}

const char* find_percent_digit(const char* text) {
  for (; *text; ++text)
    if (text[0] == '%' && text[1] >= '0' && text[1] <= '9') return text;
  return text;
}

const eventlog_message_file* eventlog_module_cache::find(std::string_view log, std::string_view source) {
  if (log.size() + source.size() > 960) return nullptr;
  const std::string key = collapse_backslashes(std::string(log) + "\\" + std::string(source));
  auto it = modules_.find(key);
  if (it == modules_.end()) it = modules_.emplace(key, load_ ? load_(log, source) : eventlog_message_file()).first;
  return it->second ? &it->second : nullptr;
}

void eventlog_expand_parameters(eventlog_module_cache& cache, std::string_view log, std::string_view source,
                                std::string& message) {
  const char* text = message.c_str();
  const char* at = find_percent_digit(text);
  if (!*at) return;
  const eventlog_message_file* file = cache.find(log, source);
  if (!file) return;
  std::string out(text, at);
  while (*at) {
    const char* digits = at + 1;
    const char* end = digits;
    uint64_t n = 0;
    while (*end >= '0' && *end <= '9') {
      if (n <= UINT32_MAX) n = n * 10 + uint64_t(*end - '0');
      ++end;
    }
    std::string replacement;
    if (n <= UINT32_MAX && (*file)(uint32_t(n), replacement)) {
      if (replacement.size() > 1023) replacement.resize(1023);
      if (replacement.size() >= 3) {
        if (replacement.size() >= 2 && replacement.compare(replacement.size() - 2, 2, "\r\n") == 0)
          replacement.resize(replacement.size() - 2);
      } else {
        replacement.clear();
      }
    } else {
      replacement.clear();
    }
    if (replacement.empty()) out.append(at, end);
    else out += replacement;
    const char* next = find_percent_digit(end);
    out.append(end, next);
    at = next;
  }
  message = std::move(out);
}

xml_ptr mon_eventlog_query(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result, bool use_state) {
  return run_query(settings, maxtest, result, use_state).tree;
}

xml_ptr mon_eventlog_query_service(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  return mon_eventlog_query(settings.get(), maxtest, result, true);
}

xml_ptr mon_eventlog_runner_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  query_outcome q = run_query(settings, maxtest, result, true);
  if (q.stamp.empty()) return std::move(q.tree);
  if (!q.tree) q.tree.reset(xml_new());
  xml_set_value(q.tree.get(), "statestamp", q.stamp.c_str());
  return std::move(q.tree);
}

xml_ptr mon_eventlog_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  const char* target = mon_param_text(settings.get(), "nv/target");
  if (!target) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  const std::string host = target;
  xml_ptr tree = wmi_probe_with_runner_fallback(mon_eventlog_query_service, settings, maxtest, &result,
                                                runner_fallback_sspi, runner_fallback_denied, host.c_str());
  std::optional<mon_state_claim> claim;
  std::string state_text;
  monitor_result_buffer state_result;
  if (!mon_claim_state(settings.get(), claim, state_text, state_result)) {
    mon_result_fail(result, MON_NO_STATE);
    return nullptr;
  }
  std::string stamp = xml_get_text(tree.get(), "statestamp", "");
  if (stamp.empty() && state_text.empty()) stamp = eventlog_clock_stamp(std::time(nullptr));
  if (!stamp.empty()) write_state(claim->file(), host, stamp);
  claim.reset();
  if (tree) {
    if (xml_value* v = xml_find_value(tree.get(), "statestamp")) xml_remove_value(tree.get(), v);
    if (!tree->first) tree.reset();
  }
  return tree;
}

void mon_eventlog_scan_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  monitor_result_buffer result;
  xml_ptr tree = mon_eventlog_query(settings.get(), maxtest, result, false);
  if (!result.passed()) {
    if (!tree) tree.reset(xml_new());
    const result_entry* code = result.find(MON_METRIC_CODE);
    mon_page_error(tree.get(), code ? int32_t(code->value) : MON_MISSING_SETTING);
  } else if (!tree) {
    tree.reset(xml_new());
    xml_set_value(tree.get(), "found", "0");
  }
  out = std::move(tree);
}
