#include "restore/restore_wizard.h"

#include "configtool/tui/form.h"
#include "configtool/tui/terminal.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "restore/restore_backup.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <iterator>
#include <tuple>
#include <filesystem>
#include <fstream>

namespace kxrestore {

namespace {

enum { kNext = 1, kCancel = 2, kBack = 1041 };

int box(wizard_env& env, const std::string& text, tui::buttons kind = tui::buttons::ok,
        tui::icon mark = tui::icon::none) {
  return env.term->ask({text, kBoxCaption, kind, mark, 0});
}

bool readable(const std::string& path) {
  if (path.empty() || path.size() > 259) return false;
  const int fd = platform::file_open(path, 1, 1, 0);
  if (fd < 0) return false;
  platform::file_close(fd);
  return true;
}

std::vector<std::string> rows_of(const std::string& log) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? log.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 2) continue;
    const char* severity = line[0] == '1' ? "error" : line[0] == '2' ? "warn" : "ok";
    std::string row = severity;
    row.resize(10, ' ');
    out.push_back(row + line.substr(2));
  }
  return out;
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

struct header_facts {
  std::string version = "0.0.0", date, items = "0", server = "N/A", credential;
};

header_facts read_header(const std::string& path) {
  header_facts h;
  std::ifstream f(platform::native_path(path), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8) |
                                 (static_cast<uint8_t>(bytes[at + 2]) << 16) |
                                 (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24));
  };
  time_t when = 0;
  if (bytes.size() > 132) {
    const uint32_t ver = u32(20), build = u32(24);
    h.version = std::to_string(ver >> 16) + "." + std::to_string(ver & 0xFF) + "." + std::to_string(build);
    when = static_cast<time_t>(u32(8) | (static_cast<uint64_t>(u32(12)) << 32));
    h.items = std::to_string(u32(32) / 152);
    const std::string server(bytes.data() + 68, strnlen(bytes.data() + 68, 32));
    if (!server.empty()) h.server = server;
    h.credential.assign(bytes.data() + 36, strnlen(bytes.data() + 36, 32));
  }
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char buf[64];
  h.date = ::asctime_r(&utc, buf) ? buf : "";
  while (!h.date.empty() && h.date.back() == '\n') h.date.pop_back();
  return h;
}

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
        default: r = result_page(); break;
      }
      if (r == kNext) ++page;
      else if (r == kBack) --page;
      else if (r == kCancel) done = page == 3 || box(env_, "Are you sure you want to Exit?", tui::buttons::yes_no) == tui::id_yes;
      else done = true;  // the program ends (code set) or the terminal went away
      if (page > 3) done = true;
    }
    offer_service_restart();
    return code;
  }

 private:
  tui::form base(const char* subtitle) {
    tui::form f;
    f.caption = "Kestrix Restore";
    f.title = "Kestrix Restore";
    f.subtitle = subtitle;
    return f;
  }

  int backup_page() {
    tui::form f = base("Select the backup file you would like to restore.");
    f.text = {"This restore application recovers a previous backup of Kestrix  configuration data. This restore "
              "application may also be used to restore backup data from Kestrix of older versions into an "
              "installation of the same version.",
              "Backup files are created using Kestrix's internal maintenance feature. They can be easily identified "
              "by their extension: kxbackup or kx9backup.",
              "Warning: The restore process will overwrite any duplicate objects. This means that any existing "
              "configuration data may be overwritten during the restore."};
    f.fields = {{"Backup File:", &path_}};
    f.buttons = {{kBack, "< &Back", false}, {kNext, "&Next >", readable(path_)}, {kCancel, "Cancel", true}};
    for (;;) {
      const int r = tui::run_form(*env_.term, f, [&](tui::form& g) { g.buttons[1].enabled = readable(path_); });
      if (r != kNext || readable(path_)) return r == kBack ? 0 : r;
    }
  }

  int summary_page(int& code) {
    const header_facts h = read_header(path_);
    tui::form f = base("Backup Summary");
    f.text = {"The following table displays information about the selected backup file.",
              "If this is not the backup file you wish to restore, click the back button to select another file."};
    f.rows = {"Kestrix Version:      " + h.version, "Date of Backup:       " + h.date,
              "Items in backup:      " + h.items, "Kestrix Server Name:  " + h.server,
              "Credential used:      " +
                  (h.credential.empty() ? std::string("A Credential was not used to back up the Credential Database.")
                                        : h.credential)};
    std::string password = password_;
    f.fields = {{"Credential Password:", &password, true, !h.credential.empty()}};
    f.buttons = {{kBack, "< &Back", true}, {kNext, "&Next >", true}, {kCancel, "Cancel", true}};
    for (;;) {
      const int r = tui::run_form(*env_.term, f);
      if (r != kNext) return r;
      password_ = password;
      const int p = prepare_restore(code);
      if (p != 0) return p;
    }
  }

  // kNext to go on, 0 to stay on the page, -1 to end the program.
  int prepare_restore(int& code) {
    auto stopped = [&](const char* name) {
      return env_.manager && service_query_state(*env_.manager, name) == platform::SERVICE_STOPPED;
    };
    if (!stopped(kMonitoringService) || !stopped(kReportingService)) {
      if (box(env_, "The restore requires that both Kestrix Monitoring and Reporting services are not running. Would "
                    "you like to stop them now?",
              tui::buttons::yes_no) != tui::id_yes)
        return 0;
      for (const auto& [name, text, flag] :
           {std::tuple{kMonitoringService, "Unable to stop the Kestrix Monitoring Service", &stopped_monitoring_},
            std::tuple{kReportingService, "Unable to stop the Kestrix Reporting Service", &stopped_reporting_}}) {
        if (stopped(name)) continue;
        if (!env_.manager || service_stop_wait(*env_.manager, name, env_.clock) != 0) {
          box(env_, text);
          code = 1;
          return -1;
        }
        *flag = true;
      }
    }
    if (process_running("kxservice") || process_running("kxrptsrv")) {
      box(env_, "The restore requires that both Kestrix Monitoring and Reporting aren't running. It look like either "
                "kxservice.exe or kestrixrpt.exe is running in desktop mode. Please close them!");
      return 0;
    }
    return kNext;
  }

  restore_options options(bool restore) {
    restore_options o;
    o.archive = path_;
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
    restore_backup(options(false), log);
    if (log.empty()) log = "3:No Warnings";
    tui::form f = base("The following table displays any warnings detected before the restore is executed.");
    f.text = {"To continue with the backup restoration, click next to complete the procedure."};
    f.rows = {"Severity  Warning"};
    for (const std::string& r : rows_of(log)) f.rows.push_back(r);
    f.buttons = {{kBack, "< &Back", true}, {kNext, "&Restore >", true}, {kCancel, "Cancel", true}};
    return tui::run_form(*env_.term, f);
  }

  int result_page() {
    std::string log;
    if (restore_backup(options(true), log)) log += "3:Restore Complete";
    tui::form f = base("Restore Complete.");
    f.text = {"The following table displays any errors detected during the restore process."};
    f.rows = {"Severity  Warning"};
    for (const std::string& r : rows_of(log)) f.rows.push_back(r);
    f.buttons = {{kNext, "&Exit", true}};
    const int r = tui::run_form(*env_.term, f);
    return r == kNext ? -1 : r;
  }

  void offer_service_restart() {
    if (!env_.manager) return;
    for (const auto& [name, stopped, question, failure] :
         {std::tuple{kMonitoringService, stopped_monitoring_, " Would you like to start the Kestrix Monitoring service now?",
                     "Unable to start the Kestrix Monitoring Service"},
          std::tuple{kReportingService, stopped_reporting_, " Would you like to start the Kestrix Reporting service now?",
                     "Unable to start the Kestrix Reporting Service"}}) {
      if (!stopped || service_query_state(*env_.manager, name) != platform::SERVICE_STOPPED) continue;
      if (box(env_, question, tui::buttons::yes_no) != tui::id_yes) continue;
      if (service_start_wait(*env_.manager, name, env_.clock) != 0) box(env_, failure);
    }
  }

  wizard_env& env_;
  std::string path_;
  std::string password_;
  bool stopped_monitoring_ = false;
  bool stopped_reporting_ = false;
};

}  // namespace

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

int run_restore_wizard(wizard_env& env) {
  if (::geteuid() != 0) {
    box(env, "The Kestrix Restore program requires admin privileges to run");
    return 1;
  }
  return wizard(env).run();
}

}  // namespace kxrestore
