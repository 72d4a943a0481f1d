/*
 * Brings up the results manager first, then the agent's service, then talks to the agent over its
 * REST interface about two plug-ins. The helpers report failure by throwing, and InitVozi and
 * ShutdownVozi turn the exceptions into log lines and a bool. The order matters: the publisher is
 * pointed at the listener's port, so the listener is set up before the agent is told of it, and
 * the REST calls come after the wait for the agent's service.
 */
#include "service/vozi_link.h"

#include <fmt/format.h>

#include <memory>
#include <string>

#include "base/logger.h"
#include "base/service_control.h"
#include "base/vozi_constants.h"
#include "base/w32_exception.h"
#include "clients/vozi_agent_rest_api.h"
#include "clients/vozi_grpc/vozi_listener_factory.h"
#include "clients/vozi_results_manager.h"
#include "config/vozi_agent_port.h"
#include "platform/errors.h"

namespace kx_vozi {

namespace {

// Milliseconds, so ten seconds is the limit handed to the wait for the agent's service.
constexpr uint32_t kAgentPendingWaitMs = 10000;

void CheckIfVSPherePluginIsLoaded(VoziAgentRestApi& api) {
  json plugins = api.EnumPlugins();
  bool found = false;
  // Each shape is tested before it is used, so a reply without a proper plug-in list ends in the
  // warning below.
  if (plugins.is_object() && plugins.contains("plugins") && plugins["plugins"].is_array())
    for (const json& p : plugins["plugins"])
      if (p.is_object() && p.contains("name") && p["name"].is_string() && p["name"] == collector_plugin_name) found = true;
  if (!found)
    service_logger()->warn("{} - Vozi {} collector plugin not loaded, some monitors may not function",
                           "kx_vozi::CheckIfVSPherePluginIsLoaded", collector_plugin_name);
}

void CheckIfPublisherKXMonPluginIsLoaded(VoziAgentRestApi& api) {
  constexpr const char* name = "kx_vozi::CheckIfPublisherKXMonPluginIsLoaded";
  VoziPluginInfo info;
  if (!api.GetPluginInfo(publisher_plugin_name, info)) {
    service_logger()->warn("{} - Vozi {} publisher plugin not loaded, some monitors may not function", name,
                           publisher_plugin_name);
    // A missing publisher is only a warning, and no configuration is sent.
    return;
  }
  // The whole configuration is read, one entry replaced and the result written back, so the
  // plug-in's other settings are kept.
  json config = api.GetPluginConfig(info.href);
  config["grpc-target"] = fmt::format("localhost:{}", vozi_listener_port);
  api.SetPluginConfig(info.href, config);
  service_logger()->info("{} - {} configured to use port {} for communication with Kestrix", name,
                         publisher_plugin_name, vozi_listener_port);
}

}  // namespace

void vozi_create_results_manager() {
  auto manager = std::make_shared<VoziResultsManager>();
  VoziResultsListenerFactoryGRPC factory(vozi_listener_port, vozi_listener_host);
  // The listener gets a reference to the manager and is set before the manager is installed and
  // started, so whoever fetches the installed manager finds a listener in place.
  manager->SetListener(factory.CreateListener(*manager));
  vozi_install_results_manager(manager);
  manager->Start();
}

void MakeSureVoziAgentServiceIsRunning() {
  service_logger()->info("{} - ensuring Vozi agent service is running", "kx_vozi::MakeSureVoziAgentServiceIsRunning");
  std::unique_ptr<platform::service_manager> manager = scm_open_target(nullptr);
  // Thrown with the platform's error code, which InitVozi uses to choose its log line.
  if (!manager) throw kx::w32_exception(platform::last_error(), std::string());
  kx::ServiceControl control(*manager);
  kx::ServiceHandle service;
  control.OpenServiceHandle(service, agent_service_name, 0);
  platform::service_status status;
  control.GetServiceState(service, status);
  // A service already running or starting is left alone and only waited for below.
  if (status.state != platform::SERVICE_START_PENDING && status.state != platform::SERVICE_RUNNING)
    control.ControlService(service);
  control.OpenServiceHandle(service, agent_service_name, 0);
  control.WaitWhilePending(service, kAgentPendingWaitMs);
}

bool InitVozi() {
  constexpr const char* name = "kx_vozi::InitVozi";
  try {
    // Stays installed when a later step throws, for example on a machine without the agent, so
    // ShutdownVozi still has a manager to shut down.
    vozi_create_results_manager();
    MakeSureVoziAgentServiceIsRunning();
    VoziAgentRestApi api(vozi_agent_port());
    CheckIfVSPherePluginIsLoaded(api);
    CheckIfPublisherKXMonPluginIsLoaded(api);
    // Missing plug-ins do not change this result, because both checks only warn about them.
    return true;
  } catch (const VoziException& e) {
    service_logger()->error("{} - Error {} - {}", name, e.code(), e.message());
  } catch (kx::w32_exception& e) {
    // No agent installed is a plain set-up without vSphere monitoring, not a fault.
    if (e.code() == platform::ERROR_SERVICE_DOES_NOT_EXIST)
      service_logger()->info("{} - the telemetry agent service '{}' is not installed: vSphere monitors cannot run "
                             "until it is installed; everything else is monitored as usual",
                             name, agent_service_name);
    else
      service_logger()->error("{} - Error - {}", name, e.ErrorMessage());
  } catch (const std::exception& e) {
    service_logger()->error("{} - Error - {}", name, e.what());
  }
  return false;
}

bool ShutdownVozi() {
  constexpr const char* name = "kx_vozi::ShutdownVozi";
  try {
    // The local shared pointer keeps the manager alive during the call. Without a manager there is
    // nothing to do and the answer is true.
    if (std::shared_ptr<IVoziResultsManager> manager = vozi_results_manager()) manager->Shutdown();
    return true;
  } catch (const VoziException& e) {
    service_logger()->error("{} - Error {} - {}", name, e.code(), e.message());
  } catch (const std::exception& e) {
    service_logger()->error("{} - Error - {}", name, e.what());
  }
  return false;
}

}  // namespace kx_vozi
