#include "restore/restore_wizard.h"

#include "base/error_text.h"
#include "base/logger.h"
#include "config/restore_journal.h"
#include "configtool/service_owner.h"
#include "platform/errors.h"
#include "platform/instance_lock.h"
#include "configtool/tui/form.h"
#include "configtool/tui/terminal.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "restore/restore_archive.h"
#include "restore/restore_backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

namespace kxrestore {

namespace {

enum { kNext = 1, kCancel = 2, kBack = 1041 };

constexpr const char* kServiceLock = "kxservice.lock";    // held by a running kxservice of the folder
constexpr const char* kReportingLock = "kxrptsrv.lock";   // held by a running kxrptsrv of the folder
// kxConfig keeps the settings it read and writes them back when the user saves or applies them.
constexpr const char* kConfigToolOpen =
    "kxConfig is open on this installation: settings it saves after the restore would replace the restored ones.";

// The first stop signal that came, 0 for none.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Why the wizard stops early, as the ending says it.
const char* stop_cause() {
  switch (stop_signal.load()) {
    case SIGINT: return "stopped by Ctrl-C (SIGINT)";
    case SIGTERM: return "stopped by a TERM signal (SIGTERM)";
    default: return "the terminal went away";
  }
}

// What a later run does about a restore a stop left undone.
constexpr const char* kRunAgain = "Run kxrestore again to restore the backup.";

// Every question of the wizard is whether to do something: Esc answers No, as it leaves the pages.
int box(wizard_env& env, const std::string& text, tui::buttons kind = tui::buttons::ok,
        tui::icon mark = tui::icon::none) {
  return env.term->ask({text, kBoxCaption, kind, mark, 0, kind == tui::buttons::yes_no ? tui::id_no : 0});
}

// What kind of thing a path names that is not a regular file.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Why `path` (absolute) cannot be chosen as the backup file; "" when it can be read. Runs on every
// keystroke: only a regular file is ever opened (a pipe or a device would block the open or the
// read), and without waiting.
std::string why_not_readable(const std::string& path) {
  if (path.empty()) return "Type the path of the backup file (.kxbackup) to go on.";
  if (path.size() > 259) return "The path is longer than 259 characters.";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    return e == ENOENT || e == ENOTDIR ? "There is no file " + path + "."
                                       : "The file " + path + " cannot be read: " + std::strerror(e) + ".";
  }
  if (S_ISDIR(st.st_mode)) return path + " is a folder; name a backup file in it.";
  if (!S_ISREG(st.st_mode)) return path + " is " + kind_of(st.st_mode) + ", not a backup file.";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    return "The file " + path + " cannot be read: " + std::strerror(e ? e : EACCES) + ".";
  }
  struct stat now {};
  const bool regular = ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode);
  ::close(fd);
  return regular ? "" : path + " is " + kind_of(now.st_mode) + ", not a backup file.";
}

// Whether a program holds this installation's instance lock `file` (kxservice.lock, kxrptsrv.lock
// of the current folder), whatever account runs it. A lock file this account cannot open (a
// service of root's) is looked up in the system's table of locks.
bool lock_held(const char* file) {
  struct stat st {};
  if (::stat(file, &st) != 0) return false;  // no such program has run here
  const int fd = ::open(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
  }
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the device in hex, the inode in decimal.
    std::istringstream f(line);
    std::string n, kind, mode, access, pid, where;
    if (!(f >> n >> kind >> mode >> access >> pid >> where) || kind != "FLOCK") continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3 && inode == st.st_ino &&
        major == ::major(st.st_dev) && minor == ::minor(st.st_dev))
      return true;
  }
  return false;
}

bool service_lock_held() { return lock_held(kServiceLock); }

// Takes a service's instance lock `file`, giving a lock file it makes to the service's account: 0,
// or ERROR_ALREADY_EXISTS while the program holds it, or the error that kept it from being opened.
uint32_t take_lock(platform::instance_lock& lock, const char* file, const std::string& account) {
  const bool existed = ::access(file, F_OK) == 0;
  const uint32_t rc = lock.take(file, "kxrestore");
  if (rc == 0 && !existed) kxconfig::give_to_service_account(file, account);
  return rc;
}

