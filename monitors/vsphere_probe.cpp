#include "monitors/vsphere_probe.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/logger.h"
#include "base/qpc_stopwatch.h"
#include "base/seconds_setting.h"
#include "base/strutil.h"
#include "base/utf8_put.h"
#include "base/vozi_constants.h"
#include "base/w32_exception.h"
#include "clients/vozi_exception.h"
#include "clients/vozi_results_manager.h"
#include "config/vozi_agent_port.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/vsphere_evaluate.h"

namespace {

constexpr const char* kProbe = "CVSphereMonitor::Kx7MonVsphereProbe";
constexpr int32_t kMissing = 101;
constexpr int32_t kTimedOut = 104;
constexpr int32_t kNotForSsl = 152;
constexpr int32_t kCredentialUnreadable = 159;
constexpr int32_t kGeneralFailure = -2147467259;  // 0x80004005
constexpr uint32_t kResultWaitSeconds = 30;
constexpr int kTaskIntervalSeconds = 35;
constexpr uint64_t kKindSecureSockets = 0x1;
constexpr int32_t kListenerPort = 21410;

std::atomic<int64_t> g_tasks_in_progress{0};

// Tests of an agent that never posts shorten the wait through KX_VSPHERE_RESULT_WAIT_SECONDS; read once.
int64_t result_wait_seconds() {
  static const uint32_t seconds = seconds_setting("KX_VSPHERE_RESULT_WAIT_SECONDS", kResultWaitSeconds,
                                                  "a vSphere task's results are waited for");
  return seconds;
}

void log_queue_size(int step, int64_t count) {
  service_logger()->info("{} - Global task queue size [{}]: {}", "CVSphereMonitor::LogTaskQueueSize", step, count);
}

// Valid UTF-8 for the JSON library: a byte that starts no valid sequence stands for its Latin-1 character.
std::string utf8_of(std::string_view bytes) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const uint32_t c = utf8_next(p, end);
    utf8_put(out, c);
  }
  return out;
}

void wipe(std::string& s) {
  for (char& c : s) c = static_cast<char>(0xFF);
  s.clear();
}

}  // namespace

kx_vozi::json CVSphereMonitor::BuildTask(int64_t credential_id, const std::string& monitor_id, const std::string& metric,
                                         const std::string& target) {
  kx_vozi::json entry = kx_vozi::json::object();
  entry["plugin_name"] = kx_vozi::collector_plugin_name;
  entry["binary_name"] = kx_vozi::collector_plugin_program;
  if (metric.empty()) throw kx::w32_exception(kMissing, std::string("vSphere metric was not supplied"));
  entry["metrics"] = kx_vozi::json::array({std::string(kx_vozi::vsphere_host_metric_prefix) + utf8_of(metric)});

  kx_vozi::json config = kx_vozi::json::object();
  config["url"] = fmt::format("https://{}/sdk", utf8_of(target));
  config["insecure"] = true;
  if (credential_id == 0) throw kx::w32_exception(kMissing, std::string("credential id was not supplied"));
  cred_access access;
  if (const int rc = access.open(static_cast<uint64_t>(credential_id), credstore_current()); rc != 0)
    throw kx::w32_exception(static_cast<uint32_t>(cred_status_to_result(rc)), std::string("credential could not be opened"));
  if (!access.is_open() || (access.allowed_kinds() & kKindSecureSockets) == 0)
    throw kx::w32_exception(kNotForSsl, std::string("The credential is not available for use with SSL/TLS"));
  secret_text user, password;
  access.set_read_kind(kKindSecureSockets);  // the secrets are read for the use they were released for
  if (!access.get_user_and_password_text(user, password))
    throw kx::w32_exception(kCredentialUnreadable, std::string("unknown credential error"));
  std::string user_text = utf8_of(user.view()), password_text = utf8_of(password.view());
  config["username"] = user_text;
  config["password"] = password_text;
  wipe(user_text);
  wipe(password_text);
  entry["config"] = std::move(config);

  entry["tags"] = kx_vozi::json{{"taskid", monitor_id}};
  kx_vozi::json publisher = kx_vozi::json::object();
  publisher["plugin_name"] = kx_vozi::publisher_plugin_name;
  publisher["binary_name"] = kx_vozi::publisher_plugin_program;
  publisher["config"] = kx_vozi::json{{"grpc-target", fmt::format("localhost:{}", kListenerPort)}};
  entry["publish"] = kx_vozi::json::array({std::move(publisher)});
  service_logger()->info("{} - Preparing task for monitor [{}]", "CVSphereMonitor::BuildTask", monitor_id);
  return entry;
}

