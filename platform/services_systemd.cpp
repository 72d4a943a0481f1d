// The systemd back end: one unit file per service, driven through systemctl.
#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/services.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Turns service requests into systemctl runs and files in one unit folder. A write produces two
// files per service: the unit, which systemd reads, and a ".kx" file beside it, from which the
// configuration is read back, so nothing has to be parsed out of unit syntax. State queries run
// "systemctl show" and translate its Key=value lines. Listings take two runs, first the unit names
// and then their properties, and the free functions near the end parse that text without running
// anything. Names pass valid_name before they become a path or a systemctl argument.
extern char** environ;

namespace platform {

namespace {

// Runs a program (no shell) and answers its exit code, with its standard output in `out`.
int run_capture(const std::vector<std::string>& args, std::string& out) {
  // Answers -1 when the pipe or the spawn fails and when the program ends by a signal, so a caller
  // that tests for 0 treats these like a failed command.
  out.clear();
  int pipefd[2];
  // Close-on-exec keeps both pipe ends out of the program; the duplicate made on descriptor 1 does
  // not inherit the flag and stays open as its standard output.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // argv needs writable, null-terminated strings; the pointers lead into this copy, which must
  // stay unchanged until the spawn is done.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawn does not search PATH, so the first argument has to be a path to the program.
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n;
  // Reads to the end of the output before waiting: a program that fills the pipe would block on
  // its write and never exit. The end is only seen because the parent closed its own write end
  // above.
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int systemctl(std::vector<std::string> args, std::string& out) {
  args.insert(args.begin(), "/bin/systemctl");
  return run_capture(args, out);
}

// Appends the suffix unconditionally, so callers pass the bare name: "web" gives "web.service".
std::string unit_of(std::string_view name) { return std::string(name) + ".service"; }

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
  // Empty lines are kept, since the parsers below use them as block ends. A final line end adds no
  // extra line: "a\n\nb\n" gives "a", "" and "b".
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// systemd's ActiveState as a service state.
uint32_t state_of(const std::string& active) {
  // Whatever is not listed, such as "inactive", "failed" or an empty text, counts as stopped.
  if (active == "active" || active == "reloading") return SERVICE_RUNNING;
  if (active == "activating") return SERVICE_START_PENDING;
  if (active == "deactivating") return SERVICE_STOP_PENDING;
  return SERVICE_STOPPED;
}

// systemd's ExecStart quoting: each word in double quotes with \ and " escaped, % doubled.
std::string quote_word(const std::string& w) {
  // For example, the word 50% "x" becomes "50%% \"x\"", outer quotes included.
  std::string r = "\"";
  for (char c : w) {
    if (c == '\\' || c == '"') r += '\\';
    if (c == '%') r += '%';
    r += c;
  }
  return r + "\"";
}

bool valid_name(std::string_view n) {
  // The limit of 200 leaves room for the longest ending added to a name, ".service.kx.tmp" with 15
  // characters, within the usual 255 of a file name. Since '/' is refused below, a name cannot
  // lead out of the unit folder.
  if (n.empty() || n.size() > 200) return false;
  for (char c : n)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '@')) return false;
  return true;
}

// Holds no state but the folder; each answer is read anew from systemd or from the files, so
// changes made outside this object show up at the next call.
class systemd_service_manager final : public service_manager {
 public:
  explicit systemd_service_manager(std::string folder) : folder_(std::move(folder)) {}

  uint32_t create(const service_config& cfg) override {
    if (!valid_name(cfg.name) || cfg.argv.empty()) return ERROR_INVALID_PARAMETER;
    struct stat st;
    // The unit file alone decides whether the service exists; a unit of that name in another
    // folder is not noticed here.
    if (::stat(path_of(cfg.name).c_str(), &st) == 0) return ERROR_SERVICE_EXISTS;
    return write_unit(cfg);
  }

  uint32_t remove(std::string_view name) override {
    if (!valid_name(name) || ::access(path_of(name).c_str(), F_OK) != 0) return ERROR_SERVICE_DOES_NOT_EXIST;
    std::string out;
    // Disabling comes while the unit file is still there, and the reload once it is gone, so that
    // systemd forgets the definition. A running service is not stopped by this.
    systemctl({"disable", unit_of(name)}, out);
    if (::unlink(path_of(name).c_str()) != 0) return win32_from_errno(errno);
    ::unlink((path_of(name) + ".kx").c_str());  // else the removed service would still read as configured
    systemctl({"daemon-reload"}, out);
    return ERROR_SUCCESS;
  }