// A log line as a sentence for a box or a note: without its severity and line end.
std::string sentence(std::string line) {
  if (line.size() > 2 && line[1] == ':') line.erase(0, 2);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The log's lines as {severity digit, text}, without their line ends.
std::vector<std::pair<char, std::string>> lines_of(const std::string& log) {
  std::vector<std::pair<char, std::string>> out;
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = std::min(log.find('\n', at), log.size());
    std::string line = log.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2) out.emplace_back(line[0], line.substr(2));
  }
  return out;
}

// The list rows of the log: severity column "error", "warn" or "ok", then the text.
std::vector<std::string> rows_of(const std::string& log) {
  std::vector<std::string> out;
  for (const auto& [severity, text] : lines_of(log)) {
    std::string row = severity == '1' ? "error" : severity == '2' ? "warn" : "ok";
    row.resize(10, ' ');
    out.push_back(row + text);
  }
  return out;
}

// The run's findings into the program's log, each at its severity.
void log_findings(const std::string& run, const std::string& log) {
  for (const auto& [severity, text] : lines_of(log)) {
    if (severity == '1') service_logger()->error("{}: {}", run, text);
    else if (severity == '2') service_logger()->warn("{}: {}", run, text);
    else service_logger()->info("{}: {}", run, text);
  }
}