kx_vozi::VoziTaskDefinition vozi_make_task_definition(const kx_vozi::json& plugin_entry) {
  kx_vozi::VoziTaskDefinition task;
  task.schedule.type = 0;
  task.schedule.interval = fmt::format("{}s", kTaskIntervalSeconds);
  task.plugins = plugin_entry;
  return task;
}

kx_vozi::VoziMetricList vozi_wait_for_results(const std::string& monitor_id, int64_t wait_seconds) {
  kx_vozi::VoziMetricList metrics;
  std::shared_ptr<kx_vozi::IVoziResultsManager> manager = kx_vozi::vozi_results_manager();
  if (!manager || !manager->PollForResults(monitor_id, metrics, wait_seconds))
    throw kx::w32_exception(kTimedOut, std::string("Timeout waiting for result from Vozi Agent"));
  return metrics;
}

AutoDeleteVoziTask::~AutoDeleteVoziTask() {
  constexpr const char* name = "AutoDeleteVoziTask::~AutoDeleteVoziTask";
  // An exception leaving a destructor would end the process: every failure is logged here.
  try {
    if (api_.GetTaskStatus(task_id_) == kx_vozi::Running) {
      service_logger()->warn("{} - monitor failed to clean up. Vozi task with id [{}] is still running. Trying to stop it.",
                             name, task_id_);
      api_.StopTask(task_id_);
    }
    api_.DeleteTask(task_id_);
  } catch (const kx_vozi::VoziException& e) {
    service_logger()->error("{} - monitor failed to clean up Vozi task with id [{}], [{}] - {}", name, task_id_, e.code(),
                            e.message());
  } catch (const std::exception& e) {
    service_logger()->error("{} - monitor failed to clean up Vozi task with id [{}], [{}] - {}", name, task_id_,
                            kGeneralFailure, e.what());
  }
}

void CVSphereMonitor::Kx7MonVsphereProbe(const xml_obj* settings, monitor_result_buffer& result) {
  if (!settings) return mon_result_fail(result, kMissing);
  result.clear();
  qpc_stopwatch watch;
  log_queue_size(0, ++g_tasks_in_progress);
  try {
    kx_vozi::VoziAgentRestApi api(kx_vozi::vozi_agent_port());
    const int64_t credential_id = mon_param_int64(settings, "nv/cred/monitoring");
    const char* target = mon_param_text(settings, kx_vozi::target_setting);
    if (!target)
      throw kx::w32_exception(kMissing, fmt::format("Parameter '{}' was not supplied", kx_vozi::target_setting));
    const char* metric = xml_get_text(settings, kx_vozi::metric_setting, "");
    const std::string monitor_id = xml_get_text(settings, "id", "");
    // Without both thresholds the result could not be judged: refused before the agent is asked.
    for (const char* path : {"nv/thold/avgmin", "nv/thold/avgmax"})
      if (!mon_param_text(settings, path)) throw kx::w32_exception(kMissing, fmt::format("Parameter '{}' was not supplied", path));
    kx_vozi::VoziTaskDefinition task = vozi_make_task_definition(BuildTask(credential_id, monitor_id, metric, target));
    // Results of an earlier run that gave up before they came are not this run's.
    if (auto manager = kx_vozi::vozi_results_manager()) manager->DropResults(monitor_id);
    api.CreateTask(task);
    AutoDeleteVoziTask guard(api, task.id);
    const auto started = std::chrono::steady_clock::now();
    api.StartTask(task.id);
    kx_vozi::VoziMetricList metrics = vozi_wait_for_results(monitor_id, result_wait_seconds());
    vsphere_evaluate_metrics(settings, metrics, result);
    result.append(0, 1.0);
    result.append(2, static_cast<double>(watch.elapsed_ms()));
    service_logger()->info("{} - Task [{}] duration {} ms", kProbe, task.id,
                           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  } catch (kx::w32_exception& e) {
    service_logger()->error("{} - monitor failed with error [{}] - {}", kProbe, e.code(), e.ErrorMessage());
    mon_result_fail(result, static_cast<int32_t>(e.code()));
  } catch (const kx_vozi::VoziException& e) {
    service_logger()->error("{} - monitor failed with error [{}] - {}", kProbe, e.code(), e.message());
    mon_result_fail(result, e.code());
  } catch (const std::exception& e) {
    const char* text = e.what();
    service_logger()->error("{} - monitor failed with error - {}", kProbe, text && *text ? text : "Unknown exception");
    mon_result_fail(result, kGeneralFailure);
  }
  log_queue_size(1, --g_tasks_in_progress);
}

xml_ptr mon_vsphere_probe(xml_ptr& settings, int32_t, monitor_result_buffer& result) {
  CVSphereMonitor::Kx7MonVsphereProbe(settings.get(), result);
  return nullptr;
}
