// Database access through psqlODBC against a PostgreSQL cluster the tests make: initdb and the
// server run as the postgres user (or the test's own user), password logins on 127.0.0.1, one
// server for all tests of this file. psql sets up roles and tables; isql checks the built strings.
#include "clients/ado_connection.h"
#include "platform/odbc_connstr.h"

#include "ado_test_support.h"
#include "harness/pg_cluster.h"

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
using kx_test::pg_cluster;

namespace {

constexpr const char* alice_password = "pw;{a}=b Ü";

class AdoPostgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new pg_cluster();
    ready_ = cluster_->start() && setup();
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

  // The roles and tables of these tests.
  static bool setup() {
    pg_cluster& c = *cluster_;
    bool ok = c.psql("postgres", {std::string("create role alice login password '") + alice_password + "'",
                                  "create database shop encoding 'UTF8' template template0"}) &&
              c.psql("shop", {"create table items(id int, name text, price numeric(10,2), seen timestamp, pic bytea);"
                              "insert into items values (1, 'Grüße 日本 😀', 2.50, '2024-03-01 12:34:56', '\\x00ff'),"
                              "(2, NULL, NULL, NULL, NULL);"
                              "grant select on items to alice;"
                              "create table secret(x int); revoke all on secret from public;"});
    if (!ok) c.why = "setup failed: see " + c.dir + "/setup.log";
    return ok;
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
  auto cmd = c.create_command("select pg_sleep(600)");
  ASSERT_NE(cmd, nullptr);
  cmd->set_timeout(1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cmd->execute(1), nullptr);
  // The statement would run ten minutes: the time-out of a second ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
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
  // The client library's deadline is the clock's whole second plus the time-out, so the open
  // ends between one and two seconds in.
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::seconds(30)) << "the server never answers: only the time-out can end the open";
  EXPECT_LT(c.hr(), 0);
  EXPECT_NE(c.errors_to_xml(), nullptr);
}
