#include "runners/wmi_runner.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/memq.h"
#include "config/credential_logon.h"
#include "config/credentials_db.h"
#include "config/store_load.h"
#include "monitors/cpu_monitor.h"
#include "monitors/drive_space.h"
#include "monitors/eventlog_probe.h"
#include "monitors/memory_monitor.h"
#include "monitors/perf_counter_probe.h"
#include "monitors/service_monitor.h"
#include "monitors/sqlserver_counter_probe.h"
#include "monitors/wmi_generic_probe.h"
#include "platform/file.h"
#include "runners/runner_common.h"

namespace {

// A test that answers no detail tree.
template <void (*test)(const xml_obj*, int32_t, monitor_result_buffer&)>
xml_ptr without_tree(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  test(settings, maxtest, result);
  return nullptr;
}

// The counter monitors' in-process collect (the runner must not start itself).
template <uint32_t type>
xml_ptr perf_counters(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  mon_perfcounters_collect(settings, maxtest, result, true, type);
  return nullptr;
}
xml_ptr sql_counters(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  mon_sqlserver_collect(settings, maxtest, result, true);
  return nullptr;
}

struct wmi_test_row {
  uint32_t type_id;
  wmi_runner_test test;
};

// The WMI tests of the monitor kinds that have one.
constexpr wmi_test_row wmi_tests[] = {
    {35, without_tree<mon_memory_wmi_test>},
    {36, without_tree<mon_cpu_wmi_test>},
    {200, without_tree<mon_drivespace_wmi_test>},
    {201, mon_eventlog_runner_test},
    {206, without_tree<mon_service_wmi_test>},
    {209, perf_counters<209>},
    {210, sql_counters},
    {214, perf_counters<214>},
    {215, perf_counters<215>},
    {216, without_tree<mon_gwmi_runner_test>},
};

constexpr uint32_t eventlog_type = 201;

}  // namespace

wmi_runner_test wmi_runner_test_for(uint32_t type_id) {
  for (const wmi_test_row& row : wmi_tests)
    if (row.type_id == type_id) return row.test;
  return nullptr;
}

std::string wmi_runner_output(uint32_t type_id, const monitor_result_buffer& result, const xml_obj* tree) {
  std::string out = runner_result_lines(result);
  if (type_id == eventlog_type && tree) out += xml_to_string(tree, "results", false, -1);
  return out;
}

int32_t wmi_runner_maxtest(const xml_obj* record) {
  const char* text = xml_get_text(record, "maxtest", "300");
  return static_cast<int32_t>(std::strtoul(text, nullptr, 0));
}

int wmi_runner_main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("kxext_wmi: no monitor id given\n", stderr);
    return 1;
  }
  if (std::string why; !credentials_db_read(&why)) {
    // The designed line for the service (it has no comma, so its parser passes over it); the
    // person running the runner learns which file and why.
    std::printf("Could not initialize credential database.");
    std::fflush(stdout);
    std::fprintf(stderr, "kxext_wmi: the credentials database %s could not be read - %s\n",
                 platform::full_native_path(credentials_db_path()).c_str(), why.c_str());
    return 1;
  }
  // The loaders' messages are not the runner's to report.
  MemQ dropped;
  config_load_users(&dropped);
  config_load_credentials(&dropped);
  credential_logon_install_owner_resolver();

  uint32_t type_id = 0;
  // The id as read: the first word's leading digits.
  const std::string id = std::to_string(runner_monitor_id(argv[1]));
  xml_ptr record = runner_load_monitor(runner_monitor_id(argv[1]), type_id);
  // No output is what the service takes for a test that did not run; the exit code says it too.
  if (!record) {
    runner_say_no_monitor("kxext_wmi", runner_monitor_id(argv[1]));
    return 1;
  }
  wmi_runner_test test = wmi_runner_test_for(type_id);
  if (!test) {
    std::fprintf(stderr, "kxext_wmi: monitor %s is not a WMI monitor (type %u)\n", id.c_str(), type_id);
    return 1;
  }
  monitor_result_buffer result;
  xml_ptr tree = test(record.get(), wmi_runner_maxtest(record.get()), result);
  std::fputs(wmi_runner_output(type_id, result, tree.get()).c_str(), stdout);
  return runner_answer_sent("kxext_wmi");
}
