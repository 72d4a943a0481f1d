// The local service back end: a service database in a folder, one sub-folder per service:
//   config     the service's settings (JSON)
//   report/status  the last reported state: "state controls checkpoint waithint pid exitcode";
//              report/ belongs to the service's account, so a service under a named account
//              reports itself without being able to touch its own settings
//   run.lock   held by the supervisor while the service is meant to run
//   stop.req   present while a stop was asked for, so the supervisor does not restart
// The supervisor is a detached process (its own session) that starts the program, waits for it
// and applies the failure actions. After fork it uses only async-signal-safe calls.
#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/layer_root.h"
#include "platform/logon.h"
#include "platform/services.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <algorithm>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

std::string lower(std::string_view s) { return ascii_lower(s); }

bool valid_name(std::string_view n) {
  if (n.empty() || n.size() > 256) return false;
  for (char c : n)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return n != "." && n != "..";
}

bool file_exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

uint32_t write_file_atomic(const std::string& path, const std::string& body) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return win32_from_errno(errno);
  bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  ok = (::fsync(fd) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    uint32_t e = win32_from_errno(errno);
    ::unlink(tmp.c_str());
    return e ? e : ERROR_WRITE_FAULT;
  }
  return ERROR_SUCCESS;
}

// ---- async-signal-safe pieces used by the supervisor after fork ----

constexpr uint64_t kFirstReportHintMs = 30000;
constexpr uint64_t kHandlerTimeoutMs = 30000;

void raw_status(const char* path, const char* tmp, uint32_t state, uint32_t pid, uint32_t exit_code) {
  char line[128];
  size_t n = 0;
  // Until the service reports itself it has the start timeout to do so: waiters that judge
  // progress by the hint must not give up on a slow exec.
  const uint64_t hint = state == SERVICE_START_PENDING ? kFirstReportHintMs : 0;
  const uint64_t fields[] = {state, state == SERVICE_STOPPED ? 0u : 1u, 0, hint, pid, exit_code};
  for (size_t i = 0; i < 6; ++i) {
    n += format_uint(line + n, fields[i]);
    line[n++] = i == 5 ? '\n' : ' ';
  }
  int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = ::write(fd, line, n);
  (void)w;
  ::close(fd);
  ::rename(tmp, path);
}

uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

struct supervisor_plan {
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  std::string workdir, status, status_tmp, lock, stopreq;
  std::vector<service_failure_action> actions;
  uint64_t reset_ms = 0;
  const account_identity* identity = nullptr;  // run the program as this account
};

// The supervisor outlives the program that started the service: it keeps none of that program's
// files (its terminal, a pipe a shell waits to see closed, its log, its locks), only `keep`, which
// it answers under its new number (above the standard streams, which become /dev/null).
int keep_only(int keep) {
  if (keep <= 2) keep = ::fcntl(keep, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
  }
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
  ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
  return keep;
}

[[noreturn]] void run_supervisor(supervisor_plan& p, int ready_fd) {
  int lockfd = ::open(p.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockfd < 0 || ::flock(lockfd, LOCK_EX | LOCK_NB) != 0) _exit(1);
  char one = 1;
  ssize_t w = ::write(ready_fd, &one, 1);
  (void)w;
  ::close(ready_fd);

  size_t failures = 0;
  uint64_t last_failure = 0;
  for (;;) {
    pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        if (devnull > 2) ::close(devnull);
      }
      if (p.identity) {
        const account_identity& id = *p.identity;
        if (::setgroups(id.groups.size(), id.groups.data()) != 0 || ::setgid(id.gid) != 0 || ::setuid(id.uid) != 0)
          _exit(127);
      }
      if (!p.workdir.empty() && ::chdir(p.workdir.c_str()) != 0) _exit(127);
      ::execve(p.argv[0], p.argv.data(), p.envp.data());
      _exit(127);
    }
    raw_status(p.status.c_str(), p.status_tmp.c_str(), SERVICE_START_PENDING, static_cast<uint32_t>(pid), 0);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    const bool clean = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    if (clean || ::access(p.stopreq.c_str(), F_OK) == 0) break;

    // Failure: the next action, counted since the last reset period.
    const uint64_t t = now_ms();
    if (p.reset_ms && failures && t - last_failure > p.reset_ms) failures = 0;
    last_failure = t;
    raw_status(p.status.c_str(), p.status_tmp.c_str(), SERVICE_STOPPED, 0, 1067 /* process ended unexpectedly */);
    if (p.actions.empty()) break;
    const service_failure_action& a = p.actions[failures < p.actions.size() ? failures : p.actions.size() - 1];
    ++failures;
    if (a.type != SC_ACTION_RESTART) break;
    const uint64_t until = now_ms() + a.delay_ms;
    bool stop = false;
    while (!stop && now_ms() < until) {
      const timespec slice{0, 50 * 1000 * 1000};
      nanosleep(&slice, nullptr);
      stop = ::access(p.stopreq.c_str(), F_OK) == 0;
    }
    if (stop) break;
  }
  ::unlink(p.stopreq.c_str());
  // Keep the status of a failed run (exit code 1067); a clean end reports stopped.
  char buf[8] = {0};
  int fd = ::open(p.status.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t r = fd >= 0 ? ::read(fd, buf, sizeof(buf) - 1) : 0;
  if (fd >= 0) ::close(fd);
  if (r <= 0 || buf[0] != '1') raw_status(p.status.c_str(), p.status_tmp.c_str(), SERVICE_STOPPED, 0, 0);
  _exit(0);
}