// A process running this installation's program of that name (the services are stopped by now,
// so such a process runs outside the service manager). Other installations' programs do not count.
bool process_running(const std::string& name) {
  std::error_code ec;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return false;
  const std::string wanted = std::string(cwd) + "/" + name;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink((e.path() / "exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    std::string exe(buf, static_cast<size_t>(n));
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    if (exe == wanted) return true;
  }
  return false;
}

// The summary of a checked archive, as the summary page shows it.
std::string version_of(const backup_archive& a) {
  return std::to_string(a.product >> 16) + "." + std::to_string(a.product & 0xFF) + "." + std::to_string(a.build);
}
std::string date_of(const backup_archive& a) {
  const time_t when = static_cast<time_t>(a.written);
  std::tm utc{};
  char buf[64];
  std::string date = ::gmtime_r(&when, &utc) && ::asctime_r(&utc, buf) ? buf : "";
  while (!date.empty() && date.back() == '\n') date.pop_back();
  return date;
}

// The terminal's answers to the restore's questions, noting one left unanswered (a stop, or the
// terminal went away).
struct noting_answerer final : tui::box_answerer {
  explicit noting_answerer(tui::box_answerer* to) : inner(to) {}
  int ask(const tui::box_request& request) override {
    const int a = inner ? inner->ask(request) : tui::id_no;
    if (a == tui::id_none) unanswered = true;
    return a;
  }
  tui::box_answerer* inner;
  bool unanswered = false;
};

constexpr const char* kKeys = "Tab and Shift+Tab move between the fields and buttons, Enter presses the focused "
                              "button (in a field it moves on), Alt with the underlined letter presses a button, "
                              "PgUp and PgDn scroll a long list, Esc cancels.";

class wizard {
 public:
  explicit wizard(wizard_env& env) : env_(env) {}

  int run() {
    int page = 0;
    int code = 0;
    bool done = false;
    while (!done) {
      int r = 0;
      switch (page) {
        case 0: r = backup_page(); break;
        case 1: r = summary_page(code); break;
        case 2: r = warnings_page(); break;
        default: r = result_page(code); break;
      }
      if (r == kNext) ++page;
      else if (r == kBack) --page;
      else if (r == kCancel) {
        done = page == 3 || box(env_, "Are you sure you want to Exit?", tui::buttons::yes_no) == tui::id_yes;
        if (done && page < 3) env_.ending = "kxrestore: cancelled; nothing was restored.";
      } else {
        // -1: the program ends (code set); 0: the terminal went away before anything was written
        if (r == 0 && page < 3) {
          code = 1;
          stopped_ = true;
          env_.ending = std::string("kxrestore: ") + stop_cause() + " before the restore; nothing was restored. " +
                        kRunAgain;
        }
        done = true;
      }
      if (page > 3) done = true;
    }
    return code;
  }

  // Whether a stop signal or the terminal's loss ended the run before it was done.
  bool stopped() const { return stopped_; }
  // Whether a service the wizard stopped could not be started again when asked to.
  bool start_failed() const { return start_failed_; }

  // After run(): offers to start the services the wizard stopped.
  void offer_service_restart() {
    if (!env_.manager) return;
    for (const auto& [name, stopped, question, failure, title] :
         {std::tuple{kMonitoringService, stopped_monitoring_, " Would you like to start the Kestrix Monitoring service now?",
                     "Unable to start the Kestrix Monitoring Service", "Kestrix Monitoring service"},
          std::tuple{kReportingService, stopped_reporting_, " Would you like to start the Kestrix Reporting service now?",
                     "Unable to start the Kestrix Reporting Service", "Kestrix Reporting service"}}) {
      if (!stopped || service_query_state(*env_.manager, name) != platform::SERVICE_STOPPED) continue;
      const int answer = box(env_, question, tui::buttons::yes_no);
      if (answer == tui::id_none) {
        // Nobody is there to answer: the service stays stopped, and the ending says so.
        const std::string left = std::string("The ") + title + " (" + name +
                                 "), stopped for the restore, was not started again: " + stop_cause() +
                                 " before the question was answered.";
        service_logger()->warn("{}", left);
        env_.ending += (env_.ending.empty() ? "kxrestore: " : "\n  ") + left;
        stopped_ = true;
        continue;
      }
      if (answer != tui::id_yes) {
        service_logger()->info("{} stays stopped, as answered", name);
        continue;
      }
      const uint32_t rc = service_start_wait(*env_.manager, name, env_.clock);
      if (rc == 0) {
        service_logger()->info("{} started again", name);
      } else {
        // Asked for and not done: said with its cause after the screen, and the run fails.
        std::string cause = rc == kWaitTimedOut     ? "it did not start within 20 s"
                            : rc == kProcessAborted ? std::string("it ended during its start (logs/") +
                                                          (name == std::string_view(kMonitoringService)
                                                               ? "KestrixSrv"
                                                               : "KestrixRpt") +
                                                          "_log.txt says why)"
                                                    : win32_error_text(rc);
        if (cause.empty()) cause = "error " + std::to_string(rc);
        const std::string left = std::string("The ") + title + " (" + name +
                                 "), stopped for the restore, could not be started again: " + cause + ".";
        service_logger()->error("{} {}", failure, left);
        box(env_, std::string(failure) + "\r\n\r\n" + left, tui::buttons::ok, tui::icon::error);
        env_.ending += (env_.ending.empty() ? "kxrestore: " : "\n  ") + left;
        start_failed_ = true;
      }
    }
  }

 private:
  tui::form base(const char* subtitle) {
    tui::form f;
    f.caption = "Kestrix Restore";
    f.title = "Kestrix Restore";
    f.subtitle = subtitle;
    return f;
  }

  // The chosen path as the user means it: relative paths rest on the folder kxrestore started in.
  std::string chosen() const {
    if (path_.empty()) return path_;
    const char* home = std::getenv("HOME");
    std::filesystem::path p;
    if (path_.front() == '/') p = path_;
    else if (path_.starts_with("~/") && home && *home) p = std::filesystem::path(home) / path_.substr(2);
    else p = std::filesystem::path(env_.start_folder) / path_;
    return p.lexically_normal().string();
  }

  int backup_page() {
    tui::form f = base("Select the backup file you would like to restore.");
    f.text = {"This restore application recovers a previous backup of Kestrix configuration data. This restore "
              "application may also be used to restore backup data from Kestrix of older versions into an "
              "installation of the same version.",
              "Backup files are created using Kestrix's internal maintenance feature. They can be easily identified "
              "by their extension: kxbackup or kx9backup.",
              "Warning: The restore process will overwrite any duplicate objects. This means that any existing "
              "configuration data may be overwritten during the restore."};
    f.fields = {{"Backup File:", &path_}};
    f.rows = {"Restore into the installation " + env_.folder + env_.folder_why + "."};
    if (!env_.other.empty())
      f.rows.push_back("Not into " + env_.other + ": to restore that installation, name it: kxrestore " + env_.other);
    f.help = "Type the path of the backup file to restore (a .kxbackup file made by the internal maintenance "
             "or downloaded from the web interface). A relative path starts at the folder kxrestore was started "
             "in, ~/ at your home folder. Next checks the whole file before anything is restored.\r\n\r\n" + std::string(kKeys);
    auto update = [&](tui::form& g) {
      g.note = why_not_readable(chosen());
      g.buttons[1].enabled = g.note.empty();
    };
    f.buttons = {{kBack, "< &Back", false}, {kNext, "&Next >", false}, {kCancel, "Cancel", true}};
    update(f);
    for (;;) {
      const int r = tui::run_form(*env_.term, f, update);
      if (r != kNext) return r == kBack ? 0 : r;
      update(f);
      if (!f.note.empty()) continue;
      std::string why;
      if (read_backup_archive(chosen(), archive_, why)) return kNext;
      log_findings("Backup file refused", why);
      box(env_, sentence(why), tui::buttons::ok, tui::icon::error);
      f.note = sentence(why);
      f.buttons[1].enabled = false;
    }
  }

  int summary_page(int& code) {
    const backup_archive& a = archive_;
    tui::form f = base("Backup Summary");
    f.text = {"The following table displays information about the selected backup file.",
              "If this is not the backup file you wish to restore, click the back button to select another file."};
    f.rows = {"Kestrix Version:      " + version_of(a), "Date of Backup:       " + date_of(a),
              "Items in backup:      " + std::to_string(a.entries.size()),
              "Kestrix Server Name:  " + (a.server.empty() ? std::string("N/A") : a.server),
              "Credential used:      " +
                  (a.credential.empty() ? std::string("A Credential was not used to back up the Credential Database.")
                                        : a.credential)};
    std::string password = password_;
    f.fields = {{"Credential Password:", &password, true, !a.credential.empty()}};
    f.buttons = {{kBack, "< &Back", true}, {kNext, "&Next >", true}, {kCancel, "Cancel", true}};
    f.focus = kNext;
    f.help = "The backup was checked whole and can be restored. When it holds the credential database, type the "
             "password of the credential named above: the database is restored only with it. Next stops the "
             "services (after asking) and checks what the restore would overwrite; nothing is written yet.\r\n\r\n" +
             std::string(kKeys);
    for (;;) {
      const int r = tui::run_form(*env_.term, f);
      if (r != kNext) return r;
      password_ = password;
      const int p = prepare_restore(code, f.note);
      if (p != 0) return p;
    }
  }

  // kNext to go on, 0 to stay on the page (`note` says why), -1 to end the program.
  int prepare_restore(int& code, std::string& note) {
    note.clear();
    auto stopped = [&](const char* name) {
      return env_.manager && service_query_state(*env_.manager, name) == platform::SERVICE_STOPPED;
    };
    if (!env_.console && (!stopped(kMonitoringService) || !stopped(kReportingService))) {
      if (box(env_, "The restore requires that both Kestrix Monitoring and Reporting services are not running. Would "
                    "you like to stop them now?",
              tui::buttons::yes_no) != tui::id_yes) {
        note = "Both services must be stopped before the restore: Next asks again.";
        return 0;
      }
      for (const auto& [name, text, flag] :
           {std::tuple{kMonitoringService, "Unable to stop the Kestrix Monitoring Service", &stopped_monitoring_},
            std::tuple{kReportingService, "Unable to stop the Kestrix Reporting Service", &stopped_reporting_}}) {
        if (stopped(name)) continue;
        if (!env_.manager || service_stop_wait(*env_.manager, name, env_.clock) != 0) {
          box(env_, text);
          env_.ending = std::string("kxrestore: ") + text + "; nothing was restored.";
          code = 1;
          return -1;
        }
        *flag = true;
      }
    }
    if (service_lock_held() || lock_held(kReportingLock) || process_running("kxservice") ||
        process_running("kxrptsrv")) {
      box(env_, "The restore requires that both Kestrix Monitoring and Reporting aren't running. It looks like either "
                "kxservice or kxrptsrv is running in a console on this installation. Please close them!");
      note = "kxservice or kxrptsrv runs in this installation's folder: stop it, then press Next.";
      return 0;
    }
    if (process_running("kxConfig")) {
      box(env_, std::string(kConfigToolOpen) + " Close kxConfig, then press Next.");
      note = "kxConfig runs on this installation: close it, then press Next.";
      return 0;
    }
    return kNext;
  }

  restore_options options(bool restore) {
    restore_options o;
    o.archive = chosen();
    o.checked = &archive_;  // the backup the summary showed, even if its file was replaced since
    o.password = password_;
    o.restore = restore;
    o.config_xml = env_.config_xml;
    o.account = env_.account;
    o.boxes = env_.term;
    return o;
  }

  int warnings_page() {
    std::string log;
    if (password_.empty())
      log += "2:No credential database will be restored. Was not backed up or no password has been provided.\r\n";
    const bool restorable = restore_backup(options(false), log);
    log_findings("Check of " + chosen(), log);
    if (log.empty()) log = "3:No Warnings";
    tui::form f = base("The following table displays any warnings detected before the restore is executed.");
    f.text = {"To continue with the backup restoration, click next to complete the procedure."};
    f.rows = {"Severity  Warning"};
    for (const std::string& r : rows_of(log)) f.rows.push_back(r);
    f.buttons = {{kBack, "< &Back", true}, {kNext, "&Restore >", restorable}, {kCancel, "Cancel", true}};
    f.focus = kNext;
    if (!restorable) f.note = "This backup cannot be restored (the error above): go Back to choose another file.";
    f.help = "Nothing has been written yet. The list names what the restore would overwrite. Restore writes the "
             "backup into this installation; Back returns to the summary.\r\n\r\n" + std::string(kKeys);
    return tui::run_form(*env_.term, f);
  }

  int result_page(int& code) {
    std::string log;
    bool complete = false;
    bool opened = false;
    noting_answerer answers(env_.term);
    {
      // Both services' instance locks, held while files are replaced: a service started meanwhile
      // refuses to run instead of reading half a restore. The reporting service keeps the link
      // settings of config.xml it read at its start: one started since the summary's check would
      // outlive the restore with the old ones.
      platform::instance_lock lock, reporting_lock;
      const uint32_t rc = take_lock(lock, kServiceLock, env_.account);
      const uint32_t reporting_rc = rc == 0 ? take_lock(reporting_lock, kReportingLock, env_.account) : 0;
      const bool reporting = reporting_rc == platform::ERROR_ALREADY_EXISTS ||
                             (!env_.console && env_.manager &&
                              service_query_state(*env_.manager, kReportingService) != platform::SERVICE_STOPPED) ||
                             process_running("kxrptsrv");
      if (rc == platform::ERROR_ALREADY_EXISTS) {
        log = "1:The monitoring service started in this installation meanwhile (it holds kxservice.lock). Nothing "
              "was restored.\r\n";
      } else if (rc != 0) {
        // Without the lock nothing keeps a service from starting on half a restore.
        log = "1:The monitoring service's lock kxservice.lock could not be taken (" + win32_error_text(rc) +
              "), and without it the service could start on half a restore. Nothing was restored: run kxrestore "
              "as root.\r\n";
      } else if (reporting) {
        log = "1:The Kestrix Reporting service (KestrixRpt) or kxrptsrv started in this installation meanwhile. "
              "Nothing was restored: stop it and restore again.\r\n";
      } else if (process_running("kxConfig")) {
        log = "1:" + std::string(kConfigToolOpen) + " Nothing was restored: close kxConfig and restore again.\r\n";
      } else if (reporting_rc != 0) {
        log = "1:The reporting service's lock kxrptsrv.lock could not be taken (" + win32_error_text(reporting_rc) +
              "), and without it the reporting service could start on half a restore. Nothing was restored: run "
              "kxrestore as root.\r\n";
      } else {
        restore_options o = options(true);
        o.boxes = &answers;
        o.notice_shown_later = true;  // by the result page below
        opened = restore_backup(o, log, &complete);
      }
    }
    // A stop while the restore runs lets it end first; only a question it left unanswered cuts it short.
    const bool cut_short = !complete && answers.unanswered;
    if (complete) log += "3:Restore Complete";
    log_findings("Restore of " + chosen(), log);
    tui::form f = base(complete ? "Restore Complete." : opened ? "The restore did not complete." : "Nothing was restored.");
    f.text = {"The following table displays any errors detected during the restore process."};
    f.rows = {"Severity  Warning"};
    for (const std::string& r : rows_of(log)) f.rows.push_back(r);
    f.buttons = {{kNext, "&Exit", true}};
    f.escape = kNext;
    f.help = "The restore has ended as the list says. Exit ends kxrestore and offers to start the services it "
             "stopped.\r\n\r\n" + std::string(kKeys);
    if (complete) {
      env_.ending = "kxrestore: Restore Complete (" + chosen() + ").";
    } else {
      code = 1;
      stopped_ = cut_short;
      env_.ending = std::string("kxrestore: ") + (cut_short ? std::string(stop_cause()) + " during the restore; " : "") +
                    (opened ? "the restore did not complete" : "nothing was restored") + " (" + chosen() + "):";
      for (const std::string& line : rows_of(log))
        if (line.starts_with("error")) env_.ending += "\n  " + line.substr(10);
      if (cut_short) env_.ending += std::string("\n  ") + kRunAgain;
    }
    const int r = tui::run_form(*env_.term, f);
    // The notice the restore run left says what it did until this page has said it, which a key
    // pressed on it shows; a stop or a closed terminal leaves it for the next run to tell.
    if (opened && r != 0) restore_notice_remove();
    return r == kNext ? -1 : r;
  }

  wizard_env& env_;
  bool stopped_ = false;  // a stop signal or the terminal's loss ended the run before it was done
  bool start_failed_ = false;
  std::string path_;
  std::string password_;
  backup_archive archive_;
  bool stopped_monitoring_ = false;
  bool stopped_reporting_ = false;
};

}  // namespace

