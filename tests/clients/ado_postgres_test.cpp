// Database access through psqlODBC against a PostgreSQL cluster the tests make: initdb and the
// server run as the postgres user (or the test's own user), password logins on 127.0.0.1, one
// server for all tests of this file. psql sets up roles and tables; isql checks the built strings.
#include "clients/ado_connection.h"
#include "platform/odbc_connstr.h"

#include "ado_test_support.h"

#include <gtest/gtest.h>

#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using ado_test::values;

namespace {

constexpr const char* alice_password = "pw;{a}=b Ü";
constexpr const char* super_password = "kx-super";

// Runs a program as uid/gid (unchanged when not root) with output to log; its exit status.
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

struct pg_cluster {
  std::string dir, bin, why;
  uint16_t port = 0;
  pid_t pid = -1;
  uid_t uid = getuid();
  gid_t gid = getgid();

  bool psql(const std::string& db, const std::vector<std::string>& commands) {
    std::vector<std::string> argv = {"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                                     "-p", std::to_string(port), "-U", "postgres", "-d", db};
    for (const std::string& c : commands) {
      argv.push_back("-c");
      argv.push_back(c);
    }
    return run_as(getuid(), getgid(), argv, dir + "/setup.log") == 0;
  }

  bool start() {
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
    std::ofstream(dir + "/pw") << super_password << "\n";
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
    setenv("PGPASSWORD", super_password, 1);
    bool ok = psql("postgres", {std::string("create role alice login password '") + alice_password + "'",
                                "create database shop encoding 'UTF8' template template0"}) &&
              psql("shop", {"create table items(id int, name text, price numeric(10,2), seen timestamp, pic bytea);"
                            "insert into items values (1, 'Grüße 日本 😀', 2.50, '2024-03-01 12:34:56', '\\x00ff'),"
                            "(2, NULL, NULL, NULL, NULL);"
                            "grant select on items to alice;"
                            "create table secret(x int); revoke all on secret from public;"});
    unsetenv("PGPASSWORD");  // the driver's default login must not find it
    if (!ok) why = "setup failed: see " + dir + "/setup.log";
    return ok;
  }

  void stop() {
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
};

class AdoPostgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new pg_cluster();
    ready_ = cluster_->start();
  }
  static void TearDownTestSuite() {
    ado_test::forget_driver_log(program_invocation_short_name, getpid());
    cluster_->stop();
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << cluster_->why;
    creds_.add(1, "alice", alice_password, 0x20);
    creds_.add(2, "alice", "wrong", 0x20);
    creds_.add(3, "alice", nullptr, 0x20);
  }

  std::string conn_string() const {
    return "Provider=PostgreSQL.1;Data Source=127.0.0.1:" + std::to_string(cluster_->port) + ";Location=shop";
  }
  // Opens as the credential; false when it does not open.
  bool open(ado_connection& c, uint64_t credential) {
    cred_access a;
    if (a.open(credential, creds_.store()) != 0) return false;
    return c.open(conn_string().c_str(), nullptr, &a);
  }
  std::unique_ptr<ado_recordset> query(ado_connection& c, const char* sql) {
    auto cmd = c.create_command(sql);
    return cmd ? cmd->execute(1) : nullptr;
  }

  static pg_cluster* cluster_;
  static bool ready_;
  ado_test::cred_fixture creds_;
};

pg_cluster* AdoPostgres::cluster_ = nullptr;
bool AdoPostgres::ready_ = false;

}  // namespace

