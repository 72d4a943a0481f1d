// The application object of kxConfig: the in-memory config.xml and the running-settings copy, the
// mode flags, and the start-up that leads to the property sheet.
//
// The object is the tool's one shared state; the sheet and every page reach it through their sheet.
// Everything outside the process goes through its hooks (boxes, help opener, service manager, clock),
// so the start-up and the pages run under tests with scripted answers. One thread (the window
// thread) uses it.
#pragma once

#include "base/xml.h"
#include "configtool/tui/box.h"
#include "platform/services.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kxconfig {

class CKxConfigPropertySheet;
class CKxDialog;

class config_app {
 public:
  config_app();

  std::string m_strCaption;
  bool m_bFirstRunMode = false;
  bool m_bInChildDialog = false;
  bool m_bConfigXmlLoaded = false;
  xml_ptr m_pConfigXml;
  xml_ptr m_pRunningConfigXml;
  // Counts the documents m_pConfigXml has held, so a page whose rows point into an older one
  // reloads them.
  uint64_t config_generation = 0;
  std::map<std::string, std::string, std::less<>> m_mapCountries;
  std::vector<std::string> m_params;  // the command line's words, one leading '/' or '-' removed

  // ---- hooks ----
  std::string program_name = "kxConfig";  // the caption of boxes
  tui::box_answerer* boxes = nullptr;
  // Opens a URL (help pages, links); false when it could not be handed to an opener.
  std::function<bool(const std::string& url)> open_url;
  std::function<std::unique_ptr<platform::service_manager>()> open_manager = [] {
    return platform::open_service_manager();
  };
  std::function<uint64_t()> tick_ms;              // monotonic milliseconds
  std::function<void(uint32_t ms)> sleep_ms;
  uint16_t default_ssl_port = 443;                // the port the default file tries to bind
  // Runs the sheet modally (the terminal view, or a test's driver).
  std::function<void(CKxConfigPropertySheet&)> run_sheet;
  // Runs a dialog modally until it ends (the terminal view, or a test's driver); without one a
  // dialog ends as cancelled.
  std::function<void(CKxDialog&)> run_dialog;
  // The tool's own program file; it sets named events of a service under another account from a
  // child running as that account ("" : not possible).
  std::string self_program;

  // A box with the program's caption; `escape`: the answer Esc gives where it otherwise gives none.
  int box(const std::string& text, tui::buttons kind = tui::buttons::ok, tui::icon mark = tui::icon::none,
          int default_index = 0, int escape = 0);

  // config.xml (file_config_xml.cpp).
  bool LoadConfigXml(bool& failed);
  // Why the last LoadConfigXml left an existing config.xml unread without a box ("" otherwise).
  std::string config_xml_unread;
  bool CreateDefaultConfigXml(bool& failed);
  bool save_config_xml();
  // Saves a change made on a page: the log names it ("<what>; config.xml saved."), and a failure
  // is said in a box and in the log. True when it was saved.
  bool save_change(const std::string& what);
  // Drops the document and reads config.xml again (a page's changes that were not saved go).
  void reload_config_xml();

  // The command line: true when the first word is "upgrade".
  bool is_upgrade_run() const { return !m_params.empty() && m_params.front() == "upgrade"; }

  // The start-up up to the closed sheet (app_startup.cpp). True when the run did what was asked:
  // false when it ended before the sheet, a save failed, a first run ended before it was
  // complete or the repair word could not repair (the program's exit code follows it).
  bool InitInstance();
  // A change could not be saved during this run; the repair word's program did not repair.
  bool save_failed = false;
  bool repair_failed = false;
  // The installation lacks the first run's accounts and defaults (the menu says so, in these words:
  // not_prepared_text as the start-up found the folder).
  bool installation_unprepared = false;
  std::string not_prepared_note;
  // A line for the terminal once the pages are closed ("" : none).
  std::string closing_note;
  // What the start-up built, for tests: the page titles of the sheet it ran.
  std::vector<std::string> sheet_page_titles;
};

// Sets the command line (argv without the program): each word keeps its text but for one leading
// slash or dash.
std::vector<std::string> parse_command_line(int argc, char** argv);
// The web server bindings of a config.xml document for the log: "http://127.0.0.1:8080, ...".
std::string bindings_text(const xml_obj* doc);
// The words the tool takes: "setup", "firstrun", "upgrade" and "v8dbutil".
bool is_command_word(const std::string& word);

}  // namespace kxconfig