void note_stop_signal(int sig) {
  int none = 0;
  stop_signal.compare_exchange_strong(none, sig);
}

const char* const kUsage =
    "Usage: kxrestore [-configxml] [installation-folder]\n"
    "       kxrestore --help\n"
    "\n"
    "Writes a configuration backup (.kxbackup) back into a Kestrix installation, in a terminal.\n"
    "The backup is checked whole first; a damaged or incomplete file is refused and nothing changes.\n"
    "\n"
    "  -configxml           also write the backup's config.xml back\n"
    "  installation-folder  the installation to restore into; without it, the folder of the\n"
    "                       registered monitoring service, else the current folder when it holds\n"
    "                       an installation, else this program's own folder\n"
    "  --help               this text\n"
    "\n"
    "Run it as root, or as the owner of a console installation. Both services must be stopped:\n"
    "the wizard offers to stop them and to start them again afterwards.\n";

std::string installation_folder(platform::service_manager* manager) {
  if (!manager) return {};
  for (const char* name : {"KestrixSrv", "Kestrix8"}) {
    platform::service_config cfg;
    if (manager->query_config(name, cfg) != 0 || cfg.argv.empty()) continue;
    const std::string& program = cfg.argv.front();
    const size_t slash = program.find_last_of("/\\");
    if (slash != std::string::npos) return program.substr(0, slash + 1);
  }
  return {};
}

