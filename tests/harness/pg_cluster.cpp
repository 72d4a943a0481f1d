#include "harness/pg_cluster.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kx_test {

int run_as(uid_t uid, gid_t gid, const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string newest_bin_dir() {
  glob_t g{};
  std::string best;
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) best = std::filesystem::path(g.gl_pathv[i]).parent_path().string();
  globfree(&g);
  return best;
}

void quiet_odbc_driver_logs() {
  if (std::getenv("ODBCSYSINI")) return;
  struct folder {
    std::string path;
    pid_t owner = getpid();
    folder() {
      char tmpl[] = "/tmp/kx-odbc-XXXXXX";
      if (!mkdtemp(tmpl)) return;
      path = tmpl;
      std::ifstream in("/etc/odbcinst.ini");
      std::ofstream out(path + "/odbcinst.ini");
      for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        std::string key = line.substr(0, eq);
        key.erase(key.find_last_not_of(" \t") + 1);
        out << (eq != std::string::npos && strcasecmp(key.c_str(), "CommLog") == 0 ? "CommLog=0" : line) << "\n";
      }
      std::ifstream dsn("/etc/odbc.ini");
      std::ofstream(path + "/odbc.ini") << dsn.rdbuf();
    }
    ~folder() {
      std::error_code ec;
      if (!path.empty() && getpid() == owner) std::filesystem::remove_all(path, ec);  // not in a forked child
    }
  };
  static const folder lists;
  if (!lists.path.empty()) setenv("ODBCSYSINI", lists.path.c_str(), 1);
}

bool pg_cluster::psql(const std::string& db, const std::vector<std::string>& commands) {
  std::vector<std::string> argv = {"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                                   "-p", std::to_string(port), "-U", "postgres", "-d", db};
  for (const std::string& c : commands) {
    argv.push_back("-c");
    argv.push_back(c);
  }
  setenv("PGPASSWORD", pg_super_password, 1);
  const bool ok = run_as(getuid(), getgid(), argv, dir + "/setup.log") == 0;
  unsetenv("PGPASSWORD");  // a driver's default login must not find it
  return ok;
}

bool pg_cluster::start() {
  quiet_odbc_driver_logs();
  bin = newest_bin_dir();
  if (bin.empty() || !kx_test::have_program("isql") || !kx_test::have_program("/usr/bin/psql") ||
      access("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so", R_OK) != 0) {
    why = "postgresql, odbc-postgresql or unixodbc missing: run scripts/setup.sh";
    return false;
  }
  if (getuid() == 0) {
    passwd* pw = getpwnam("postgres");
    if (!pw) {
      why = "no postgres user";
      return false;
    }
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  char tmpl[] = "/tmp/kx-ado-pg-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  dir = tmpl;
  std::ofstream(dir + "/pw") << pg_super_password << "\n";
  if (chown(dir.c_str(), uid, gid) != 0 || chown((dir + "/pw").c_str(), uid, gid) != 0) return false;
  if (run_as(uid, gid,
             {bin + "/initdb", "-D", dir + "/data", "-U", "postgres", "-A", "scram-sha-256", "--pwfile=" + dir + "/pw",
              "-E", "UTF8", "--locale=C.UTF-8", "--no-sync", "--no-instructions"},
             dir + "/initdb.log") != 0) {
    why = "initdb failed: see " + dir + "/initdb.log";
    return false;
  }
  port = kx_test::free_port();
  std::string log = dir + "/server.log";
  std::vector<std::string> argv = {bin + "/postgres", "-D", dir + "/data", "-p", std::to_string(port),
                                   "-c", "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=",
                                   "-c", "fsync=off", "-c", "lc_messages=C"};
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a crashed test
    if (getppid() != parent) _exit(126);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      pid = -1;
      why = "postgres ended: see " + log;
      return false;
    }
    if (run_as(getuid(), getgid(), {bin + "/pg_isready", "-q", "-h", "127.0.0.1", "-p", std::to_string(port)},
               "/dev/null") == 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (pid < 0) return false;
  return true;
}

void pg_cluster::stop() {
  if (pid > 0) {
    kill(pid, SIGINT);  // fast shutdown
    for (int i = 0; i < 250; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

}  // namespace kx_test
