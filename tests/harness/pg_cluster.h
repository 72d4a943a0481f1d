// A throw-away PostgreSQL cluster for the database tests: initdb and the server run as the postgres
// user (or the test's own user when not root), scram-sha-256 password logins on 127.0.0.1 and a
// free port, no Unix socket. The superuser is "postgres" with pg_super_password; psql runs setup
// statements. stop() ends the server by its PID and removes the folder.
//
// Debian registers psqlODBC with CommLog=1, so every process that connects through the driver (the
// test, the service, the ADO runner, isql) would leave /tmp/psqlodbc_<program>_<user><pid>.log
// behind. start() points ODBCSYSINI at a copy of the machine's ODBC lists with that log off, kept
// for the process's life (unixODBC reads the folder once per process), unless a test chose its own.
#pragma once

#include "harness/daemon_fixture.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kx_test {

inline constexpr const char* pg_super_password = "kx-super";

// Runs a program as uid/gid (unchanged when not root) with output to log; its exit status.
int run_as(uid_t uid, gid_t gid, const std::vector<std::string>& argv, const std::string& log);

std::string newest_bin_dir();

// The copy of /etc/odbcinst.ini and /etc/odbc.ini with the drivers' communication logs off, made
// once per process and removed when it ends; ODBCSYSINI names it for this process and its children.
void quiet_odbc_driver_logs();

struct pg_cluster {
  std::string dir, bin, why;
  uint16_t port = 0;
  pid_t pid = -1;
  uid_t uid = getuid();
  gid_t gid = getgid();

  bool psql(const std::string& db, const std::vector<std::string>& commands);

  bool start();

  void stop();
};

}  // namespace kx_test
