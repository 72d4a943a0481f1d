// The REST client of the local telemetry agent (HTTPS on "localhost" at the agent port, path prefix
// "/v2"): tasks are created, started, stopped and deleted; plug-ins are listed and configured.
//
// Each operation makes exactly one request on a client of its own (the plug-in lookups theirs through
// EnumPlugins), so one object may serve several threads. Every request verifies the agent's
// certificate against the trust file (vozi_agent_trust_file) and nothing else, follows no redirect
// and ends after 10 seconds. An answer outside 200-299 that an operation does not treat specially, and
// any transport failure, throws VoziException with the status (or the HTTP client's result code) and
// "<call> - Error (<code>) - <body, reason phrase or transport text>". Reading errors of the answer
// body are the JSON library's or std::runtime_error, as each operation says.
#pragma once

#include <cstdint>
#include <string>

#include "clients/vozi_exception.h"
#include "clients/vozi_records.h"

namespace kx_vozi {

enum VoziTaskState : int32_t { Running = 0, Stopped = 1, Disabled = 2, Ended = 3, Unknown = 4 };

// Lower-cased "running", "stopped", "disabled" or "ended"; anything else is Unknown.
VoziTaskState ParseTaskState(const std::string& text);

// The PEM file of the authorities vouching for the agent, in the designed path form; default
// ".\config\certs\vozi_agent_ca.pem". Set before requests start (tests point it elsewhere).
std::string& vozi_agent_trust_file();

class IVoziAgentApi {
 public:
  virtual ~IVoziAgentApi() = default;
  virtual void Initialize() = 0;
  virtual VoziTaskDefinition GetTask(const std::string& task_id) = 0;
  virtual VoziTaskState GetTaskStatus(const std::string& task_id) = 0;
  virtual bool EnableTask(const std::string& task_id) = 0;
  virtual bool StartTask(const std::string& task_id) = 0;
  virtual bool StopTask(const std::string& task_id) = 0;
  virtual void CreateTask(VoziTaskDefinition& task) = 0;
  virtual bool DeleteTask(const std::string& task_id) = 0;
  virtual bool IsPluginLoaded(const std::string& name) = 0;
  virtual bool GetPluginInfo(const std::string& name, VoziPluginInfo& out) = 0;
  virtual bool UnloadPlugin(const std::string& plugin_address) = 0;
  virtual json GetPluginConfig(const std::string& plugin_address) = 0;
  virtual bool SetPluginConfig(const std::string& plugin_address, const json& config) = 0;
};

class VoziAgentRestApi final : public IVoziAgentApi {
 public:
  explicit VoziAgentRestApi(int32_t agent_port);

  void Initialize() override {}
  // The agent's task; std::runtime_error "<call> - failed. <why>" for a body that is no task record.
  VoziTaskDefinition GetTask(const std::string& task_id) override;
  // 404 is Unknown; std::runtime_error "<call> - failed to retrieve status for <id>. <why>" for a body
  // without a text "task_state".
  VoziTaskState GetTaskStatus(const std::string& task_id) override;
  // PUT with "?action=enable|start|stop"; 500 is a refusal: false, nothing logged or thrown.
  bool EnableTask(const std::string& task_id) override;
  bool StartTask(const std::string& task_id) override;
  bool StopTask(const std::string& task_id) override;
  // POSTs the record's JSON and reads the agent's answer back into it (the agent's id among it). The
  // debug log shows the JSON with the first plug-in's "config/password" masked.
  void CreateTask(VoziTaskDefinition& task) override;
  bool DeleteTask(const std::string& task_id) override;  // 500: false
  bool IsPluginLoaded(const std::string& name) override;
  // The first plug-in of the list whose "name" matches ignoring case; false when none does.
  bool GetPluginInfo(const std::string& name, VoziPluginInfo& out) override;
  bool UnloadPlugin(const std::string& plugin_address) override;
  json GetPluginConfig(const std::string& plugin_address) override;
  bool SetPluginConfig(const std::string& plugin_address, const json& config) override;

  json EnumPlugins();
  const std::string& base_address() const { return base_address_; }

 private:
  std::string password_mask_ = "******";
  bool verify_certificate_ = true;
  int32_t agent_port_;
  std::string base_address_;
};

}  // namespace kx_vozi
