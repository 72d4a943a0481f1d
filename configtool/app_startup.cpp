// The start-up of kxConfig: administrator check, machine keys, command word, service presence,
// config.xml, the service-start question, the page set, and the sheet's modal run.
#include "configtool/config_app.h"

#include "base/logger.h"
#include "config/record_file.h"
#include "config/runtime_event_switches.h"
#include "configtool/admin_account_page.h"
#include "configtool/ip_lockout_page.h"
#include "configtool/monitoring_service.h"
#include "configtool/navigation_page.h"
#include "configtool/default_config.h"
#include "configtool/defaults_page.h"
#include "configtool/first_run_finish.h"
#include "configtool/first_run_pages.h"
#include "configtool/first_run_unattended.h"
#include "configtool/service_account_page.h"
#include "configtool/service_owner.h"
#include "configtool/setup_progress.h"
#include "configtool/ssl_page.h"
#include "configtool/tool_texts.h"
#include "configtool/web_server_page.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kxconfig {

namespace {

constexpr const char* kAdminText =
    "The Kestrix Configuration application requires\r\nroot privileges (sudo ./kxConfig), or the account that owns\r\n"
    "this console installation, to execute.";

constexpr const char* kRepairProgram = "kx8dbrepair";

// The repair program runs hidden with its output drained and dropped. Answers what became of it:
// "" when it repaired (ended with 0), else why not in words.
std::string run_database_repair() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe for its output (") + std::strerror(errno) + ")";
  platform::spawn_request req;
  req.program = std::string(".\\") + kRepairProgram;
  req.command_line = kRepairProgram;
  req.stdout_fd = fds[1];
  platform::child_process child;
  const uint32_t rc = platform::spawn_process(req, child);
  ::close(fds[1]);
  std::string why;
  if (rc == 0) {
    char buf[512];
    while (::read(fds[0], buf, sizeof buf) > 0) {
    }
    const uint32_t code = child.wait();
    if (code != 0) why = "it ended with the exit code " + std::to_string(code);
  } else {
    why = "it could not be started (" + platform::win32_error_message(rc) + ")";
  }
  ::close(fds[0]);
  return why;
}

// A stored server-settings record that can be read (the first run then needs no defaults page).
bool server_settings_usable() { return cfg_load_server_settings_tree() != nullptr; }

bool file_exists(const char* path) {
  return platform::file_attributes(path) != platform::INVALID_FILE_ATTRIBUTES;
}

// The folder belongs to the caller: on a console installation its owner may change what the
// console run reads, as the owner could edit those files anyway.
bool folder_owned_by_caller() {
  struct stat st {};
  return ::stat(".", &st) == 0 && st.st_uid == ::geteuid();
}

// Runs "<program> install" from the installation folder and waits for it; true when it ran.
bool run_install_word(const char* program) {
  platform::spawn_request req;
  req.program = std::string(".\\") + program;
  req.command_line = std::string(program) + " install";
  platform::child_process child;
  if (platform::spawn_process(req, child) != 0) return false;
  child.wait();
  return true;
}

// A console installation (kxservice without a registered service) says what needs the service
// manager and offers to register both services; the start-up goes on whatever the answer. The
// offer is the first thing a first run shows: Esc there declines it, as it leaves every page.
void offer_registration(config_app& app) {
  if (app.box(kConsoleInstallationText, tui::buttons::yes_no, tui::icon::question, 1, tui::id_no) != tui::id_yes)
    return;
  if (::geteuid() != 0) {
    app.box(register_needs_root_text(), tui::buttons::ok, tui::icon::warning);
    return;
  }
  run_install_word(kServiceProgram);
  run_install_word(kReportServiceProgram);
  if (CService(app).installed()) app.box(registered_text(), tui::buttons::ok, tui::icon::information);
  else app.box(kRegisterFailedText, tui::buttons::ok, tui::icon::error);
}

}  // namespace

