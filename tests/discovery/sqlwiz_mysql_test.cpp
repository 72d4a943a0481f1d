// The MySQL engine of the database browse wizard against mariadb-server through Debian's MariaDB
// ODBC driver. The wizard names only a server (MySQL's default port), so the server runs on
// 127.0.0.1:3306 inside a network namespace the test makes, and the wizard's calls run there too.
// The database list connects to the "mysql" database, so the wizard's login may read it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <thread>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "discovery/wizards/sqlwiz.h"
#include "harness/lan_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kOwnerKey = 0x3306ull;
int resolve_owner(uint64_t, uint64_t* key) {
  *key = kOwnerKey;
  return 0;
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

class SqlWizardMysql : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (getuid() != 0 || access("/usr/sbin/mariadbd", X_OK) != 0 || !getpwnam("mysql") ||
        access("/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so", R_OK) != 0) {
      why_ = "needs root, mariadb-server and odbc-mariadb";
      return;
    }
    ns_ = "kxmy" + std::to_string(getpid());
    char tmpl[] = "/tmp/kx-sqlwiz-my-XXXXXX";
    // ns_ is already set here although the namespace does not exist yet, which is why the teardown
    // discards the error output of its delete.
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    const std::string data = dir_ + "/data", sock = dir_ + "/sock";
    if (!sh("ip netns add " + ns_ + " && ip -n " + ns_ + " link set lo up") ||
        !sh("chown mysql: " + dir_ + " && /usr/bin/mariadb-install-db --no-defaults --user=mysql --datadir=" + data +
            " --skip-test-db --auth-root-authentication-method=socket > " + dir_ + "/install.log 2>&1")) {
      why_ = "mariadb-install-db failed";
      return;
    }
    server_ = fork();
    if (server_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const std::string log = dir_ + "/server.log";
      freopen(log.c_str(), "w", stdout);
      // Append mode keeps this second open from truncating the log that stdout has just opened.
      freopen(log.c_str(), "a", stderr);
      execlp("ip", "ip", "netns", "exec", ns_.c_str(), "/usr/sbin/mariadbd", "--no-defaults", "--user=mysql",
             ("--datadir=" + data).c_str(), ("--socket=" + sock).c_str(), "--port=3306", "--bind-address=127.0.0.1",
             ("--pid-file=" + dir_ + "/pid").c_str(), "--skip-name-resolve", static_cast<char*>(nullptr));
      // Reached only when execlp fails; _exit leaves without running the exit handlers and stream
      // flushes the child inherited from the test process.
      _exit(127);
    }
    const std::string client = "/usr/bin/mariadb --no-defaults -S " + sock + " -u root";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The client needs no namespace of its own, because a socket reached by its path does not
    // belong to a network namespace. If the 60 seconds run out, the loop simply ends and the setup
    // SQL below fails in its place.
    while (std::chrono::steady_clock::now() < end && !sh(client + " -e 'select 1' > /dev/null 2>&1"))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ready_ = sh(client +
                " -e \"create user 'wiz'@'%' identified by 'wiz-pw'; create database shop;"
                " grant all on shop.* to 'wiz'@'%';"
                " grant select on mysql.* to 'wiz'@'%';"
                " create table shop.items (id int not null, label varchar(20) null);"
                " create table shop.orders (n int);\" > " + dir_ + "/setup.log 2>&1");
    if (!ready_) why_ = "mariadbd did not start";
  }
  static void TearDownTestSuite() {
    // server_ stays -1 when setup stopped before the fork, so nothing is signalled then. The check
    // on the pid read from the file matters, since kill with 0 would signal the test's own process
    // group. waitpid comes before the folder is removed, so the forked process is gone by then.
    if (server_ > 0) {
      kill(server_, SIGTERM);
      std::ifstream pid(dir_ + "/pid");
      pid_t daemon = 0;
      if (pid >> daemon && daemon > 0) kill(daemon, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    if (!ns_.empty()) sh("ip netns del " + ns_ + " 2>/dev/null");
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << why_;
    cred_access_set_owner_resolver(resolve_owner);
    auto s = std::make_unique<credstore>();
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(s.get(), &e, 41, 5, 0x20), 0);
    // Secret 0 is the user name and secret 1 the password, with lengths that leave out the
    // terminator.
    credstore_set_secret(e, 0, "wiz", 3, kOwnerKey, nullptr);
    credstore_set_secret(e, 1, "wiz-pw", 6, kOwnerKey, nullptr);
    previous_ = credstore_set_current(std::move(s));
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, when previous_ was never filled; without this
    // check the current store would be replaced by null.
    if (!ready_) return;
    credstore_set_current(std::move(previous_));
    cred_access_set_owner_resolver(nullptr);
  }
  // Runs the body on a thread inside the server's namespace.
  void inside(const std::function<void()>& body) { ASSERT_TRUE(kx_test::lan_fixture::in_netns(ns_, body)); }

  static std::string ns_, dir_, why_;
  static pid_t server_;
  static bool ready_;
  std::unique_ptr<credstore> previous_;
};
std::string SqlWizardMysql::ns_, SqlWizardMysql::dir_, SqlWizardMysql::why_;
pid_t SqlWizardMysql::server_ = -1;
bool SqlWizardMysql::ready_ = false;