bool is_installation_folder(const std::string& folder) {
  struct stat st {};
  for (const char* name : {"/kxservice", "/config.xml"})
    if (::stat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  return false;
}

int run_restore_wizard(wizard_env& env) {
  struct stat st {};
  const bool owner = env.console && ::stat(".", &st) == 0 && st.st_uid == ::geteuid();
  if (::geteuid() != 0 && !owner) {
    box(env, "The Kestrix Restore program requires admin privileges to run");
    env.ending = "kxrestore: run it as root (sudo), or as the owner of a console installation.";
    return 1;
  }
  // One kxrestore per installation: a second one would take the first's hold on kxservice.lock for
  // a service of the folder. The folder itself is locked, so no file is added to it; kxConfig's
  // setup and first run take the same lock.
  const int own = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own >= 0 && ::flock(own, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(own);
    box(env, "Another kxrestore, or a kxConfig setup or first run, is running for this installation. Let it end, "
             "then start kxrestore again.",
        tui::buttons::ok, tui::icon::error);
    env.ending = "kxrestore: another kxrestore or kxConfig setup runs for the installation " + env.folder +
                 "; nothing was restored.";
    return 1;
  }
  // An interrupted restore is completed or undone before anything else, and the user told which;
  // a running service has done so at its own start. The service's lock is held while it is, so a
  // service starting meanwhile refuses to run instead of completing the same plan beside it.
  platform::instance_lock resuming;
  std::string untold;  // what this start did about an interrupted restore, when its box went unseen
  const bool staged = platform::file_attributes(restore_staging_folder()) != platform::INVALID_FILE_ATTRIBUTES;
  const uint32_t held = staged ? take_lock(resuming, kServiceLock, env.account)
                               : service_lock_held() ? uint32_t(platform::ERROR_ALREADY_EXISTS) : 0u;
  if (held != 0 && held != platform::ERROR_ALREADY_EXISTS) {
    const std::string text = "The last restore of a backup was interrupted, and kxrestore cannot complete it now: the "
                             "monitoring service's lock kxservice.lock could not be taken (" + win32_error_text(held) +
                             "). Run kxrestore as root, which completes it, or start the monitoring service, whose "
                             "start completes it.";
    service_logger()->error("{}", text);
    if (box(env, text, tui::buttons::ok, tui::icon::error) == tui::id_none) untold = text;
  } else if (held == 0) {
    std::string what;
    const restore_resumed r = restore_resume("kxrestore", false, what);
    resuming.release();  // its work is done; the box below may wait long
    const std::string notice = restore_notice_read();
    if (!notice.empty() || r != restore_resumed::nothing) {
      const std::string text = notice.empty() ? what : notice;
      if (r == restore_resumed::failed) service_logger()->error("{}", text);
      else service_logger()->warn("{}", text);
      const int seen = box(env, text, tui::buttons::ok, r == restore_resumed::failed ? tui::icon::error : tui::icon::warning);
      // Unseen, the notice stays for the next run; this run's ending says what it did itself.
      if (seen == tui::id_none && r != restore_resumed::nothing) untold = what;
      else if (seen != tui::id_none && r != restore_resumed::failed) restore_notice_remove();
    }
  }
  resuming.release();  // kept by none of the pages: a restore run takes it again
  wizard w(env);
  int code = w.run();
  // The ending of a run stopped at once speaks of its own restore; what its start did comes first.
  if (!untold.empty()) {
    std::string rest = env.ending.starts_with("kxrestore: ") ? env.ending.substr(11) : env.ending;
    env.ending = "kxrestore: " + untold + (rest.empty() ? "" : "\n  " + rest);
  }
  // The hold covers the pages and the restore; starting the services needs none.
  if (own >= 0) ::close(own);
  w.offer_service_restart();
  if (w.start_failed() && code == 0) code = 1;
  // Stopped before it was done: the shell's code for a program that signal ended. A terminal lost
  // without its hang-up signal (ignored, as under nohup) counts as the hang-up.
  if (w.stopped()) code = 128 + (stop_signal.load() ? stop_signal.load() : SIGHUP);
  return code;
}

}  // namespace kxrestore
