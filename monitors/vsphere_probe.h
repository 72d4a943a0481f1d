// The vSphere monitor (type 217): one metric of an ESX host per run, collected by the outside
// telemetry agent. A run builds a task for the agent's vSphere collector (tagged with the monitor id,
// carrying the stored credential's user and password), creates and starts it over the agent's REST
// interface, waits up to 30 seconds (KX_VSPHERE_RESULT_WAIT_SECONDS, 1 to 30, for tests; logged when
// taken, read once) for the tagged results the agent's publisher posts to the results manager, judges them (monitors/vsphere_evaluate.h) and removes the task on every path once it exists.
//
// Outcomes: {type, value}, {0, 1.0}, {2, elapsed} on success; else {0, 0.0}, {1, code}: 101 missing
// setting, 144-146/152/159 credential, 104 no results in time, 113 no aggregate data, 345 threshold,
// the REST client's code, -2147467259 for any other failure. Runs on many probe threads at once; each
// run has its own client and task, and results are kept apart by the monitor id.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"
#include "clients/vozi_agent_rest_api.h"
#include "clients/vozi_records.h"
#include "config/monitor_result.h"

class CVSphereMonitor {
 public:
  static void Kx7MonVsphereProbe(const xml_obj* settings, monitor_result_buffer& result);
  // The collector's plug-in entry; kx::w32_exception with the result code for a missing metric or
  // credential problem.
  static kx_vozi::json BuildTask(int64_t credential_id, const std::string& monitor_id, const std::string& metric,
                                 const std::string& target);
};

// A simple schedule of "35s", ten failures allowed, the entry as the task's plug-in.
kx_vozi::VoziTaskDefinition vozi_make_task_definition(const kx_vozi::json& plugin_entry);
// The results under the tag; kx::w32_exception 104 when none came in time.
kx_vozi::VoziMetricList vozi_wait_for_results(const std::string& monitor_id, int64_t wait_seconds);

// Removes an agent task when the scope ends: stops it when still running, then deletes it. Failures
// are logged, never thrown.
class AutoDeleteVoziTask {
 public:
  AutoDeleteVoziTask(kx_vozi::IVoziAgentApi& api, std::string task_id) : api_(api), task_id_(std::move(task_id)) {}
  ~AutoDeleteVoziTask();
  AutoDeleteVoziTask(const AutoDeleteVoziTask&) = delete;
  AutoDeleteVoziTask& operator=(const AutoDeleteVoziTask&) = delete;

 private:
  kx_vozi::IVoziAgentApi& api_;
  std::string task_id_;
};

// The probe function of type 217.
xml_ptr mon_vsphere_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