config_app::config_app() : m_mapCountries(country_table()) {}

int config_app::box(const std::string& text, tui::buttons kind, tui::icon mark, int default_index, int escape) {
  // What went wrong is kept in the log too, on one line.
  if (mark == tui::icon::error || mark == tui::icon::warning) {
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // one space for CR LF
      line += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    }
    if (mark == tui::icon::error) service_logger()->error("{}", line);
    else service_logger()->warn("{}", line);
  }
  if (!boxes) return tui::button_ids(kind).front();
  return boxes->ask({text, program_name, kind, mark, default_index, escape});
}

std::vector<std::string> parse_command_line(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i] ? argv[i] : "";
    if (!word.empty() && (word.front() == '/' || word.front() == '-')) word.erase(0, 1);
    out.push_back(std::move(word));
  }
  return out;
}

bool is_command_word(const std::string& word) {
  return word == kSetupWord || word == kFirstRunWord || word == kUpgradeWord || word == "v8dbutil";
}

bool config_app::InitInstance() {
  m_pRunningConfigXml.reset();

  uint8_t switches[runtime_event_switch_count] = {};
  switches[runtime_event_general] = 1;
  switches[runtime_event_debug] = 1;
  runtime_event_switches_publish(switches, runtime_event_switch_count);
  service_logger()->set_level(spdlog::level::debug);

  m_bFirstRunMode = false;
  m_bInChildDialog = false;

  const CService registered(*this);
  const bool console_installation = !registered.installed() && file_exists(kServiceProgram);
  if (::geteuid() != 0 && !(console_installation && folder_owned_by_caller())) {
    box(kAdminText, tui::buttons::ok, tui::icon::error);
    return false;
  }

  {
    auto manager = open_manager ? open_manager() : nullptr;
    ensure_machine_keys(monitoring_service_account(manager.get()));
  }

  if (!m_params.empty()) {
    const std::string& word = m_params.front();
    if (word == "v8dbutil") {
      // Not every installation carries the repair program: then nothing is repaired, and the
      // run says so rather than going on as if it had.
      if (!file_exists(kRepairProgram)) {
        box(std::string("The database repair program ") + kRepairProgram +
                " is not part of this installation: nothing was repaired.",
            tui::buttons::ok, tui::icon::error);
        return false;
      }
      start_service_if_stopped(*this);
      const std::string why = run_database_repair();
      if (why.empty()) {
        service_logger()->info("The database repair program {} ended successfully.", kRepairProgram);
      } else {
        repair_failed = true;
        box(std::string("The database repair program ") + kRepairProgram + " did not repair the database: " + why +
                ".",
            tui::buttons::ok, tui::icon::error);
      }
    } else if (word == kFirstRunWord || word == kUpgradeWord) {
      m_bFirstRunMode = true;
      if (preparation_runs_elsewhere()) {
        std::string text = kPreparationRunsText;
        text.front() = 'A';
        box(text, tui::buttons::ok, tui::icon::error);
        return false;
      }
    }
  }

  if (console_installation && !registered.other_installation().empty()) {
    // The service's name is taken by the other installation: registering this one would fail, and
    // nothing here may touch that service. Said once; the pages then work as for a console run.
    const std::string text = other_installation_text(registered.other_installation());
    service_logger()->info("{}", text);
    box(text, tui::buttons::ok, tui::icon::information);
  } else if (console_installation) {
    offer_registration(*this);
  } else if (!CService(*this).installed()) {
    box("Detected that Monitoring Service is NOT installed.\r\nPlease contact Varnholt for more information.",
        tui::buttons::ok, tui::icon::error);
    return false;
  }

  bool failed = false;
  if (!LoadConfigXml(failed)) {
    if (failed) return false;
    if (!CreateDefaultConfigXml(failed)) {
      // An existing file refused without a word would end the program silently: say why.
      if (!failed && !config_xml_unread.empty())
        box("The following file cannot be used: config.xml (" + config_xml_unread +
                "). Nothing was changed; repair or remove it and start kxConfig again.",
            tui::buttons::ok, tui::icon::warning);
      return false;
    }
  }

  // A first run on a folder an interrupted setup left: what that setup wrote below config goes, so
  // the first run's defaults do not stand beside half of its own.
  if (m_bFirstRunMode && !is_upgrade_run() && setup_unfinished()) {
    size_t removed = 0;
    std::string why;
    if (!setup_mark_undo(removed, why)) {
      service_logger()->error("First run: an earlier setup was interrupted, and {}.", why);
      box("An earlier \"kxConfig setup\" was interrupted, and " + why + ".", tui::buttons::ok, tui::icon::error);
      return false;
    }
    const std::string said = std::string(setup_mark_of_first_run() ? "An earlier first run (\"kxConfig firstrun\") did "
                                                                     "not finish"
                                                                   : "An earlier \"kxConfig setup\" was interrupted") +
                             "; the " + std::to_string(removed) +
                             (removed == 1 ? " file it wrote below config was" : " files it wrote below config were") +
                             " removed, and this first run prepares the folder whole.";
    service_logger()->warn("First run: {}", said);
    box(said, tui::buttons::ok, tui::icon::warning);
  }

  // A first run on an unprepared folder marks it before its first page writes below config (its
  // finish marks a prepared one), so a run that fails or is left has the next run start over.
  if (m_bFirstRunMode && !is_upgrade_run() && !installation_prepared(*this)) {
    if (std::string why; !setup_mark_begin(why, kFirstRunName)) {
      box("The first run cannot begin: " + why + ". Nothing was written below config.", tui::buttons::ok,
          tui::icon::error);
      return false;
    }
  }

  installation_unprepared = !m_bFirstRunMode && !installation_prepared(*this);
  if (installation_unprepared) {
    not_prepared_note = not_prepared_text(*this);
    service_logger()->warn("{}", not_prepared_note);
  }

  if (!m_bFirstRunMode) {
    if (!file_exists(kServiceProgram)) {
      box("Detected Corruption in Monitoring Service.\r\nPlease contact Varnholt for more information.",
          tui::buttons::ok, tui::icon::error);
      return false;
    }
    if (!CService(*this).installed()) {
      // A console run is started and stopped in its own terminal; nothing to ask here. One that
      // holds the folder's instance lock listens on what config.xml says (it re-reads it on each
      // save), so those bindings are its own.
      if (console_service_running()) m_pRunningConfigXml.reset(xml_clone(m_pConfigXml.get()));
      else m_pRunningConfigXml.reset();
    } else if (is_monitoring_service_stopped(*this)) {
      m_pRunningConfigXml.reset();
      if (box("Would you like to start the Monitoring Service?", tui::buttons::yes_no, tui::icon::question) ==
          tui::id_yes) {
        if (start_monitoring_service(*this) != 0) box("Failed to start the Kestrix service.");
        else m_pRunningConfigXml.reset(xml_clone(m_pConfigXml.get()));
      }
    } else {
      m_pRunningConfigXml.reset(xml_clone(m_pConfigXml.get()));
    }
  } else if ((CService(*this).installed() && !is_monitoring_service_stopped(*this)) ||
             (console_installation && console_service_running())) {
    m_pRunningConfigXml.reset(xml_clone(m_pConfigXml.get()));
  }

  const bool upgrade = m_bFirstRunMode && is_upgrade_run();
  CKxConfigPropertySheet sheet(*this, m_strCaption);
  std::vector<std::unique_ptr<CKxPropPage>> pages;
  const char* service_subtitle = "Control what account context the Kestrix Service (KestrixSrv) runs under.";
  const char* ports_subtitle = "Configure IP Address/Port combination(s) to listen on.";
  if (!m_bFirstRunMode) {
    pages.push_back(std::make_unique<CKxNavigationPage>(
        "Kestrix 11.2", "Configure Run-time Communications and Service Environment settings.", &sheet));
    pages.push_back(std::make_unique<CKxAdminAcct>(
        "Add Administrator Account", "Add an Administrator Account to Kestrix for use with web sessions.", &sheet));
    pages.push_back(std::make_unique<CWinServiceAccount>("Service Settings", service_subtitle, &sheet));
    pages.push_back(std::make_unique<CKxWebServer>("Communications Settings", ports_subtitle, &sheet));
    pages.push_back(std::make_unique<CKxSSL>("Communications: SSL",
                                             "Change the certificate Kestrix uses for secure communications.", &sheet));
    pages.push_back(std::make_unique<CKxWebServerIpAccessFlt>(
        "Communications: Lockout", "Allow or Disallow access to Kestrix based on the web browser's IP address.",
        &sheet));
  } else {
    pages.push_back(std::make_unique<CFirstRunWinServiceAccount>("First Run Service Settings", service_subtitle, &sheet));
    if (!upgrade) {
      pages.push_back(std::make_unique<CFirstRunWebServer>("First Run HTTP Server Settings", ports_subtitle, &sheet));
      pages.push_back(std::make_unique<CKxAdminAcct>(kFirstRunAdminTitle, kFirstRunAdminSubtitle, &sheet));
      if (!server_settings_usable())
        pages.push_back(std::make_unique<CKxDefaults>("First Run Default Kestrix Server Settings",
                                                      "Set the required default settings for Kestrix.", &sheet));
    }
    pages.push_back(std::make_unique<CFirstRunFinish>("First Run Complete", "Writing configuration settings to disk.",
                                                      &sheet));
  }
  sheet_page_titles.clear();
  for (auto& p : pages) {
    sheet.AddPage(p.get());
    sheet_page_titles.push_back(p->m_strTitle);
  }
  if (run_sheet) run_sheet(sheet);
  // The first run finished what its finish (or an interrupted setup) began: the mark goes. A finish
  // that could not write all it prepares leaves it, so the next run starts over.
  const bool finished = m_bFirstRunMode && !upgrade && sheet.result() == kIdFinish;
  if (finished && !save_failed && setup_unfinished()) {
    if (std::string why; !setup_mark_end(why)) {
      service_logger()->error("First run: {}.", why);
      box("The first run is complete, but " + why + ": the next \"kxConfig setup\" starts over.", tui::buttons::ok,
          tui::icon::error);
    }
  }
  if (m_bFirstRunMode && !upgrade && save_failed && setup_unfinished()) {
    closing_note = "The first run could not write all of its files (named in its boxes and in logs/" + program_name +
                   "_log.txt). " +
                   setup_run_again_text(kFirstRunName);
    service_logger()->error("First run: {}", closing_note);
    return false;
  }
  // A first run left before its finish work prepared nothing that counts; the next run starts over.
  if (m_bFirstRunMode && !upgrade && !installation_prepared(*this)) {
    closing_note = std::string("The first run ended before it was complete. ") + not_prepared_text(*this);
    service_logger()->info("{}", closing_note);
    return false;
  } else if (installation_unprepared) {
    closing_note = not_prepared_note;
  }
  // A first run (or upgrade) is asked to end with its finish; cancelled, it did not do its work,
  // and the exit code alone would not say so.
  if (m_bFirstRunMode && run_sheet && sheet.result() != kIdFinish) {
    if (closing_note.empty()) {
      closing_note = std::string(upgrade ? "The upgrade's first run" : "The first run") +
                     " was left before its finish: it did not write the first run's settings or start the service." +
                     (installation_prepared(*this) ? " This installation was prepared before and stays so."
                                                   : std::string(" ") + not_prepared_text(*this));
      service_logger()->info("{}", closing_note);
    }
    return false;
  }
  return !save_failed && !repair_failed;
}

}  // namespace kxconfig
