// kxConfig: the configuration tool, run on the server in a terminal (console or SSH).
#include "base/logger.h"
#include "config/report_layout/layout_from_selection.h"
#include "config/report_layout/statistic_kinds.h"
#include "configtool/config_app.h"
#include "configtool/dialog.h"
#include "configtool/first_run_unattended.h"
#include "configtool/prop_sheet.h"
#include "configtool/report_layout_hook.h"
#include "configtool/service_signal.h"
#include "configtool/sheet_view.h"
#include "configtool/tui/open_url.h"
#include "configtool/tui/terminal.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  // The tool's own child that sets a service event as the service's account: nothing else runs.
  if (const char* event = std::getenv(kxconfig::kEventSetterVariable)) return kxconfig::set_named_event(event) ? 0 : 1;

  // Every relative path of the tool rests on its own folder.
  std::string stem = "kxConfig", self_program;
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    const std::filesystem::path exe(std::string(self, static_cast<size_t>(n)));
    stem = exe.stem().string();
    self_program = exe.string();
    if (::chdir(exe.parent_path().c_str()) != 0) std::perror("chdir");
  }
  setup_service_logger(".\\logs", stem);
  const std::string dashes(69, '-');
  service_logger()->info("{}", dashes);
  service_logger()->info("********** {} process launch **********", stem);
  service_logger()->info("{}", dashes);

  // The first run's default report templates get their layouts from the report builders.
  kxconfig::report_layout_builders builders;
  builders.selection_statistic_kinds = report_selection_statistic_kinds;
  builders.layout_from_selection = [](xml_obj* selection, xml_obj* root) {
    return report_layout_from_selection(selection, root, 0);
  };
  kxconfig::set_report_layout_builders(builders);

  std::string why;
  // "setup": the first run with fixed answers, for scripts; no terminal is needed.
  const std::vector<std::string> words = kxconfig::parse_command_line(argc, argv);
  if (!words.empty() && words.front() == kxconfig::kSetupWord) {
    kxconfig::unattended_answers answers;
    int rc = 1;
    if (!kxconfig::unattended_answers_from_environment(answers, why)) {
      std::fprintf(stderr, "%s setup: %s\n", stem.c_str(), why.c_str());
    } else {
      kxconfig::config_app app;
      app.program_name = stem;
      app.self_program = self_program;
      app.m_params = words;
      rc = kxconfig::run_unattended_first_run(app, answers, stdout);
    }
    shutdown_service_logger();
    return rc;
  }

  std::unique_ptr<tui::terminal> term = tui::terminal::open(why);
  if (!term) {
    const std::string line = stem + " runs in a terminal only: " + why + ".";
    std::fprintf(stderr, "%s\n", line.c_str());
    service_logger()->error("{}", line);
    shutdown_service_logger();
    return 0;
  }
  {
    kxconfig::config_app app;
    app.program_name = stem;
    app.self_program = self_program;
    app.boxes = term.get();
    app.m_params = kxconfig::parse_command_line(argc, argv);
    app.open_url = tui::open_url;
    app.run_sheet = [&](kxconfig::CKxConfigPropertySheet& sheet) { kxconfig::run_sheet_view(*term, sheet); };
    app.run_dialog = [&](kxconfig::CKxDialog& dialog) { kxconfig::run_dialog_view(*term, dialog); };
    app.InitInstance();
  }
  term.reset();
  shutdown_service_logger();
  return 0;
}
