// kxConfig: the configuration tool, run on the server in a terminal (console or SSH).
#include "base/logger.h"
#include "base/program_usage.h"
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
#include "platform/inherited_signals.h"
#include "platform/standard_streams.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: kxConfig [setup | firstrun | upgrade | v8dbutil]\n"
    "  (no word)   the configuration pages: web server ports, SSL certificate, administrators,\n"
    "              service account and address lockout (in a terminal)\n"
    "  setup       prepare a new installation folder without questions: a plain HTTP binding on\n"
    "              127.0.0.1 (KX_WEB_PORT, 8080 unless given), the administrator \"admin\" (password\n"
    "              KX_ADMIN_PASSWORD, or a random one shown once) and this computer's defaults\n"
    "  firstrun    prepare a new installation folder with the first run's pages (in a terminal)\n"
    "  upgrade     the first run after an upgrade from an older service\n"
    "  v8dbutil    start the service if it is stopped and repair its database\n"
    "  --help      show this text\n"
    "  A word may also start with '-' or '/'.\n";

// The first stop signal that came while the pages ran, 0 for none.
std::atomic<int> stop_signal{0};

const char* signal_words(int sig) {
  switch (sig) {
    case SIGINT: return "Ctrl-C (SIGINT)";
    case SIGTERM: return "a TERM signal (SIGTERM)";
    default: return "the terminal's hang-up (SIGHUP)";
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::hold_standard_streams();
  platform::take_inherited_signals();
  // The tool's own child that sets a service event as the service's account: nothing else runs.
  if (const char* event = std::getenv(kxconfig::kEventSetterVariable)) return kxconfig::set_named_event(event) ? 0 : 1;

  for (int i = 1; i < argc; ++i)
    if (is_help_argument(argv[i])) return usage_help("kxConfig", kUsage);
  // One word at most: a word the tool does not take, or any word after the first, gets the usage
  // instead of a run that would do something else than was asked.
  const std::vector<std::string> given = kxconfig::parse_command_line(argc, argv);
  if (!given.empty() && !kxconfig::is_command_word(given.front())) return usage_refused("kxConfig", argv[1], kUsage);
  if (given.size() > 1) return usage_refused("kxConfig", argv[2], kUsage);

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
  if (!given.empty() && given.front() == kxconfig::kSetupWord) {
    kxconfig::unattended_answers answers;
    int rc = 1;
    if (!kxconfig::unattended_answers_from_environment(answers, why)) {
      std::fprintf(stderr, "%s setup: %s\n", stem.c_str(), why.c_str());
    } else {
      kxconfig::catch_setup_stops();
      kxconfig::config_app app;
      app.program_name = stem;
      app.self_program = self_program;
      app.m_params = given;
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
    return 1;
  }
  service_logger_keep_off_terminal();  // the log's lines and its own errors would tear the screen
  // Ctrl-C, TERM or the terminal's hang-up ends the pages where they stand and says so, instead of
  // the terminal library's silent exit with 1: an open question counts as unanswered, and work under
  // way (a save, the first run's finish) ends first.
  struct sigaction stop {};
  stop.sa_handler = [](int sig) {
    int none = 0;
    stop_signal.compare_exchange_strong(none, sig);
    tui::terminal::request_stop();
  };
  sigemptyset(&stop.sa_mask);
  // SIGINT or SIGHUP that its starter ignores (a background job, nohup) stays ignored.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP})
    if (struct sigaction was {}; ::sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
      ::sigaction(sig, &stop, nullptr);
  bool done;
  {
    kxconfig::config_app app;
    app.program_name = stem;
    app.self_program = self_program;
    app.boxes = term.get();
    app.m_params = given;
    // Without a desktop nothing could show the page; the help then shows in the terminal.
    app.open_url = [](const std::string& url) { return tui::desktop_present() && tui::open_url(url); };
    app.run_sheet = [&](kxconfig::CKxConfigPropertySheet& sheet) { kxconfig::run_sheet_view(*term, sheet); };
    app.run_dialog = [&](kxconfig::CKxDialog& dialog) { kxconfig::run_dialog_view(*term, dialog); };
    done = app.InitInstance();
    term.reset();
    if (!app.closing_note.empty()) std::printf("%s\n", app.closing_note.c_str());
  }
  int code = done ? 0 : 1;
  if (const int sig = stop_signal.load()) {
    const std::string what = "stopped by " + std::string(signal_words(sig)) +
                             "; what its pages had saved before stays, nothing else was changed.";
    std::printf("%s: %s\n", stem.c_str(), what.c_str());
    code = 128 + sig;
    service_logger()->warn("{} (exit code {})", what, code);
  }
  std::fflush(stdout);
  if (const std::string lost = service_logger_trouble(); !lost.empty())
    std::fprintf(stderr, "%s: the log logs/%s_log.txt misses lines of this run: %s\n", stem.c_str(), stem.c_str(),
                 lost.c_str());
  shutdown_service_logger();
  return code;
}
