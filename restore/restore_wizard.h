// kxrestore's wizard in the terminal: backup file, summary with the credential password, warnings
// of the check run, result of the restore run; around it the stop of both services (when the user
// agrees) and the offer to start them again. Answers the program's exit code (1 when not run as
// root or a service cannot be stopped, else 0).
#pragma once

#include "restore/restore_services.h"

#include <string>

namespace tui {
class terminal;
}

namespace kxrestore {

inline constexpr const char* kBoxCaption = "Kestrix Backup Restoration Application";
inline constexpr const char* kMonitoringService = "KestrixSrv";
inline constexpr const char* kReportingService = "KestrixRpt";

struct wizard_env {
  tui::terminal* term = nullptr;
  platform::service_manager* manager = nullptr;
  service_clock clock = service_clock::real();
  bool config_xml = false;  // -configxml
  std::string account;      // the monitoring service's account
};

int run_restore_wizard(wizard_env& env);

// The folder of the monitoring service's program ("KestrixSrv", else "Kestrix8"); "" when neither
// is known to the service manager.
std::string installation_folder(platform::service_manager* manager);

}  // namespace kxrestore
