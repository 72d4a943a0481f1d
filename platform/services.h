// Service control in place of the Windows service control manager.
//
// Two back ends behind one interface, chosen at run time: systemd where systemd runs the machine
// and we are root (a unit per service, Type=notify, Restart=on-failure), and a local back end for
// other machines and for tests: a small service database in a folder, whose services run detached
// under a supervisor process that applies the restart-on-failure actions and releases a lock when
// the service has ended for good, so a crashed service never looks alive.
//
// The service side (service_dispatch, register_service_ctrl_handler, set_service_status) speaks to
// whichever back end started the process. Results are Windows error numbers. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum : uint32_t {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
  SERVICE_CONTINUE_PENDING = 5,
  SERVICE_PAUSE_PENDING = 6,
  SERVICE_PAUSED = 7,
};
enum : uint32_t { SERVICE_AUTO_START = 2, SERVICE_DEMAND_START = 3, SERVICE_DISABLED = 4 };
enum : uint32_t {
  SERVICE_WIN32_OWN_PROCESS = 16,
  SERVICE_ACCEPT_STOP = 1,
  SERVICE_CONTROL_STOP = 1,
  SERVICE_CONTROL_INTERROGATE = 4,
};
enum : uint32_t { SC_ACTION_NONE = 0, SC_ACTION_RESTART = 1 };
// start(): the service's account cannot run it (unknown here, or another account for a non-root manager).
inline constexpr uint32_t ERROR_SERVICE_LOGON_FAILED = 1069;

// The SERVICE_STATUS_PROCESS record.
struct service_status {
  uint32_t type = SERVICE_WIN32_OWN_PROCESS;
  uint32_t state = SERVICE_STOPPED;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t specific_exit_code = 0;
  uint32_t checkpoint = 0;
  uint32_t wait_hint = 0;
  uint32_t pid = 0;
  uint32_t flags = 0;
};

struct service_failure_action {
  uint32_t type = SC_ACTION_RESTART;
  uint32_t delay_ms = 0;
};

struct service_config {
  std::string name;
  std::string display_name;
  std::vector<std::string> argv;  // program path first; the program runs with its folder as current folder
  uint32_t start_type = SERVICE_DEMAND_START;
  std::string account;  // empty: the account of the service manager
  std::vector<service_failure_action> failure_actions;
  uint32_t failure_reset_seconds = 0;
  // A service whose start also starts this one and whose stop stops it ("": none). Only the
  // systemd back end knows such a tie; elsewhere each service starts on its own.
  std::string part_of;
  // The services this one depends on: they run before it starts and stop after it.
  std::vector<std::string> dependencies;
};

// One dependency between two services: `dependent` needs `antecedent`.
struct service_dependency {
  std::string dependent;
  std::string antecedent;
};

// One row of the service list (ENUM_SERVICE_STATUS).
struct service_entry {
  std::string name;
  std::string display_name;
  service_status status;
};

class service_manager {
 public:
  virtual ~service_manager() = default;
  // ERROR_SERVICE_EXISTS when the name is taken.
  virtual uint32_t create(const service_config& cfg) = 0;
  // ERROR_SERVICE_DOES_NOT_EXIST when unknown. A running service is deleted once it has stopped.
  virtual uint32_t remove(std::string_view name) = 0;
  virtual uint32_t query_config(std::string_view name, service_config& out) = 0;
  // Replaces the start type and account (the password is checked by whoever runs the service), and
  // the display name when one is given.
  uint32_t change_config(std::string_view name, uint32_t start_type, const std::string& account,
                         std::string_view display_name = {});
  uint32_t set_failure_actions(std::string_view name, const std::vector<service_failure_action>& actions,
                               uint32_t reset_seconds);
  virtual uint32_t query(std::string_view name, service_status& out) = 0;
  // ERROR_SERVICE_ALREADY_RUNNING when running, ERROR_SERVICE_DISABLED when disabled.
  virtual uint32_t start(std::string_view name) = 0;
  // SERVICE_CONTROL_STOP asks the service to stop (ERROR_SERVICE_NOT_ACTIVE when it is not running);
  // SERVICE_CONTROL_INTERROGATE only fills the status. `out` is the status after the control (the
  // local manager answers a stop once the service took it, ERROR_SERVICE_REQUEST_TIMEOUT after 30 s).
  virtual uint32_t control(std::string_view name, uint32_t code, service_status& out) = 0;
  // Every service with its display name and state, ordered by name ignoring case
  // (EnumServicesStatusA). A manager that cannot list answers ERROR_NOT_SUPPORTED.
  virtual uint32_t enumerate(std::vector<service_entry>& out);
  // The name of the service whose display name this is, ignoring case (GetServiceKeyNameA);
  // ERROR_SERVICE_DOES_NOT_EXIST when no service has it.
  virtual uint32_t key_name(std::string_view display_name, std::string& out);
  // Every dependency between the manager's services (Win32_DependentService). The base form reads
  // each enumerated service's settings; systemd answers its units' requirement and order relations.
  virtual uint32_t dependencies(std::vector<service_dependency>& out);

 protected:
  // Rewrites the stored settings of an existing service.
  virtual uint32_t store_config(const service_config& cfg) = 0;
};

// The local user a service account names: "" for none or "LocalSystem" (the manager's own
// account), else the name without a ".\" or "DOMAIN\" prefix and an "@domain" suffix.
std::string service_account_user(std::string account);

// The systemd back end when systemd runs the machine and we are root (and KX_SERVICE_MANAGER is not
// "local"), else the local back end in
// <layer root>/services.
std::unique_ptr<service_manager> open_service_manager();
std::unique_ptr<service_manager> open_local_service_manager(std::string folder);
std::unique_ptr<service_manager> open_systemd_service_manager(std::string unit_folder = "/etc/systemd/system");
// What the systemd back end reads of systemctl: the service units of `list-unit-files` (templates
// and aliases left out), and the entries of `show -p Id -p Description -p ActiveState -p MainPID`
// blocks (display name = Description), ordered by name ignoring case.
std::vector<std::string> systemd_service_units(const std::string& list_unit_files);
std::vector<service_entry> systemd_service_entries(const std::string& show);
// The dependencies among service units of `show -p Id -p Requires -p Requisite -p BindsTo -p After`
// blocks: each named service unit that a service unit requires or is ordered after (other kinds of
// unit left out), with the ".service" ends dropped.
std::vector<service_dependency> systemd_service_dependencies(const std::string& show);

// ---- the service side ----

// Runs `service_main` on a thread of its own when a service manager started this process, and
// delivers stop requests (SIGTERM, SIGINT) to the registered control handler on the calling thread
// until service_main returns. Answers ERROR_FAILED_SERVICE_CONTROLLER_CONNECT at once when the
// process was not started as a service.
uint32_t service_dispatch(std::string_view name, std::function<void(int, char**)> service_main, int argc,
                          char** argv);

// Called by service_main: the handler receives control codes on the dispatcher's thread.
// Answers false outside service_dispatch.
bool register_service_ctrl_handler(std::string_view name, std::function<void(uint32_t)> handler);

// Reports the service's state to the manager that started it (readiness, stop pending with its
// wait hint, stopped). False when the process was not started as a service.
bool set_service_status(const service_status& status);

}  // namespace platform