// A null tree prints as a marker, so a failed listing shows up in the comparison instead of being
// dereferenced.
std::string text_of(const xml_ptr& t) { return t ? xml_to_string(t.get(), "l", false, -1) : "<null>"; }

TEST_F(SqlWizardMysql, ServerTestAndTheListings) {
  inside([] {
    std::unique_ptr<sqlwiz> wiz = sqlwiz_create_for_type("MySQL");
    xml_ptr state(xml_parse(
        "<s><server>127.0.0.1</server><database>shop</database>"
        "<provider><MySQLDriver><u0>MariaDB Unicode</u0></MySQLDriver></provider></s>"));
    xml_ptr errors;
    // Refused without a user: native error 1045 proves the server is there.
    xml_ptr test_env = wiz->provider_settings(SQLWIZ_SERVERTEST, state.get());
    EXPECT_TRUE(wiz->test_server(test_env.get(), errors)) << text_of(errors);
    xml_ptr closed(xml_parse("<s><server>127.0.0.2</server><mysqldriver>MariaDB Unicode</mysqldriver></s>"));
    xml_ptr closed_env = wiz->provider_settings(SQLWIZ_SERVERTEST, closed.get());
    EXPECT_FALSE(wiz->test_server(closed_env.get(), errors));
    EXPECT_TRUE(errors);

    xml_ptr db_env = wiz->provider_settings(SQLWIZ_DBGET, state.get());
    xml_ptr dbs = wiz->list_databases(db_env.get(), "41", errors);
    // A search and not an equality, because the server lists its own databases beside shop.
    EXPECT_NE(text_of(dbs).find("<database><name>shop</name><size>0</size><remarks>N/A</remarks></database>"),
              std::string::npos)
        << text_of(dbs) << text_of(errors);

    xml_ptr env = wiz->provider_settings(SQLWIZ_TABLEGET, state.get());
    xml_ptr tables = wiz->list_tables(env.get(), "41", "shop", "1", errors);
    EXPECT_EQ(text_of(tables),
              "<l><table><name>items</name><owner>N/A</owner><type>N/A</type></table>"
              "<table><name>orders</name><owner>N/A</owner><type>N/A</type></table>"
              "<constring>Provider=MSDASQL;DRIVER=MariaDB Unicode;OPTION=3;Server=127.0.0.1;Database=shop;</constring></l>")
        << text_of(errors);
    // Quotes are stripped from the statement.
    xml_ptr cols = wiz->list_columns(env.get(), "41", "shop", "'items'", errors);
    EXPECT_EQ(text_of(cols),
              "<l><col><name>id</name><type>int(11)</type><nullable>NO</nullable></col>"
              "<col><name>label</name><type>varchar(20)</type><nullable>YES</nullable></col></l>")
        << text_of(errors);
    // Without a credential every listing stops at the credential step.
    EXPECT_FALSE(wiz->list_tables(env.get(), nullptr, "shop", "1", errors));
    EXPECT_STREQ(xml_get_text(errors.get(), "error/Desc", ""), "Invalid Credential");
  });
}

}  // namespace
