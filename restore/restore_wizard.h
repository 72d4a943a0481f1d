// kxrestore's wizard in the terminal: backup file, summary with the credential password, warnings
// of the check run, result of the restore run (both runs on the backup as the first page read it);
// around it the stop of both services (when the user agrees) and the offer to start them again. A
// console installation (neither service registered) has no services to stop; a run of its programs
// in the folder still blocks the restore (a kxservice of any account by its instance lock
// kxservice.lock, which the restore run holds while it replaces files and without which it writes
// nothing; a reporting service or kxrptsrv found running when Restore is pressed stops it too, and
// its lock kxrptsrv.lock is held beside the other). At its start the wizard completes or undoes an
// interrupted restore, holding kxservice.lock meanwhile, and shows what it did, or the notice the
// service's start left (config/restore_journal.h), then removes it.
// A service the wizard stopped that is not started again (the answer No, or a question nobody could
// answer) is named in the log, and in `ending` when the question went unanswered.
// Answers the program's exit code (1 when not run as root, nor as the owner of a console
// installation, or a service cannot be stopped, or the restore did not complete, or a service the
// wizard stopped could not be started again when asked to (said in `ending`); 128 + the signal
// when a stop signal ended the run before it was done (a page before the restore, an unanswered
// question of the restore, the offer to start a service again); else 0) and
// leaves in `ending` one line saying how the run ended, for the terminal after the wizard and
// for the log's last line.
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
  std::string account;      // the account restored files are given to
  std::string folder;       // the installation folder (the current folder), as shown
  std::string folder_why;   // after the folder on the first page: why it is this one ("" when named)
  std::string other;        // an installation kxrestore was started from or lies in that is not `folder`
  std::string start_folder; // the folder kxrestore was started in: relative backup paths rest on it
  bool console = false;     // a console installation: neither service is registered
  std::string ending;       // set by the wizard
};

int run_restore_wizard(wizard_env& env);

// For the signal handler: the signal (SIGINT, SIGTERM, SIGHUP) of the stop that follows; the
// first one counts. Lock-free.
void note_stop_signal(int sig);

// The folder of the monitoring service's program ("KestrixSrv", else "Kestrix8"); "" when neither
// is known to the service manager.
std::string installation_folder(platform::service_manager* manager);

// Whether `folder` (native) holds an installation: its monitoring service program or config.xml.
bool is_installation_folder(const std::string& folder);

// The usage text of kxrestore.
extern const char* const kUsage;

}  // namespace kxrestore
