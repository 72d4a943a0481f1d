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
inline constexpr const char* kReportServiceProgram = "kxrptsrv";

// A console installation: kxservice and kxrptsrv run in a terminal (scripts/run.sh), no service
// is registered. These texts say what that means for the tool's work.
inline constexpr const char* kConsoleInstallationText =
    "The Monitoring Service is not registered with the service manager: this installation runs in a "
    "console (\"kxservice debug\" and \"kxrptsrv debug\", as scripts/run.sh starts them).\r\n\r\nSettings are saved "
    "to the installation's files. A running kxservice takes new web server ports, the address lockout and "
    "administrator accounts at once, a new certificate when it starts next. Starting, stopping and restarting "
    "the service and changing its account need the registered service.\r\n\r\nRegister the Monitoring Service "
    "and the Reporting Service now?";
// How to register the services by hand, and what registering did; both name how the registered
// service is started on this computer (systemctl where systemd runs, else kxConfig's own question).
std::string register_needs_root_text();
std::string registered_text();
inline constexpr const char* kRegisterFailedText =
    "The services could not be registered; the logs folder's KestrixSrv_log.txt and KestrixRpt_log.txt say why.";
// What a console installation's box says after a change, naming how this folder is run: the
// repository's scripts/run.sh for the folder it prepares, else the programs' own "debug" runs.
// `running`: a console kxservice holds the folder (restart it), else nothing runs (start it).
// `other_folder`: the registered service belongs to that installation (so registering this one is
// not offered, and the box says that service was left alone).
std::string console_service_text(bool running, const std::string& other_folder = "");
// What an installation hears once when the registered service runs another folder's kxservice:
// which folder that is, that this one runs in a console and that nothing is done to that service.
std::string other_installation_text(const std::string& other_folder);
// True when a kxservice of this folder runs (it holds the folder's instance lock).
bool console_service_running();

class CService {
 public:
  // Reads the service's configuration; the defaults stay when it cannot be read.
  explicit CService(config_app& app);
  virtual ~CService() = default;
  std::string GetAccountName() const { return account_; }
  // The account the service runs as, for the pages: "LocalSystem" for a registered service without
  // a named account (root); without a registered service, the user running this tool, as a
  // console run started by that user runs as them.
  std::string shown_account() const;
  uint32_t start_type() const { return start_type_; }
  // A service registered for this folder; one that runs another folder's kxservice is not.
  bool installed() const { return installed_; }
  // The folder of the registered service's program when that is another installation, else "".
  const std::string& other_installation() const { return other_folder_; }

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
  std::string other_folder_;
};

// Starts the service and waits until it runs: 0, or the error of the start or a status query, or
// ERROR_TIMEOUT (1460) after 10 polls (over the whole wait) that found no progress past the wait hint,
// or, for a service found stopped after it was seen starting, its exit code (ERROR_SERVICE_NOT_ACTIVE
// without one) at that poll.
uint32_t start_monitoring_service(config_app& app);
// True when the service is stopped, and also when its state cannot be read.
bool is_monitoring_service_stopped(config_app& app);
// Stops the service when it is not stopped (a failed stop is reported unless quiet), then starts it;
// true when it runs again. The running-settings copy is dropped and, after a start, taken anew.
// Without a service registered for this folder (a console installation) nothing is started or
// stopped: unless quiet, a box says how to restart the console run; false.
bool restart_service(config_app& app, bool quiet);
// Starts the service only when it is stopped; false only when that start failed. Without a
// service registered for this folder the box of console_service_text, and false.
bool start_service_if_stopped(config_app& app);

}  // namespace kxconfig
