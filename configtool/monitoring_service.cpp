/*
 * Starts, stops and restarts the registered service through the service manager, and words the
 * messages for installations that run in a console instead. CService first settles whether the
 * registered service belongs to this folder; restart_service and start_service_if_stopped touch
 * the service only if it does. Both then wait by polling until the service has changed state. They
 * also keep m_pRunningConfigXml, the copy of the settings the service was started with, which is
 * dropped before a start and taken again only after it succeeded.
 */
#include "configtool/monitoring_service.h"

#include "configtool/config_app.h"
#include "configtool/service_owner.h"
#include "configtool/tool_texts.h"
#include "platform/errors.h"
#include "platform/instance_lock.h"
#include "platform/services.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace kxconfig {

namespace {

// The steady clock never jumps when the computer's time is set, so the waits below measure true
// elapsed time. An app that replaces sleep_ms should replace tick_ms as well, or the timeouts go
// on counting real time.
uint64_t now_ms(config_app& app) {
  if (app.tick_ms) return app.tick_ms();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void sleep_for(config_app& app, uint32_t ms) {
  if (app.sleep_ms) app.sleep_ms(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Null when the app has no open_manager; callers must check before use.
std::unique_ptr<platform::service_manager> manager_of(config_app& app) {
  return app.open_manager ? app.open_manager() : nullptr;
}

// Sends the stop control and waits while the service is stop pending.
uint32_t stop_monitoring_service(config_app& app) {
  auto manager = manager_of(app);
  if (!manager) return platform::last_error() ? platform::last_error() : platform::ERROR_ACCESS_DENIED;
  platform::service_status st;
  // An error here, such as a refused control, ends the call before any waiting.
  if (const uint32_t rc = manager->control(kServiceName, platform::SERVICE_CONTROL_STOP, st)) return rc;
  const uint64_t start = now_ms(app);
  if (const uint32_t rc = manager->query(kServiceName, st)) return rc;
  // A service that is not stop pending at the first query skips the loop and counts as done.
  // Inside, the state is read before the clock, so a stop that completed during the last sleep
  // succeeds even past the limit.
  while (st.state == platform::SERVICE_STOP_PENDING) {
    sleep_for(app, st.wait_hint);
    if (const uint32_t rc = manager->query(kServiceName, st)) return rc;
    if (st.state == platform::SERVICE_STOPPED) return 0;
    if (now_ms(app) - start > kStopTimeoutMs) return platform::ERROR_TIMEOUT;
  }
  return 0;
}

void take_running_copy(config_app& app) {
  // A clone, so that later edits of m_pConfigXml do not alter the record of what the service was
  // started with.
  app.m_pRunningConfigXml.reset(xml_clone(app.m_pConfigXml.get()));
}

}  // namespace

CService::CService(config_app& app) : app_(app) {
  auto manager = manager_of(app);
  platform::service_config cfg;
  // No manager or no registered service leaves installed_ false with other_folder_ empty. A
  // service of another folder leaves installed_ false too, but with other_folder_ set, which is
  // how the message texts tell the two cases apart.
  if (!manager || manager->query_config(kServiceName, cfg) != 0) return;
  // Another installation's service is not this folder's to start, stop or move: the folder then
  // runs in a console, with the defaults.
  other_folder_ = other_installation_folder(cfg);
  if (!other_folder_.empty()) return;
  installed_ = true;
  start_type_ = cfg.start_type;
  account_ = cfg.account;
}

namespace {

constexpr const char* kServiceLockFile = ".\\kxservice.lock";  // held by a running kxservice of the folder

}  // namespace

// For a registered service an empty account stands for the local system account. Without one the
// answer is the user running this tool, since a console run would use that account: root is shown
// as the local system, and a user id without a passwd entry as its number.
std::string CService::shown_account() const {
  if (installed_) return account_.empty() ? std::string(kLocalSystem) : account_;
  if (::geteuid() == 0) return kLocalSystem;
  const passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_name ? pw->pw_name : std::to_string(::geteuid());
}

uint32_t start_monitoring_service(config_app& app) {
  auto manager = manager_of(app);
  if (!manager) return platform::last_error() ? platform::last_error() : platform::ERROR_ACCESS_DENIED;
  if (const uint32_t rc = manager->start(kServiceName)) return rc;
  platform::service_status st;
  if (const uint32_t rc = manager->query(kServiceName, st)) return rc;
  // `noted` is the time of the last progress. As long as the checkpoint rises, the wait goes on
  // without a limit of its own. With a wait hint of 2000, polls count as stale once more than 2000
  // ms pass without a higher checkpoint; later progress renews `noted` but does not set `stale`
  // back.
  uint64_t noted = now_ms(app);
  uint32_t checkpoint = st.checkpoint;
  uint32_t stale = 0;
  bool pending = st.state == platform::SERVICE_START_PENDING;
  while (st.state != platform::SERVICE_RUNNING) {
    sleep_for(app, kStartPollMs);
    if (const uint32_t rc = manager->query(kServiceName, st)) return rc;
    // Stopped after it was seen starting: the start failed (a program that did not run or ended
    // at once) and will not come to run; waiting out the stale polls would only delay the message.
    if (pending && st.state == platform::SERVICE_STOPPED)
      return st.win32_exit_code ? st.win32_exit_code : platform::ERROR_SERVICE_NOT_ACTIVE;
    // Remembers that the service was seen starting. Until then a stopped state may just be the one
    // from before the start, so it is polled again and not taken for a failure.
    pending = pending || st.state == platform::SERVICE_START_PENDING;
    if (st.checkpoint > checkpoint) {
      checkpoint = st.checkpoint;
      noted = now_ms(app);
    } else if (now_ms(app) - noted > st.wait_hint) {
      if (++stale >= kStalePollLimit) return platform::ERROR_TIMEOUT;
    }
  }
  return 0;
}

// A service that cannot be queried counts as stopped, so callers go on to the start, whose own
// error then reaches the user. A service that is starting or stopping counts as not stopped.
bool is_monitoring_service_stopped(config_app& app) {
  auto manager = manager_of(app);
  platform::service_status st;
  if (!manager || manager->query(kServiceName, st) != 0) return true;
  return st.state == platform::SERVICE_STOPPED;
}

// Tries to take the lock that a running kxservice holds. Only "already exists" means running; any
// other failure to take it reads as not running. The path is relative, so the working folder must
// be the installation folder, as main sets it.
bool console_service_running() {
  platform::instance_lock probe;
  return probe.take(kServiceLockFile) == platform::ERROR_ALREADY_EXISTS;
}

namespace {

// How this folder's console run is started.
std::string console_start_how() {
  // Both tests are needed: in /src/build/run/install the relative path leads to
  // /src/scripts/run.sh, while the folder's ending rules out an unrelated script three levels up
  // from some other installation.
  std::error_code ec;
  const bool script = std::filesystem::exists("../../../scripts/run.sh", ec) &&
                      std::filesystem::current_path(ec).string().ends_with("/build/run/install");
  return script ? "scripts/run.sh" : "\"./kxservice debug\" and \"./kxrptsrv debug\" in this folder";
}

std::string this_folder() {
  std::error_code ec;
  const std::string here = std::filesystem::current_path(ec).string();
  return here.empty() ? "this folder" : here;
}

}  // namespace

// A console run of this folder is reported first, even if another installation's service is
// registered, because stopping and starting that run is what brings in the new settings.
std::string console_service_text(bool running, const std::string& other_folder) {
  const std::string how = console_start_how();
  if (running)
    return "The Monitoring Service runs in a console on this installation: stop it with Ctrl-C and start " + how +
           " again to use the new settings.";
  if (!other_folder.empty())
    return "This installation's Monitoring Service is not running. Start it in a console with " + how +
           ". The registered service KestrixSrv belongs to the installation in " + other_folder +
           " and was left as it is.";
  return "The Monitoring Service is not running. Start it in a console with " + how +
         ", or register it as a service (sudo ./kxservice install).";
}

std::string other_installation_text(const std::string& other_folder) {
  return "The Monitoring Service registered on this computer (KestrixSrv) runs the kxservice of another "
         "installation, in " + other_folder + ". This installation (" + this_folder() +
         ") runs in a console: its settings are saved to this folder's files and take effect when this folder's "
         "kxservice starts (" + console_start_how() + "). Nothing is started, stopped or changed for the service of " +
         other_folder + ".";
}

namespace {

// systemd runs the computer's services (the service manager then registers the services with it).
bool systemd_runs() {
  // The error code overload keeps a failed lookup from throwing; it then counts as no systemd.
  std::error_code ec;
  return ::geteuid() == 0 && std::filesystem::is_directory("/run/systemd/system", ec);
}

}  // namespace

std::string register_needs_root_text() {
  return std::string("Registering the services needs root. Stop the console run (Ctrl-C), then run in the "
                     "installation folder:\r\n  sudo ./kxservice install\r\n  sudo ./kxrptsrv install\r\n") +
         (systemd_runs() ? "  sudo systemctl start KestrixSrv"
                         : "  sudo ./kxConfig\r\nwhich offers to start the Monitoring Service.");
}

std::string registered_text() {
  const std::string start = systemd_runs()
                                ? "then \"systemctl start KestrixSrv\" starts both and \"systemctl stop KestrixSrv\" "
                                  "stops both."
                                : "then start kxConfig again, which offers to start the Monitoring Service.";
  return "The Monitoring Service and the Reporting Service are registered and start with the computer. Stop the "
         "console run (Ctrl-C); " + start;
}

// `quiet` holds back the message boxes only; the stop and the start are done all the same. False
// means that the service was not started here, which includes an installation without its own
// registered service.
bool restart_service(config_app& app, bool quiet) {
  if (const CService service(app); !service.installed()) {
    // Nothing to restart when no console run holds the folder: the next start reads the new settings.
    if (!quiet)
      app.box(console_service_text(console_service_running(), service.other_installation()), tui::buttons::ok,
              tui::icon::information);
    app.m_pRunningConfigXml.reset();
    return false;
  }
  if (!is_monitoring_service_stopped(app)) {
    // A failed stop is reported but does not end the restart: the start is still tried, and its
    // result decides the answer.
    if (stop_monitoring_service(app) != 0 && !quiet) app.box("Failed to Stop the Kestrix service.");
  }
  // Dropped before the start, so that a failed start leaves no copy that claims to be the running
  // settings.
  app.m_pRunningConfigXml.reset();
  if (start_monitoring_service(app) != 0) {
    if (!quiet) app.box("Failed to Start the Kestrix service.");
    return false;
  }
  take_running_copy(app);
  return true;
}

bool start_service_if_stopped(config_app& app) {
  if (const CService service(app); !service.installed()) {
    app.box(console_service_text(console_service_running(), service.other_installation()), tui::buttons::ok,
            tui::icon::information);
    return false;
  }
  // A service already running is left alone, and so is the copy of its settings: the document in
  // memory may hold changes it has not read.
  if (!is_monitoring_service_stopped(app)) return true;
  app.m_pRunningConfigXml.reset();
  if (start_monitoring_service(app) != 0) {
    app.box("Failed to Start the Kestrix service.");
    return false;
  }
  take_running_copy(app);
  return true;
}

}  // namespace kxconfig
