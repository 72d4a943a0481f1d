// Database access through SQLite's ODBC driver (libsqliteodbc), with Python's sqlite3 writing the
// database and unixODBC's isql reading it as references; FreeTDS for the provider mapping it loads.
#include "clients/ado_connection.h"
#include "platform/odbc_connstr.h"

#include "ado_test_support.h"
#include "harness/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ado_test::values;

namespace {

class AdoSqlite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!kx_test::have_program("isql") || access("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", R_OK) != 0)
      return;
    char tmpl[] = "/tmp/kx-ado-sqlite-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = new std::string(tmpl);
    db_ = new std::string(*dir_ + "/shop.db");
    // Python's own sqlite3 writes the database, so the rows do not depend on the code under test.
    const char* script =
        "import sqlite3,sys\n"
        "c=sqlite3.connect(sys.argv[1])\n"
        "c.execute('create table items(id integer, price real, name text, note text, pic blob)')\n"
        "c.executemany('insert into items values(?,?,?,?,?)',[(1,2.5,'Grüße 日本 😀',None,b'\\x00\\x01\\xff'),"
        "(2,-0.125,'plain','x',None),(3,1e20,'',None,b'')])\n"
        "c.execute('create table big(n integer)')\n"
        "c.execute('insert into big values(9000000000)')\n"
        "c.commit()\n";
    int st = 0;
    kx_test::run_capture({"/usr/bin/python3", "-c", script, *db_}, &st);
    if (st != 0) {
      delete db_;
      db_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (dir_) {
      std::error_code ec;
      std::filesystem::remove_all(*dir_, ec);
    }
    delete dir_;
    delete db_;
    dir_ = db_ = nullptr;
  }
  void SetUp() override {
    if (!db_) GTEST_SKIP() << "isql, libsqliteodbc or /usr/bin/python3 missing: run scripts/setup.sh";
  }

  std::string conn_string(bool with_provider) const {
    return std::string(with_provider ? "Provider=MSDASQL;" : "") + "Driver=SQLite3;Database=" + *db_;
  }
  std::unique_ptr<ado_recordset> query(ado_connection& c, const char* sql) {
    auto cmd = c.create_command(sql);
    if (!cmd) return nullptr;
    return cmd->execute(1);
  }

  static std::string* dir_;
  static std::string* db_;
};

std::string* AdoSqlite::dir_ = nullptr;
std::string* AdoSqlite::db_ = nullptr;

}  // namespace