TEST_F(AdoPostgres, CredentialForDatabasesOpens) {
  ado_connection c;
  ASSERT_TRUE(open(c, 1)) << std::hex << c.hr();
  auto rs = query(c, "select current_user, current_database()");
  ASSERT_NE(rs, nullptr);
  xml_ptr t = rs->to_xml(true, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(values(xml_find_child(xml_find_child(t.get(), "rows"), "row"), "val"),
            (std::vector<std::string>{"alice", "shop"}));
}

TEST_F(AdoPostgres, WrongPasswordIsALogonFailureWithTheServersText) {
  ado_connection c;
  EXPECT_FALSE(open(c, 2));
  EXPECT_EQ(c.hr(), ADO_E_LOGON);
  xml_ptr e = c.errors_to_xml();
  ASSERT_NE(e, nullptr);
  xml_obj* err = xml_find_child(e.get(), "error");
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(xml_get_text(err, "SQLState", ""), "08001");
  EXPECT_NE(std::string(xml_get_text(err, "Desc", "")).find("password authentication failed"), std::string::npos);
  EXPECT_STREQ(xml_get_text(err, "Source", ""), "PostgreSQL.1");
  EXPECT_STREQ(xml_get_text(err, "UniqueNumber", ""), "0x80040e4d");
}

TEST_F(AdoPostgres, DefaultLoginWithoutPasswordIsALogonFailure) {
  ado_connection c;
  std::string conn = conn_string() + ";Integrated Security=SSPI";
  EXPECT_FALSE(c.open(conn.c_str(), nullptr, nullptr));
  EXPECT_EQ(c.hr(), ADO_E_LOGON);
}

TEST_F(AdoPostgres, CredentialWithoutPasswordKeeps12) {
  cred_access a;
  ASSERT_EQ(a.open(3, creds_.store()), 0);
  ado_connection c;
  EXPECT_FALSE(c.open(conn_string().c_str(), nullptr, &a));
  EXPECT_EQ(a.error(), 12);
  EXPECT_EQ(c.errors_to_xml(), nullptr);  // the server was never asked
}

TEST_F(AdoPostgres, TableWithoutRightsIsPermissionDenied) {
  ado_connection c;
  ASSERT_TRUE(open(c, 1));
  auto cmd = c.create_command("select * from secret");
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->execute(1), nullptr);
  EXPECT_EQ(cmd->hr(), ADO_E_PERMISSION);
  xml_ptr e = c.errors_to_xml();
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(xml_get_text(xml_find_child(e.get(), "error"), "SQLState", ""), "42501");
  EXPECT_STREQ(xml_get_text(xml_find_child(e.get(), "error"), "UniqueNumber", ""), "0x80040e09");
  // The connection stays usable.
  EXPECT_NE(query(c, "select 1"), nullptr);
}

TEST_F(AdoPostgres, TextsComeBackUnchanged) {
  ado_connection c;
  ASSERT_TRUE(open(c, 1));
  auto rs = query(c, "select id, name, price, seen, pic, 'Ωmega ✓ 𝄞' as lit from items order by id");
  ASSERT_NE(rs, nullptr);
  xml_ptr t = rs->to_xml(true, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(values(xml_find_child(t.get(), "columns"), "col"),
            (std::vector<std::string>{"id", "name", "price", "seen", "pic", "lit"}));
  xml_obj* rows = xml_find_child(t.get(), "rows");
  EXPECT_EQ(values(xml_find_child(rows, "row", 0), "val"),
            (std::vector<std::string>{"1", "Grüße 日本 😀", "2.50", "2024-03-01 12:34:56", "", "Ωmega ✓ 𝄞"}));
  EXPECT_EQ(values(xml_find_child(rows, "row", 1), "val"),
            (std::vector<std::string>{"2", "", "", "", "", "Ωmega ✓ 𝄞"}));

  auto one = query(c, "select name, price from items where name = 'Grüße 日本 😀'");
  ASSERT_NE(one, nullptr);
  sz_ptr text;
  ASSERT_TRUE(one->get_text(0, text));
  EXPECT_STREQ(text.get(), "Grüße 日本 😀");
  double d = 0;
  ASSERT_TRUE(one->get_double(1, d));
  EXPECT_DOUBLE_EQ(d, 2.5);
}

TEST_F(AdoPostgres, IsqlOpensTheBuiltString) {
  platform::odbc_mapped m = platform::odbc_map_connection_string(conn_string(), nullptr, "alice", alice_password);
  ASSERT_EQ(m.status, platform::odbc_map_status::ok);
  std::string out;
  EXPECT_EQ(ado_test::isql(m.odbc.c_str(), "select 'user=' || current_user || '@' || current_database()", out), 0) << out;
  EXPECT_NE(out.find("user=alice@shop"), std::string::npos) << out;
}

TEST_F(AdoPostgres, HungStatementTimesOut) {
  ado_connection c;
  ASSERT_TRUE(open(c, 1));
  auto cmd = c.create_command("select pg_sleep(20)");
  ASSERT_NE(cmd, nullptr);
  cmd->set_timeout(1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cmd->execute(1), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(cmd->hr(), ADO_E_TIMEOUT);
  EXPECT_NE(c.errors_to_xml(), nullptr);
  EXPECT_NE(query(c, "select 1"), nullptr);  // the connection stays usable
}

// A server that takes the connection and never answers cannot hold the open past its time-out.
TEST_F(AdoPostgres, SilentServerEndsTheOpenAtItsTimeout) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 4), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string conn = "Provider=PostgreSQL;Data Source=127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + ";Location=shop";
  cred_access cred;
  ASSERT_EQ(cred.open(1, creds_.store()), 0);
  ado_connection c;
  c.set_timeout(2);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.open(conn.c_str(), nullptr, &cred));
  auto took = std::chrono::steady_clock::now() - t0;
  close(s);
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_LT(c.hr(), 0);
  EXPECT_NE(c.errors_to_xml(), nullptr);
}
