// kxrestore: writes a configuration backup back into the installation, in the terminal.
#include "base/file_obj.h"
#include "base/log_line.h"
#include "base/logger.h"
#include "base/program_usage.h"
#include "config/record_file.h"
#include "configtool/service_owner.h"
#include "configtool/tui/terminal.h"
#include "platform/ascii.h"
#include "restore/restore_wizard.h"
#include "platform/inherited_signals.h"
#include "platform/standard_streams.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string real_folder(const std::string& folder) {
  char buf[PATH_MAX];
  return ::realpath(folder.c_str(), buf) ? buf : "";
}

// The folder this program lies in.
std::string program_folder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

// The name of the folder's owner, whom a console installation's files belong to.
std::string owner_of(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return {};
  const passwd* pw = ::getpwuid(st.st_uid);
  return pw ? pw->pw_name : "";
}

// A word of the command line or a folder as the messages and the log show it: a control character
// in a folder's name neither breaks the line nor reaches the terminal as an escape sequence.
std::string shown(const std::string& word) { return log_line_escape(word); }

int usage_error(const std::string& why) {
  std::fprintf(stderr, "kxrestore: %s\n\n%s", why.c_str(), kxrestore::kUsage);
  return kUsageRefusedExit;
}

}  // namespace

int main(int argc, char** argv) {
  platform::hold_standard_streams();
  platform::take_inherited_signals();
  bool config_xml = false;
  std::string named;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const std::string lower = platform::ascii_lower(word);
    if (lower == "--help" || lower == "-h" || lower == "-?" || lower == "/?" || lower == "help") {
      return usage_help("kxrestore", kxrestore::kUsage);
    }
    if (lower.find("-configxml") != std::string::npos) config_xml = true;
    else if (word.starts_with("-")) return usage_error("unknown option \"" + shown(word) + "\".");
    else if (!named.empty())
      return usage_error("more than one installation folder (\"" + shown(named) + "\", \"" + shown(word) + "\").");
    else named = word;
  }

  char cwd[PATH_MAX];
  const std::string start_folder = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
  auto manager = platform::open_service_manager();
  const std::string registered = real_folder(kxrestore::installation_folder(manager.get()));
  std::string folder, folder_why, other;
  if (!named.empty()) {
    folder = real_folder(named);
    struct stat st {};
    const std::string why = ::stat(named.c_str(), &st) != 0 ? std::string(std::strerror(errno))
                            : !S_ISDIR(st.st_mode)          ? std::string("it is not a folder")
                            : folder.empty() || !kxrestore::is_installation_folder(folder)
                                ? std::string("it holds neither kxservice nor config.xml")
                                : std::string();
    if (!why.empty()) {
      std::fprintf(stderr, "kxrestore: \"%s\" is not a Kestrix installation folder (%s).\n", shown(named).c_str(),
                   why.c_str());
      return 1;
    }
  } else if (!registered.empty()) {
    folder = registered;
    folder_why = ", the folder of the registered monitoring service (KestrixSrv)";
    // Started in or from another installation: it is not the one restored, and the page says so.
    for (const std::string& candidate : {start_folder, program_folder()})
      if (!candidate.empty() && kxrestore::is_installation_folder(candidate) && real_folder(candidate) != folder) {
        other = real_folder(candidate);
        break;
      }
  } else {
    for (const std::string& candidate : {start_folder, program_folder()})
      if (!candidate.empty() && kxrestore::is_installation_folder(candidate)) {
        folder = real_folder(candidate);
        break;
      }
  }

  // The log lies in the installation: with one found, it records even a run without a terminal.
  const bool in_folder = !folder.empty() && ::chdir(folder.c_str()) == 0;
  if (in_folder) {
    config_set_store_root(".");
    // The file log also keeps what lower code reports from reaching the terminal's screen.
    make_dirs(".\\logs");
    setup_service_logger(".\\logs", "kxrestore");
    service_logger_keep_off_terminal();  // the log's lines and its own errors would tear the screen
    service_logger()->info("kxrestore started in {} for the installation {}{}", shown(start_folder), shown(folder),
                           folder_why);
  }
  std::string why;
  std::unique_ptr<tui::terminal> term = tui::terminal::open(why);
  if (!term) {
    std::fprintf(stderr, "kxrestore runs in a terminal only: %s.\n", why.c_str());
    if (in_folder) {
      service_logger()->error("kxrestore ended: it runs in a terminal only: {}; nothing was restored (exit code 1)", why);
      shutdown_service_logger();
    }
    return 1;
  }
  // Ctrl-C, TERM or the terminal's hang-up ends the wizard where it stands and says so, instead of
  // the terminal library's silent exit or the hang-up's death in the middle of a restore: an open
  // question counts as unanswered and a restore under way is finished first.
  struct sigaction stop {};
  stop.sa_handler = [](int sig) {
    kxrestore::note_stop_signal(sig);
    tui::terminal::request_stop();
  };
  sigemptyset(&stop.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &stop, nullptr);
  if (!in_folder) {
    term->ask({"Unable to locate Kestrix Installation Directory\r\n\r\nRun kxrestore in the installation folder, or "
               "name the folder: kxrestore <folder>",
               kxrestore::kBoxCaption, tui::buttons::ok, tui::icon::error, 0});
    term.reset();
    std::fputs("kxrestore: no Kestrix installation found; run it in the installation folder or name the folder "
               "(kxrestore --help).\n",
               stderr);
    return 1;
  }
  kxrestore::wizard_env env;
  env.term = term.get();
  env.manager = manager.get();
  env.config_xml = config_xml;
  env.folder = folder;
  env.start_folder = start_folder;
  env.folder_why = folder_why;
  env.other = other;
  // Services registered for another folder are not this installation's: they are left alone.
  env.console = registered != folder;
  env.account = env.console ? owner_of(".") : kxconfig::monitoring_service_account(manager.get());
  const int code = kxrestore::run_restore_wizard(env);
  term.reset();
  if (!env.ending.empty()) std::printf("%s\n", env.ending.c_str());
  if (const std::string lost = service_logger_trouble(); !lost.empty())
    std::fprintf(stderr, "kxrestore: the log logs/kxrestore_log.txt misses lines of this run: %s\n", lost.c_str());
  // The log ends as the screen did: the same words, then the exit code.
  if (env.ending.empty()) {
    service_logger()->info("kxrestore ended with exit code {}", code);
  } else {
    std::string said = env.ending.starts_with("kxrestore: ") ? env.ending.substr(11) : env.ending;
    for (size_t at; (at = said.find("\n  ")) != std::string::npos;) said.replace(at, 3, " ");
    if (said.ends_with(".")) said.pop_back();
    if (code == 0) service_logger()->info("kxrestore ended: {} (exit code 0)", said);
    else service_logger()->error("kxrestore ended: {} (exit code {})", said, code);
  }
  shutdown_service_logger();
  return code;
}
