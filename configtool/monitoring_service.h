// kxConfig's view of the monitoring service KestrixSrv through the layer's service manager: its
// logon account and start type, starting it and waiting until it runs, whether it is stopped, and
// the restart and start-if-stopped routines that keep the running-settings copy in step.
//
// Results are Windows error numbers. The waits use the application's clock and sleep hooks, so tests
// run them without real time passing. Window thread only.
#pragma once

#include <cstdint>
#include <string>

namespace kxconfig {

class config_app;

inline constexpr uint32_t kStartPollMs = 1500;   // poll interval while the service starts
inline constexpr uint32_t kStalePollLimit = 10;  // polls past the wait hint without progress
inline constexpr uint64_t kStopTimeoutMs = 50000;

class CService {
 public:
  // Reads the service's configuration; the defaults stay when it cannot be read.
  explicit CService(config_app& app);
  virtual ~CService() = default;
  std::string GetAccountName() const { return account_; }
  uint32_t start_type() const { return start_type_; }
  bool installed() const { return installed_; }

  // Moves the service to the account (service_account_change.cpp): the machine keys made sure of;
  // with start_type_only only the start type changes; "LocalSystem" takes back what the previous
  // account was given; a named local account is tested for the rights it needs and, when some are
  // missing and the operator agrees, given them, while the previous one gives its rights back. The
  // service manager's settings change last, so a refusal leaves the service as it was. True when
  // they were changed. The password is not used: local services here run without one.
  bool ChangeServiceAccount(const std::string& account, const std::string& password, const std::string& previous,
                            uint32_t start_type, bool start_type_only);

 private:
  config_app& app_;
  std::string account_;
  uint32_t start_type_ = 2;
  bool installed_ = false;
};

// Starts the service and waits until it runs: 0, or the error of the start or a status query, or
// ERROR_TIMEOUT (1460) after 10 polls (over the whole wait) that found no progress past the wait hint.
uint32_t start_monitoring_service(config_app& app);
// True when the service is stopped, and also when its state cannot be read.
bool is_monitoring_service_stopped(config_app& app);
// Stops the service when it is not stopped (a failed stop is reported unless quiet), then starts it;
// true when it runs again. The running-settings copy is dropped and, after a start, taken anew.
bool restart_service(config_app& app, bool quiet);
// Starts the service only when it is stopped; false only when that start failed.
bool start_service_if_stopped(config_app& app);

}  // namespace kxconfig