class local_service_manager final : public service_manager {
 public:
  explicit local_service_manager(std::string folder) : folder_(std::move(folder)) {}

  uint32_t create(const service_config& cfg) override {
    if (!valid_name(cfg.name) || cfg.argv.empty()) return ERROR_INVALID_PARAMETER;
    const std::string dir = dir_of(cfg.name);
    if (file_exists(dir + "/config")) return ERROR_SERVICE_EXISTS;
    if (uint32_t e = make_private_folder(dir, 0755)) return e;
    return save(dir, cfg);
  }

  uint32_t remove(std::string_view name) override {
    const std::string dir = dir_of(name);
    if (!valid_name(name) || !file_exists(dir + "/config")) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (::unlink((dir + "/config").c_str()) != 0) return win32_from_errno(errno);
    if (!running(dir)) {
      for (const char* f : {"report/status", "run.lock", "stop.req"}) ::unlink((dir + "/" + f).c_str());
      ::rmdir((dir + "/report").c_str());
      ::rmdir(dir.c_str());
    }
    return ERROR_SUCCESS;
  }

  uint32_t query_config(std::string_view name, service_config& out) override {
    if (!valid_name(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
    return load(dir_of(name), out);
  }


  uint32_t query(std::string_view name, service_status& out) override {
    service_config cfg;
    if (uint32_t e = query_config(name, cfg)) return e;
    out = service_status{};
    const std::string dir = dir_of(name);
    if (!running(dir)) return ERROR_SUCCESS;  // stopped, whatever the last report said
    std::ifstream f(dir + "/report/status");
    uint32_t v[6] = {SERVICE_START_PENDING, 0, 0, 0, 0, 0};
    for (uint32_t& x : v)
      if (!(f >> x)) break;
    out.state = v[0];
    out.controls_accepted = v[1];
    out.checkpoint = v[2];
    out.wait_hint = v[3];
    out.pid = v[4];
    out.win32_exit_code = v[5];
    // Reported stopped while its supervisor is still on its way out: not startable yet, so not
    // stopped either, and the end is near whatever hint the last report gave.
    if (out.state == SERVICE_STOPPED) {
      out.state = SERVICE_STOP_PENDING;
      out.wait_hint = std::max(out.wait_hint, static_cast<uint32_t>(kFirstReportHintMs));
    }
    return ERROR_SUCCESS;
  }

  uint32_t start(std::string_view name) override {
    service_config cfg;
    if (uint32_t e = query_config(name, cfg)) return e;
    if (cfg.start_type == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    const std::string dir = dir_of(name);
    if (running(dir)) return ERROR_SERVICE_ALREADY_RUNNING;

    // A named account runs the program as that local account, as systemd's User= does; the
    // supervisor stays the manager's.
    account_identity identity;
    const std::string user = service_account_user(cfg.account);
    const bool as_account = !user.empty();
    if (as_account && lookup_local_account(user, identity) != ERROR_SUCCESS)
      return ERROR_SERVICE_LOGON_FAILED;
    if (as_account && identity.uid != ::geteuid() && ::geteuid() != 0) return ERROR_SERVICE_LOGON_FAILED;
    const std::string report = dir + "/report";
    if (uint32_t e = make_private_folder(report, 0755)) return e;
    const uid_t owner = as_account ? identity.uid : ::geteuid();
    const gid_t group = as_account ? identity.gid : ::getegid();
    if (::geteuid() == 0 && ::lchown(report.c_str(), owner, group) != 0) return win32_from_errno(errno);
    // The last report of an earlier run under another account must not stay in the new one's way.
    ::unlink((report + "/status").c_str());

    supervisor_plan p;
    if (as_account) {
      if (::geteuid() == 0) p.identity = &identity;
      for (const char* var : {"HOME=", "USER=", "LOGNAME="})
        p.env.push_back(std::string(var) + (var[0] == 'H' ? identity.home : identity.name));
    }
    p.args = cfg.argv;
    for (char** e = environ; *e; ++e) {
      if (!std::strncmp(*e, "KX_SERVICE_", 11) || !std::strncmp(*e, "NOTIFY_SOCKET=", 14)) continue;
      if (as_account && (!std::strncmp(*e, "HOME=", 5) || !std::strncmp(*e, "USER=", 5) ||
                         !std::strncmp(*e, "LOGNAME=", 8)))
        continue;
      p.env.emplace_back(*e);
    }
    p.env.push_back("KX_SERVICE_BACKEND=local");
    p.env.push_back("KX_SERVICE_DIR=" + report);
    p.env.push_back("KX_SERVICE_NAME=" + cfg.name);
    p.env.push_back("KX_PLATFORM_ROOT=" + layer_root());
    for (std::string& a : p.args) p.argv.push_back(a.data());
    p.argv.push_back(nullptr);
    for (std::string& e : p.env) p.envp.push_back(e.data());
    p.envp.push_back(nullptr);
    const size_t slash = cfg.argv[0].rfind('/');
    if (slash != std::string::npos) p.workdir = cfg.argv[0].substr(0, slash ? slash : 1);
    p.status = report + "/status";
    p.status_tmp = report + "/status.sup.tmp";
    p.lock = dir + "/run.lock";
    p.stopreq = dir + "/stop.req";
    p.actions = cfg.failure_actions;
    p.reset_ms = uint64_t(cfg.failure_reset_seconds) * 1000;

    ::unlink(p.stopreq.c_str());
    raw_status(p.status.c_str(), p.status_tmp.c_str(), SERVICE_START_PENDING, 0, 0);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return win32_from_errno(errno);
    pid_t first = ::fork();
    if (first < 0) {
      uint32_t e = win32_from_errno(errno);
      ::close(ready[0]);
      ::close(ready[1]);
      return e;
    }
    if (first == 0) {
      ::setsid();
      const int ready_fd = keep_only(ready[1]);
      pid_t sup = ::fork();
      if (sup == 0) run_supervisor(p, ready_fd);
      _exit(sup < 0 ? 1 : 0);
    }
    ::close(ready[1]);
    int st = 0;
    while (::waitpid(first, &st, 0) < 0 && errno == EINTR) {
    }
    pollfd pfd{ready[0], POLLIN, 0};
    char one = 0;
    const bool ok = ::poll(&pfd, 1, 5000) == 1 && ::read(ready[0], &one, 1) == 1;
    ::close(ready[0]);
    return ok ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
  }

  uint32_t control(std::string_view name, uint32_t code, service_status& out) override {
    if (uint32_t e = query(name, out)) return e;
    if (code == SERVICE_CONTROL_INTERROGATE) return ERROR_SUCCESS;
    if (code != SERVICE_CONTROL_STOP) return ERROR_INVALID_PARAMETER;
    if (out.state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    const std::string dir = dir_of(name);
    report_mark before;
    int fd = ::open((dir + "/stop.req").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    // Answered once the service took the control (its handler reported, or it ended), as a
    // service manager answers after the handler ran: whoever then waits on the state never sees
    // the report from before the control.
    const uint64_t until = now_ms() + kHandlerTimeoutMs;
    bool sent = false;
    for (;;) {
      if (!sent && out.pid > 0) {
        before = report_mark_of(dir);
        if (::kill(static_cast<pid_t>(out.pid), SIGTERM) != 0 && errno != ESRCH) return win32_from_errno(errno);
        sent = true;
      }
      if (!running(dir) || (sent && !(report_mark_of(dir) == before))) break;
      if (now_ms() > until) return ERROR_SERVICE_REQUEST_TIMEOUT;
      const timespec slice{0, 10 * 1000 * 1000};
      nanosleep(&slice, nullptr);
      // A service still starting gets its process id from the supervisor's next report.
      if (!sent && query(name, out) != ERROR_SUCCESS) break;
    }
    query(name, out);
    if (out.state == SERVICE_RUNNING) out.state = SERVICE_STOP_PENDING;
    return ERROR_SUCCESS;
  }

  uint32_t enumerate(std::vector<service_entry>& out) override {
    out.clear();
    DIR* d = ::opendir(folder_.c_str());
    if (!d) return errno == ENOENT ? ERROR_SUCCESS : win32_from_errno(errno);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
      if (valid_name(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& folder : names) {
      service_entry entry;
      service_config cfg;
      // A folder without a readable config is a removed service still winding down.
      if (load(folder_ + "/" + folder, cfg) != ERROR_SUCCESS) continue;
      if (query(folder, entry.status) != ERROR_SUCCESS) continue;
      entry.name = cfg.name;
      entry.display_name = cfg.display_name;
      out.push_back(std::move(entry));
    }
    std::sort(out.begin(), out.end(),
              [](const service_entry& a, const service_entry& b) { return lower(a.name) < lower(b.name); });
    return ERROR_SUCCESS;
  }

 protected:
  uint32_t store_config(const service_config& cfg) override { return save(dir_of(cfg.name), cfg); }

 private:
  std::string dir_of(std::string_view name) const { return folder_ + "/" + lower(name); }

  // The supervisor holds run.lock for as long as the service is meant to run.
  // Tells one status report from the next (each is a new file renamed into place).
  struct report_mark {
    ino_t ino = 0;
    timespec mtime{};
    bool operator==(const report_mark& o) const {
      return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
  };
  static report_mark report_mark_of(const std::string& dir) {
    struct stat st {};
    if (::stat((dir + "/report/status").c_str(), &st) != 0) return {};
    return {st.st_ino, st.st_mtim};
  }

  static bool running(const std::string& dir) {
    int fd = ::open((dir + "/run.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return !free;
  }

  static uint32_t save(const std::string& dir, const service_config& cfg) {
    nlohmann::json j;
    j["name"] = cfg.name;
    j["display_name"] = cfg.display_name;
    j["argv"] = cfg.argv;
    j["start_type"] = cfg.start_type;
    j["account"] = cfg.account;
    j["failure_reset_seconds"] = cfg.failure_reset_seconds;
    j["dependencies"] = cfg.dependencies;
    j["failure_actions"] = nlohmann::json::array();
    for (const service_failure_action& a : cfg.failure_actions)
      j["failure_actions"].push_back({{"type", a.type}, {"delay_ms", a.delay_ms}});
    return write_file_atomic(dir + "/config", j.dump(1));
  }

  static uint32_t load(const std::string& dir, service_config& out) {
    std::ifstream f(dir + "/config");
    if (!f) return ERROR_SERVICE_DOES_NOT_EXIST;
    nlohmann::json j = nlohmann::json::parse(f, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return ERROR_INVALID_DATA;
    try {
      out = service_config{};
      out.name = j.value("name", "");
      out.display_name = j.value("display_name", "");
      out.argv = j.value("argv", std::vector<std::string>{});
      out.start_type = j.value("start_type", uint32_t(SERVICE_DEMAND_START));
      out.account = j.value("account", "");
      out.failure_reset_seconds = j.value("failure_reset_seconds", 0u);
      out.dependencies = j.value("dependencies", std::vector<std::string>{});
      for (const auto& a : j.value("failure_actions", nlohmann::json::array()))
        out.failure_actions.push_back({a.value("type", 0u), a.value("delay_ms", 0u)});
    } catch (const nlohmann::json::exception&) {
      return ERROR_INVALID_DATA;
    }
    return out.argv.empty() ? ERROR_INVALID_DATA : ERROR_SUCCESS;
  }

  std::string folder_;
};

}  // namespace

std::unique_ptr<service_manager> open_local_service_manager(std::string folder) {
  make_private_folder(folder, 0755);
  return std::make_unique<local_service_manager>(std::move(folder));
}

std::unique_ptr<service_manager> open_service_manager() {
  // KX_SERVICE_MANAGER=local keeps a program (and its tests) off systemd.
  if (const char* m = std::getenv("KX_SERVICE_MANAGER"); m && !std::strcmp(m, "local"))
    return open_local_service_manager(layer_root() + "/services");
  struct stat st;
  if (::geteuid() == 0 && ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode))
    return open_systemd_service_manager();
  return open_local_service_manager(layer_root() + "/services");
}

}  // namespace platform