TEST_F(AdoSqlite, TableTreeHoldsEveryKindOfColumn) {
  for (bool with_provider : {false, true}) {
    ado_connection c;
    ASSERT_TRUE(c.open(conn_string(with_provider).c_str(), nullptr, nullptr)) << std::hex << c.hr();
    auto rs = query(c, "select id, price, name, note, pic from items order by id");
    ASSERT_NE(rs, nullptr) << std::hex << c.hr();
    xml_ptr t = rs->to_xml(true, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(values(xml_find_child(t.get(), "columns"), "col"),
              (std::vector<std::string>{"id", "price", "name", "note", "pic"}));
    xml_obj* rows = xml_find_child(t.get(), "rows");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(xml_count_elements(rows, "row"), 3u);
    // NULL and BLOB values are there, as empty texts.
    EXPECT_EQ(values(xml_find_child(rows, "row", 0), "val"),
              (std::vector<std::string>{"1", "2.5", "Grüße 日本 😀", "", ""}));
    EXPECT_EQ(values(xml_find_child(rows, "row", 1), "val"),
              (std::vector<std::string>{"2", "-0.125", "plain", "x", ""}));
    // The driver's own text of the real.
    EXPECT_EQ(values(xml_find_child(rows, "row", 2), "val"),
              (std::vector<std::string>{"3", "1.0e+20", "", "", ""}));
    bool end = false;
    ASSERT_TRUE(rs->eof(end));
    EXPECT_TRUE(end);
    EXPECT_EQ(c.errors_to_xml(), nullptr);
  }
}

TEST_F(AdoSqlite, RowLimitStopsOnTheLastRowRead) {
  ado_connection c;
  ASSERT_TRUE(c.open(conn_string(false).c_str(), nullptr, nullptr));
  auto rs = query(c, "select id from items order by id");
  ASSERT_NE(rs, nullptr);
  xml_ptr t = rs->to_xml(false, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(xml_find_child(t.get(), "columns"), nullptr);
  EXPECT_EQ(xml_count_elements(xml_find_child(t.get(), "rows"), "row"), 1u);
  int64_t id = 0;
  ASSERT_TRUE(rs->get_int64(0, id));
  EXPECT_EQ(id, 1);  // not moved past the row
  ASSERT_TRUE(rs->move_next());
  xml_ptr rest = rs->to_xml(false, 0);
  EXPECT_EQ(xml_count_elements(xml_find_child(rest.get(), "rows"), "row"), 2u);
}

TEST_F(AdoSqlite, TypedReadsOfEachValue) {
  ado_connection c;
  ASSERT_TRUE(c.open(conn_string(true).c_str(), nullptr, nullptr));
  auto rs = query(c, "select id, price, name, note, pic from items where id = 1");
  ASSERT_NE(rs, nullptr);
  sz_ptr text;
  int64_t i64 = 0;
  int32_t i32 = 0;
  double d = 0;
  // NULL: no text, no number, except the 64-bit read with a default.
  EXPECT_FALSE(rs->get_text(3, text));
  EXPECT_FALSE(rs->get_int64(3, i64));
  EXPECT_FALSE(rs->get_double(3, d));
  ASSERT_TRUE(rs->get_int64(3, i64, 5));
  EXPECT_EQ(i64, 5);
  // A BLOB reads as the empty text, and as no number.
  ASSERT_TRUE(rs->get_text(4, text));
  EXPECT_STREQ(text.get(), "");
  EXPECT_FALSE(rs->get_int64(4, i64, 5));
  ASSERT_TRUE(rs->get_text(2, text));
  EXPECT_STREQ(text.get(), "Grüße 日本 😀");
  EXPECT_FALSE(rs->get_int64(2, i64));
  ASSERT_TRUE(rs->get_double(1, d));
  EXPECT_DOUBLE_EQ(d, 2.5);
  ASSERT_TRUE(rs->get_int32(1, i32));
  EXPECT_EQ(i32, 2);  // truncated, as the driver converts
  ASSERT_TRUE(rs->get_int32(0, i32));
  EXPECT_EQ(i32, 1);
  // The same column again, and columns out of order.
  ASSERT_TRUE(rs->get_double(0, d));
  EXPECT_DOUBLE_EQ(d, 1.0);
  EXPECT_FALSE(rs->get_text(5, text));
  EXPECT_EQ(rs->column_name(5), nullptr);
  EXPECT_STREQ(rs->column_name(2).get(), "name");
  ASSERT_TRUE(rs->move_next());
  bool end = false;
  ASSERT_TRUE(rs->eof(end));
  EXPECT_TRUE(end);
  EXPECT_FALSE(rs->get_text(0, text));
  EXPECT_FALSE(rs->move_next());
  EXPECT_EQ(rs->hr(), ADO_E_BOF_EOF);

  auto big = query(c, "select n from big");
  ASSERT_NE(big, nullptr);
  EXPECT_FALSE(big->get_int32(0, i32));
  ASSERT_TRUE(big->get_int64(0, i64));
  EXPECT_EQ(i64, 9000000000);
}

// Texts longer than one read of the driver, with surrogate pairs across the reads' ends, and a
// column name longer than the first buffer.
TEST_F(AdoSqlite, LongTextsAndNamesComeBackWhole) {
  ado_connection c;
  ASSERT_TRUE(c.open(conn_string(false).c_str(), nullptr, nullptr));
  std::string name(300, 'c');
  // char() makes the emoji: for a driver without wide calls the driver manager converts statement
  // texts as UCS-2, which has no characters beyond U+FFFF.
  std::string sql = "select replace(hex(zeroblob(3001)), '00', 'a' || char(128512)) as " + name + ", 'Grüße ✓'";
  auto rs = query(c, sql.c_str());
  ASSERT_NE(rs, nullptr) << (c.errors().empty() ? "" : c.errors()[0].desc);
  std::string expected;
  for (int i = 0; i < 3001; ++i) expected += "a😀";
  sz_ptr text;
  ASSERT_TRUE(rs->get_text(0, text));
  EXPECT_EQ(std::string(text.get()), expected);
  EXPECT_EQ(std::string(rs->column_name(0).get()), name);
  ASSERT_TRUE(rs->get_text(1, text));
  EXPECT_STREQ(text.get(), "Grüße ✓");
}

TEST_F(AdoSqlite, StatementWithoutResultSetGivesEmptyTable) {
  ado_connection c;
  ASSERT_TRUE(c.open(conn_string(false).c_str(), nullptr, nullptr));
  auto rs = query(c, "create temporary table scratch(a integer)");
  ASSERT_NE(rs, nullptr);
  bool end = false;
  EXPECT_FALSE(rs->eof(end));
  EXPECT_EQ(rs->hr(), ADO_E_OBJECT_CLOSED);
  EXPECT_EQ(rs->columns_xml(), nullptr);
  xml_ptr t = rs->to_xml(true, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(xml_find_child(t.get(), "columns"), nullptr);
  EXPECT_EQ(xml_find_child(t.get(), "rows"), nullptr);
}

TEST_F(AdoSqlite, ProviderErrorsBecomeTheErrorTree) {
  ado_connection c;
  ASSERT_TRUE(c.open(conn_string(true).c_str(), nullptr, nullptr));
  auto cmd = c.create_command("select * from no_such_täble");
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->execute(1), nullptr);
  EXPECT_EQ(cmd->hr(), ADO_E_FAIL);
  xml_ptr e = c.errors_to_xml();
  ASSERT_NE(e, nullptr);
  const char* utc = xml_value_text(e.get(), "utc");
  ASSERT_NE(utc, nullptr);
  EXPECT_NEAR(std::strtod(utc, nullptr), static_cast<double>(time(nullptr)), 5);
  xml_obj* err = xml_find_child(e.get(), "error");
  ASSERT_NE(err, nullptr);
  EXPECT_NE(std::string(xml_get_text(err, "Desc", "")).find("no_such_täble"), std::string::npos);
  EXPECT_STREQ(xml_get_text(err, "Source", ""), "MSDASQL");
  EXPECT_EQ(std::strlen(xml_get_text(err, "SQLState", "")), 5u);
  EXPECT_STREQ(xml_get_text(err, "UniqueNumber", ""), "0x80004005");
  EXPECT_EQ(std::string(xml_get_text(err, "NativeError", "")).rfind("0x", 0), 0u);
  // A later call that reports nothing leaves the list as it was.
  EXPECT_NE(query(c, "select 1"), nullptr);
  EXPECT_NE(c.errors_to_xml(), nullptr);
}

TEST_F(AdoSqlite, OpenRefusesWhatCannotBeOpened) {
  struct Case {
    std::string conn;
    int32_t hr;
    const char* desc;
  };
  const Case cases[] = {
      {"Provider=OraOLEDB.Oracle;Data Source=orcl", ADO_E_PROVIDER_NOT_FOUND,
       "Provider cannot be found. It may not be properly installed."},
      {"Provider=IBMDADB2;Database=x", ADO_E_PROVIDER_NOT_FOUND,
       "Provider cannot be found. It may not be properly installed."},
      {"Driver=SQLite3;Database='" + *db_, ADO_E_BADINITSTRING,
       "The initialization string is not well formed."},
  };
  for (const Case& k : cases) {
    ado_connection c;
    EXPECT_FALSE(c.open(k.conn.c_str(), nullptr, nullptr)) << k.conn;
    EXPECT_EQ(c.hr(), k.hr) << k.conn;
    EXPECT_FALSE(c.is_open());
    xml_ptr e = c.errors_to_xml();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(xml_count_elements(e.get(), "error"), 1u);
    EXPECT_STREQ(xml_get_text(xml_find_child(e.get(), "error"), "Desc", ""), k.desc);
    EXPECT_EQ(c.create_command("select 1"), nullptr);
    EXPECT_EQ(c.hr(), ADO_E_OBJECT_CLOSED);
  }
  ado_connection twice;
  ASSERT_TRUE(twice.open(conn_string(false).c_str(), nullptr, nullptr));
  EXPECT_FALSE(twice.open(conn_string(false).c_str(), nullptr, nullptr));
  EXPECT_EQ(twice.hr(), ADO_E_OBJECT_OPEN);
  EXPECT_TRUE(twice.is_open());
  ado_connection none;
  EXPECT_FALSE(none.open(nullptr, nullptr, nullptr));
}

TEST_F(AdoSqlite, RecordSetOutlivesItsCommandAndClosedConnectionFailsCleanly) {
  ado_connection c;
  ASSERT_TRUE(c.open(conn_string(false).c_str(), nullptr, nullptr));
  std::unique_ptr<ado_recordset> rs;
  std::unique_ptr<ado_command> cmd = c.create_command("select id from items order by id");
  ASSERT_NE(cmd, nullptr);
  rs = cmd->execute(1);
  cmd.reset();
  ASSERT_NE(rs, nullptr);
  ASSERT_TRUE(rs->move_next());
  int64_t id = 0;
  ASSERT_TRUE(rs->get_int64(0, id));
  EXPECT_EQ(id, 2);
  auto later = c.create_command("select 1");
  c.close();
  EXPECT_FALSE(c.is_open());
  EXPECT_FALSE(rs->move_next());
  EXPECT_EQ(later->execute(1), nullptr);
  EXPECT_EQ(later->hr(), ADO_E_OBJECT_CLOSED);
}

TEST_F(AdoSqlite, CredentialLogonAndItsFailures) {
  ado_test::cred_fixture creds;
  creds.add(1, "reader", "secret", 0x20);
  creds.add(2, "reader", "", 0x20);
  creds.add(3, "reader", nullptr, 0x20);
  creds.add(4, "CORP\\svc", "pw", 0x4);  // not for databases: the driver's default login
  struct Case {
    uint64_t id;
    bool opens;
    int error;
  };
  for (const Case& k : {Case{1, true, 0}, Case{2, false, 12}, Case{3, false, 12}, Case{4, true, 0}}) {
    cred_access a;
    ASSERT_EQ(a.open(k.id, creds.store()), 0);
    ado_connection c;
    EXPECT_EQ(c.open(conn_string(true).c_str(), nullptr, &a), k.opens) << k.id;
    EXPECT_EQ(a.error(), k.error) << k.id;
  }
}

TEST_F(AdoSqlite, IsqlOpensTheBuiltString) {
  for (bool with_provider : {false, true}) {
    platform::odbc_mapped m =
        platform::odbc_map_connection_string(conn_string(with_provider), nullptr, nullptr, nullptr);
    ASSERT_EQ(m.status, platform::odbc_map_status::ok);
    std::string out;
    EXPECT_EQ(ado_test::isql(m.odbc.c_str(), "select 'n=' || count(*) from items", out), 0) << out;
    EXPECT_NE(out.find("n=3"), std::string::npos) << out;
  }
}

// FreeTDS stands in for SQL Server's and Sybase's providers: the driver loads and reports the
// refused connection itself (no server answers on the port).
TEST_F(AdoSqlite, TdsProvidersReachFreeTds) {
  if (access("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", R_OK) != 0) GTEST_SKIP() << "tdsodbc missing";
  uint16_t port = kx_test::free_port();
  for (const char* provider : {"SQLOLEDB", "Sybase.ASEOLEDBProvider"}) {
    std::string conn = std::string("Provider=") + provider + ";Data Source=127.0.0.1," + std::to_string(port) +
                       ";Initial Catalog=master;User ID=sa;Password=x;Network Library=DBMSSOCN";
    ado_connection c;
    c.set_timeout(3);
    EXPECT_FALSE(c.open(conn.c_str(), nullptr, nullptr));
    EXPECT_LT(c.hr(), 0);
    xml_ptr e = c.errors_to_xml();
    ASSERT_NE(e, nullptr);
    xml_obj* err = xml_find_child(e.get(), "error");
    EXPECT_STREQ(xml_get_text(err, "Source", ""), provider);
    std::string state = xml_get_text(err, "SQLState", "");
    EXPECT_NE(state, "IM002") << "driver not found";  // the driver manager found FreeTDS
    EXPECT_NE(state, "");
  }
}