  uint32_t query_config(std::string_view name, service_config& out) override {
    if (!valid_name(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
    std::ifstream f(path_of(name) + ".kx");  // our own copy of the settings beside the unit
    // A unit without this file, such as one this back end did not write, has no configuration to
    // report, though query can still answer for it.
    if (!f) return ERROR_SERVICE_DOES_NOT_EXIST;
    out = service_config{};
    out.name = std::string(name);
    std::string line;
    while (std::getline(f, line)) {
      // Splits at the first '=' only, so a value may hold more of them: "arg=--mode=fast" gives
      // the argument "--mode=fast". The keys arg, action and depends may repeat and keep their
      // order in the file.
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      if (k == "display") out.display_name = v;
      else if (k == "arg") out.argv.push_back(v);
      else if (k == "start") out.start_type = static_cast<uint32_t>(std::stoul(v));
      else if (k == "account") out.account = v;
      else if (k == "reset") out.failure_reset_seconds = static_cast<uint32_t>(std::stoul(v));
      else if (k == "action") out.failure_actions.push_back({SC_ACTION_RESTART, static_cast<uint32_t>(std::stoul(v))});
      else if (k == "partof") out.part_of = v;
      else if (k == "depends") out.dependencies.push_back(v);
    }
    return ERROR_SUCCESS;
  }


  uint32_t query(std::string_view name, service_status& out) override {
    if (!valid_name(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
    std::string text;
    if (systemctl({"show", "-p", "LoadState", "-p", "ActiveState", "-p", "MainPID", unit_of(name)}, text) != 0)
      return ERROR_SERVICE_DOES_NOT_EXIST;
    out = service_status{};
    std::string load, active;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? text.size() : nl + 1;
      if (line.rfind("LoadState=", 0) == 0) load = line.substr(10);
      else if (line.rfind("ActiveState=", 0) == 0) active = line.substr(12);
      else if (line.rfind("MainPID=", 0) == 0) out.pid = static_cast<uint32_t>(std::stoul(line.substr(8)));
    }
    // "systemctl show" also succeeds for a unit it does not know, so the exit code checked above
    // is not enough; LoadState tells.
    if (load == "not-found") return ERROR_SERVICE_DOES_NOT_EXIST;
    out.state = state_of(active);
    out.controls_accepted = out.state == SERVICE_RUNNING ? uint32_t(SERVICE_ACCEPT_STOP) : 0u;
    return ERROR_SUCCESS;
  }

  uint32_t start(std::string_view name) override {
    service_status st;
    if (uint32_t e = query(name, st)) return e;
    // The pending states are refused too, so a service still stopping cannot be started until it
    // has stopped.
    if (st.state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
    std::string out;
    // With --no-block the call returns once the job is queued: success means accepted, not
    // running. The caller follows the progress through query.
    return systemctl({"start", "--no-block", unit_of(name)}, out) == 0 ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
  }

  uint32_t control(std::string_view name, uint32_t code, service_status& out) override {
    // Fills the status first, which is already the whole answer to an interrogate request; the
    // stop below also relies on its state.
    if (uint32_t e = query(name, out)) return e;
    if (code == SERVICE_CONTROL_INTERROGATE) return ERROR_SUCCESS;
    if (code != SERVICE_CONTROL_STOP) return ERROR_INVALID_PARAMETER;
    if (out.state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    std::string text;
    if (systemctl({"stop", "--no-block", unit_of(name)}, text) != 0) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    // Set by hand, since the stop job is only queued and the state read before it is out of date.
    out.state = SERVICE_STOP_PENDING;
    return ERROR_SUCCESS;
  }

  // The service unit files, each with its Description as display name and its ActiveState.
  uint32_t enumerate(std::vector<service_entry>& out) override {
    out.clear();
    std::string text;
    const uint32_t r = show_service_units({"Id", "Description", "ActiveState", "MainPID"}, text);
    if (r == ERROR_SUCCESS && !text.empty()) out = systemd_service_entries(text);
    return r;
  }

  // What systemd itself knows: requirements and start order, also of units this back end did not write.
  uint32_t dependencies(std::vector<service_dependency>& out) override {
    out.clear();
    std::string text;
    const uint32_t r = show_service_units({"Id", "Requires", "Requisite", "BindsTo", "After"}, text);
    if (r == ERROR_SUCCESS && !text.empty()) out = systemd_service_dependencies(text);
    return r;
  }

 private:
  // `systemctl show` of the given properties over every service unit file; text stays empty when
  // there is none.
  uint32_t show_service_units(std::initializer_list<const char*> properties, std::string& text) {
    if (systemctl({"list-unit-files", "--type=service", "--no-legend", "--no-pager"}, text) != 0)
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    // The names are taken out before the text is cleared and reused, so the caller never gets the
    // unit list in place of properties.
    const std::vector<std::string> units = systemd_service_units(text);
    text.clear();
    // Without a unit name, "show" would print the properties of the systemd manager itself.
    if (units.empty()) return ERROR_SUCCESS;
    std::vector<std::string> args = {"show"};
    for (const char* p : properties) args.insert(args.end(), {"-p", p});
    // Ends the options, so that a unit name beginning with '-' is not read as one.
    args.push_back("--");
    args.insert(args.end(), units.begin(), units.end());
    if (systemctl(args, text) != 0) return ERROR_SERVICE_REQUEST_TIMEOUT;
    return ERROR_SUCCESS;
  }

 protected:
  // Unlike create, does not look for an existing unit, so the files of a configured service are
  // replaced.
  uint32_t store_config(const service_config& cfg) override { return write_unit(cfg); }

 private:
  std::string path_of(std::string_view name) const { return folder_ + "/" + unit_of(name); }

  // Builds both texts in full before touching the disk, then replaces the files and has systemd
  // reload.
  uint32_t write_unit(const service_config& cfg) {
    std::string exec;
    for (const std::string& a : cfg.argv) exec += (exec.empty() ? "" : " ") + quote_word(a);
    uint32_t first_delay = cfg.failure_actions.empty() ? 60000 : cfg.failure_actions.front().delay_ms;
    const bool tied = !cfg.part_of.empty() && valid_name(cfg.part_of);
    std::string unit = "[Unit]\nDescription=" + cfg.display_name + "\n";
    // PartOf passes on stops and restarts of the other unit but not its start; the extra WantedBy
    // entry in the install section covers that once the service is enabled.
    if (tied) unit += "PartOf=" + unit_of(cfg.part_of) + "\nAfter=" + unit_of(cfg.part_of) + "\n";
    // Requires alone sets no order, so After is added to make this service wait for the other.
    // Names that fail the check are left out of both files.
    for (const std::string& d : cfg.dependencies)
      if (valid_name(d)) unit += "Requires=" + unit_of(d) + "\nAfter=" + unit_of(d) + "\n";
    // With Type=notify the unit stays "activating", read here as start pending, until the main
    // process reports that it is ready.
    unit += "\n[Service]\nType=notify\nNotifyAccess=main\n";
    unit += "ExecStart=" + exec + "\nEnvironment=KX_SERVICE_BACKEND=systemd\n";
    if (const std::string user = service_account_user(cfg.account); !user.empty()) unit += "User=" + user + "\n";
    // The longest stop of the service waits on its probes and tasks: leave it time to end in order.
    unit += "TimeoutStopSec=600\nKillMode=mixed\n";
    // The unit takes the delay of the first action in whole seconds: 90500 ms gives RestartSec=90.
    // The .kx file keeps all actions with their exact milliseconds.
    if (!cfg.failure_actions.empty())
      unit += "Restart=on-failure\nRestartSec=" + std::to_string(first_delay / 1000) + "\n";
    if (cfg.failure_reset_seconds) unit += "StartLimitIntervalSec=" + std::to_string(cfg.failure_reset_seconds) + "\n";
    unit += "\n[Install]\nWantedBy=multi-user.target";
    unit += tied ? " " + unit_of(cfg.part_of) + "\n" : "\n";

    std::string kx = "display=" + cfg.display_name + "\n";
    for (const std::string& a : cfg.argv) kx += "arg=" + a + "\n";
    kx += "start=" + std::to_string(cfg.start_type) + "\naccount=" + cfg.account + "\nreset=" +
          std::to_string(cfg.failure_reset_seconds) + "\n";
    for (const service_failure_action& a : cfg.failure_actions) kx += "action=" + std::to_string(a.delay_ms) + "\n";
    if (!cfg.part_of.empty()) kx += "partof=" + cfg.part_of + "\n";
    for (const std::string& d : cfg.dependencies)
      if (valid_name(d)) kx += "depends=" + d + "\n";

    for (const auto& [path, body] : {std::pair{path_of(cfg.name), unit}, std::pair{path_of(cfg.name) + ".kx", kx}}) {
      // Written under a temporary name and renamed, so a reader finds either the old file or the
      // complete new one. Closing before the check lets a failed flush count as a write error.
      std::ofstream f(path + ".tmp", std::ios::trunc);
      f << body;
      f.close();
      if (!f || ::rename((path + ".tmp").c_str(), path.c_str()) != 0) return ERROR_WRITE_FAULT;
    }
    std::string out;
    // The reload must come before the unit is enabled or started, as systemd would otherwise go on
    // with the definition it has loaded.
    systemctl({"daemon-reload"}, out);
    // Enabling only sets up the start at boot and starts nothing now; a service with another start
    // type is disabled but can still be started by request.
    systemctl({cfg.start_type == SERVICE_AUTO_START ? "enable" : "disable", unit_of(cfg.name)}, out);
    return ERROR_SUCCESS;
  }

  std::string folder_;
};

}  // namespace

std::vector<std::string> systemd_service_units(const std::string& list_unit_files) {
  std::vector<std::string> units;
  for (const std::string& line : lines_of(list_unit_files)) {
    // The first two columns matter: "ssh.service enabled enabled" gives the unit "ssh.service" and
    // the state "enabled". A line with no second column has an empty state and is still
    // considered.
    const size_t blank = line.find_first_of(" \t");
    const std::string unit = line.substr(0, blank);
    const size_t from = blank == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", blank);
    std::string state = from == std::string::npos ? "" : line.substr(from);
    state = state.substr(0, state.find_first_of(" \t"));
    // Templates and aliases are no services of their own.
    if (!unit.ends_with(".service") || state == "alias") continue;
    const std::string name = unit.substr(0, unit.size() - 8);
    if (name.empty() || name.back() == '@' || !valid_name(name)) continue;
    units.push_back(unit);
  }
  return units;
}

std::vector<service_entry> systemd_service_entries(const std::string& show) {
  std::vector<service_entry> out;
  // One block per unit, parted by an empty line; Id names the unit.
  service_entry entry;
  auto close_block = [&] {
    // Runs at the block's end because the properties may come in any order: the accepted controls
    // depend on the state. A block without a service Id is dropped, which also makes repeated
    // empty lines harmless.
    if (entry.name.ends_with(".service") && entry.name.size() > 8) {
      entry.name.resize(entry.name.size() - 8);
      entry.status.controls_accepted = entry.status.state == SERVICE_RUNNING ? uint32_t(SERVICE_ACCEPT_STOP) : 0u;
      out.push_back(std::move(entry));
    }
    // Resets the entry, whether moved from or dropped, so no value carries over into the next
    // unit.
    entry = service_entry{};
  };
  for (const std::string& line : lines_of(show)) {
    if (line.empty()) close_block();
    else if (line.rfind("Id=", 0) == 0) entry.name = line.substr(3);
    else if (line.rfind("Description=", 0) == 0) entry.display_name = line.substr(12);
    else if (line.rfind("ActiveState=", 0) == 0) entry.status.state = state_of(line.substr(12));
    else if (line.rfind("MainPID=", 0) == 0)
      entry.status.pid = static_cast<uint32_t>(std::strtoul(line.c_str() + 8, nullptr, 10));
  }
  // The last block has no empty line after it and would be lost without this call.
  close_block();
  std::sort(out.begin(), out.end(), [](const service_entry& a, const service_entry& b) {
    return ascii_lower(a.name) < ascii_lower(b.name);
  });
  return out;
}

std::vector<service_dependency> systemd_service_dependencies(const std::string& show) {
  std::vector<service_dependency> out;
  std::string id;
  // Collected until the block ends, because Id may come after the lists that belong to it.
  std::vector<std::string> needed;
  auto service_name = [](const std::string& unit) {
    return unit.ends_with(".service") && unit.size() > 8 ? unit.substr(0, unit.size() - 8) : std::string();
  };
  auto close_block = [&] {
    const std::string dependent = service_name(id);
    if (!dependent.empty())
      for (const std::string& unit : needed) {
        const std::string antecedent = service_name(unit);
        // Targets, sockets and other units that are not services yield an empty name and are
        // skipped, as is a unit naming itself.
        if (antecedent.empty() || antecedent == dependent) continue;
        // The same unit often stands in both Requires and After. With Id=a.service,
        // Requires=b.service sysinit.target and After=b.service, one pair remains: a depends on b.
        const bool known = std::any_of(out.begin(), out.end(), [&](const service_dependency& d) {
          return d.dependent == dependent && d.antecedent == antecedent;
        });
        if (!known) out.push_back({dependent, antecedent});
      }
    id.clear();
    needed.clear();
  };
  for (const std::string& line : lines_of(show)) {
    if (line.empty()) {
      close_block();
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    if (key == "Id") {
      id = line.substr(eq + 1);
    } else if (key == "Requires" || key == "Requisite" || key == "BindsTo" || key == "After") {
      size_t pos = eq + 1;
      while (pos < line.size()) {
        // For the last word find answers npos, and the minimum turns that into the line's end.
        // Doubled blanks give an empty word, which the next line skips.
        const size_t end = std::min(line.find(' ', pos), line.size());
        if (end > pos) needed.push_back(line.substr(pos, end - pos));
        pos = end + 1;
      }
    }
  }
  close_block();
  return out;
}

// The folder is given without a trailing slash, since path_of adds one, and must be among those
// systemd loads units from, or the reload will not find what was written.
std::unique_ptr<service_manager> open_systemd_service_manager(std::string unit_folder) {
  return std::make_unique<systemd_service_manager>(std::move(unit_folder));
}

}  // namespace platform
