// The database browse wizard: the engines' connection pairs and request keys, the provider
// detection against an odbcinst.ini of the test, the page steps with their event handshake, and the
// jobs against a PostgreSQL cluster the test makes (password logins on loopback).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/viewstate_obj.h"
#include "discovery/wizards/sqlwiz.h"
#include "discovery/wizards/sqlwiz_requests.h"
#include "harness/pg_cluster.h"
#include "harness/temp_folder.h"
#include "web/pages/page_job.h"
#include "wizard_session.h"

namespace {

namespace fs = std::filesystem;

// Checks the wizard from the inside out: first the connection pairs and request keys as plain
// functions of a state tree, then the driver detection, then the page steps, and last the same
// steps against a live PostgreSQL. A step derives a request key from the state; if the stored
// result carries another key, it starts a job and answers "event" until the results are collected
// under event2/sqlwiz/evts. The steps and the jobs share one view state, so the tests touch it
// through locked calls once jobs can run.
xml_ptr parse(const char* text) { return xml_ptr(xml_parse(text)); }

// "name=value;" for each pair, in order, as the tree holds them.
std::string pairs_of(const xml_obj* env) {
  std::string out;
  // Children are fetched by name, u0, u1 and so on, and not by position, so a hole in the
  // numbering shows as a gap marker in the text. A null tree gives an empty string.
  for (unsigned i = 0; env && i < xml_count_elements(env); ++i) {
    const xml_obj* u = xml_find_child(env, ("u" + std::to_string(i)).c_str());
    if (!u) return out + "<gap at u" + std::to_string(i) + ">";
    out += std::string(xml_get_text(u, "name", "?")) + "=" + xml_get_text(u, "value", "?") + ";";
  }
  return out;
}

// One row: the state given to an engine of this type and the connection string expected back for
// this kind of request.
struct pair_case {
  const char* type;
  int kind;
  const char* state;
  const char* pairs;  // null: no environment
};

// The kind decides the database part. For PostgreSQL with database x, a database listing connects
// to template1, a table listing to x, and monitoring gets no Location at all. MySQL takes
// mysqldriver when it is set, otherwise the first installed driver, and falls back to an empty
// DRIVER.
TEST(SqlWizardEngines, ConnectionPairsByTypeAndKind) {
  // For SQL Server the port joins the Data Source only with mssqltcpip on: db1, inst and 1433 give
  // db1\inst,1433, and with it off just db1\inst and no Network Library. A port with a letter in
  // it, such as 14a3, is dropped. The 31-digit port is dropped beside an instance but kept without
  // one. An empty server gives no environment.
  const pair_case cases[] = {
      {"MSSQL", SQLWIZ_TABLEGET,
       "<s><server>db1</server><instance>inst</instance><port>1433</port><database>sales</database>"
       "<nv><mssqltcpip>true</mssqltcpip><mssqlencryption>TRUE</mssqlencryption></nv></s>",
       "Provider=sqloledb;Data Source=db1\\inst,1433;Persist Security Info=false;Integrated Security=SSPI;"
       "Network Library=DBMSSOCN;Encrypt=yes;Initial Catalog=sales;"},
      {"mssql", SQLWIZ_TABLEGET,
       "<s><server>db1</server><instance>inst</instance><port>1433</port><database>sales</database>"
       "<nv><mssqltcpip>false</mssqltcpip></nv></s>",
       "Provider=sqloledb;Data Source=db1\\inst;Persist Security Info=false;Integrated Security=SSPI;"
       "Initial Catalog=sales;"},
      {"Microsoft SQL", SQLWIZ_SERVERTEST, "<s><server>db1</server><port>14a3</port><nv><mssqltcpip>true</mssqltcpip></nv></s>",
       "Provider=sqloledb;Data Source=db1;Persist Security Info=false;Integrated Security=SSPI;Network Library=DBMSSOCN;"},
      {"MSSQL", SQLWIZ_SERVERTEST,
       "<s><server>db1</server><instance>i</instance><port>1234567890123456789012345678901</port>"
       "<nv><mssqltcpip>true</mssqltcpip></nv></s>",
       "Provider=sqloledb;Data Source=db1\\i;Persist Security Info=false;Integrated Security=SSPI;Network Library=DBMSSOCN;"},
      {"MSSQL", SQLWIZ_SERVERTEST,
       "<s><server>db1</server><port>1234567890123456789012345678901</port><nv><mssqltcpip>true</mssqltcpip></nv></s>",
       "Provider=sqloledb;Data Source=db1,1234567890123456789012345678901;Persist Security Info=false;"
       "Integrated Security=SSPI;Network Library=DBMSSOCN;"},
      {"MSSQL", SQLWIZ_MONITOR, "<s><server>db1</server><database>sales</database></s>",
       "Provider=sqloledb;Data Source=db1;Persist Security Info=false;Integrated Security=SSPI;"},
      {"MSSQL", SQLWIZ_DBGET, "<s><server></server></s>", nullptr},
      {"Sybase", SQLWIZ_SERVERTEST, "<s><server>s1</server></s>", "Provider=Sybase.ASEOLEDBProvider.2;Data Source=s1;User ID=sa;"},
      {"Sybase", SQLWIZ_DBGET, "<s><server>s1</server></s>",
       "Provider=Sybase.ASEOLEDBProvider.2;Data Source=s1;Persist Security Info=False;Initial Catalog=master;"},
      {"Sybase", SQLWIZ_COLSGET, "<s><server>s1</server></s>",
       "Provider=Sybase.ASEOLEDBProvider.2;Data Source=s1;Persist Security Info=False;Initial Catalog=;"},
      {"Sybase", SQLWIZ_MONITOR, "<s><server>s1</server></s>", "Provider=Sybase.ASEOLEDBProvider.2;Data Source=s1;"},
      {"PostgreSQL", SQLWIZ_DBGET, "<s><server>p1</server><database>x</database></s>",
       "Provider=PostgreSQL.1;Data Source=p1;Location=template1;"},
      {"PostgreSQL", SQLWIZ_TABLEGET, "<s><server>p1</server><database>x</database></s>",
       "Provider=PostgreSQL.1;Data Source=p1;Location=x;"},
      {"PostgreSQL", SQLWIZ_MONITOR, "<s><server>p1</server><database>x</database></s>", "Provider=PostgreSQL.1;Data Source=p1;"},
      {"MySQL", SQLWIZ_SERVERTEST,
       "<s><server>m1</server><provider><MySQLDriver><u0>MariaDB Unicode</u0><u1>MySQL ODBC 8.0</u1></MySQLDriver>"
       "</provider></s>",
       "Provider=MSDASQL;DRIVER=MariaDB Unicode;OPTION=3;Server=m1;Database=mysql;"},
      {"MySQL", SQLWIZ_COLSGET, "<s><server>m1</server><mysqldriver>MySQL ODBC 8.0</mysqldriver><database>d</database></s>",
       "Provider=MSDASQL;DRIVER=MySQL ODBC 8.0;OPTION=3;Server=m1;Database=d;"},
      {"MySQL", SQLWIZ_MONITOR, "<s><server>m1</server></s>", "Provider=MSDASQL;DRIVER=;OPTION=3;Server=m1;"},
      {"IBMDB2", SQLWIZ_DBGET, "<s><server>d1</server><db2direct>2</db2direct><db2addr>10.0.0.5</db2addr></s>",
       "Provider=IBMDADB2.1;Data Source=d1;Persist Security Info=false;Location=10.0.0.5:50000;"},
      {"IBMDB2", SQLWIZ_DBGET, "<s><server>d1</server><db2direct>1</db2direct><db2addr>10.0.0.5</db2addr></s>",
       "Provider=IBMDADB2.1;Data Source=d1;Persist Security Info=false;"},
      {"INFORMIX", SQLWIZ_TABLEGET, "<s><server>i1</server></s>", "Provider=Ifxoledbc.2;Data Source=i1;Persist Security Info=False;"},
      {"Oracle", SQLWIZ_TABLEGET, "<s><server>o1</server></s>", "Provider=OraOLEDB.Oracle.1;Data Source=o1;"},
      {"other", SQLWIZ_TABLEGET, "<s><server>o1</server></s>", nullptr},
  };
  for (const pair_case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " kind " + std::to_string(c.kind) + " " + c.state);
    xml_ptr state = parse(c.state);
    std::unique_ptr<sqlwiz> wiz = sqlwiz_create_for_type(c.type);
    xml_ptr env = wiz->provider_settings(c.kind, state.get());
    // A row without pairs has nothing to join into a connection string, so it ends here.
    if (!c.pairs) {
      EXPECT_FALSE(env);
      continue;
    }
    ASSERT_TRUE(env);
    EXPECT_EQ(pairs_of(env.get()), c.pairs);
    // The joined string must equal the pairs read one by one, so the tree and the string cannot
    // drift apart.
    EXPECT_EQ(sqlwiz_connection_string(env.get()), c.pairs);
  }
}

TEST(SqlWizardEngines, IdentityIsWrittenEvenWithoutAServer) {
  // The types are spelled in mixed case on purpose of the check: the name written to the state is
  // the engine's own spelling, so sybase gives Sybase and IBMDB2 gives DB2.
  const struct {
    const char* type;
    const char* provider;
    const char* name;
    const char* kind;
    bool lists;
  } engines[] = {
      {"MSSQL", "sqloledb", "MSSQL", "sqlserv", true},
      {"sybase", "Sybase.ASEOLEDBProvider.2", "Sybase", "other", true},
      {"PostgreSQL", "PostgreSQL.1", "PostgreSQL", "other", true},
      {"MySQL", "MSDASQL", "MySQL", "other", true},
      {"IBMDB2", "IBMDADB2.1", "DB2", "other", false},
      {"Informix", "Ifxoledbc.2", "Informix", "other", false},
      {"ORACLE", "OraOLEDB.Oracle.1", "Oracle", "oracle", false},
  };
  for (const auto& e : engines) {
    SCOPED_TRACE(e.type);
    xml_ptr state(xml_new());
    std::unique_ptr<sqlwiz> wiz = sqlwiz_create_for_type(e.type);
    // The empty state has no server, so no environment comes back, yet the three identity values
    // below must already be in the state.
    EXPECT_FALSE(wiz->provider_settings(SQLWIZ_DBGET, state.get()));
    EXPECT_STREQ(xml_get_text(state.get(), "provider", ""), e.provider);
    EXPECT_STREQ(xml_get_text(state.get(), "providername", ""), e.name);
    EXPECT_STREQ(xml_get_text(state.get(), "kind", ""), e.kind);
    EXPECT_EQ(wiz->lists_databases(), e.lists);
  }
  for (const char* fallback : {"", "Access", "other"}) {
    std::unique_ptr<sqlwiz> wiz = sqlwiz_create_for_type(fallback);
    // errors starts as an existing tree, so the null check after the call shows that the fallback
    // engine clears it and does not merely leave it alone.
    xml_ptr errors(xml_new());
    EXPECT_FALSE(wiz->test_server(nullptr, errors));
    EXPECT_FALSE(errors);
    EXPECT_FALSE(wiz->list_tables(nullptr, "1", "d", "1", errors));
    EXPECT_FALSE(errors);
    EXPECT_FALSE(wiz->lists_databases());
  }
  // A null type is accepted and gives an engine without a database step.
  EXPECT_FALSE(sqlwiz_create_for_type(nullptr)->lists_databases());
  // Their providers do not exist here: every call fails with the provider error and no list.
  for (const char* t : {"IBMDB2", "INFORMIX", "ORACLE"}) {
    SCOPED_TRACE(t);
    std::unique_ptr<sqlwiz> wiz = sqlwiz_create_for_type(t);
    xml_ptr state = parse("<s><server>h</server></s>");
    xml_ptr env = wiz->provider_settings(SQLWIZ_TABLEGET, state.get());
    xml_ptr errors;
    EXPECT_FALSE(wiz->test_server(env.get(), errors));
    EXPECT_STREQ(xml_get_text(errors.get(), "error/Desc", ""), "Provider cannot be found. It may not be properly installed.");
  }
  // The engines without a database step leave the error tree as it was.
  for (const char* t : {"IBMDB2", "INFORMIX", "ORACLE"}) {
    // The opposite of the fallback engines above: the tree handed in must still be there after the
    // call.
    xml_ptr errors(xml_new());
    EXPECT_FALSE(sqlwiz_create_for_type(t)->list_databases(nullptr, "1", errors));
    EXPECT_TRUE(errors);
  }
}

TEST(SqlWizardEngines, RequestKeys) {
  // Credential 7 and the table, query and database names are chosen to be told apart in the keys,
  // where the parts are joined by colons.
  xml_ptr tree = parse(
      "<t><wiz><sqlwiz><server>p1</server><database>sales</database><querytable>public.orders</querytable>"
      "<sqlquery>select 1</sqlquery><nv><cred><monitoring>7</monitoring></cred></nv></sqlwiz></wiz></t>");
  std::unique_ptr<sqlwiz> wiz = sqlwiz_create_for_type("PostgreSQL");
  std::string key;
  const std::string base = "Provider=PostgreSQL.1;Data Source=p1;";
  // The server test's key is the bare connection string. It has no credential part and points at
  // template1 even though the state names sales.
  ASSERT_TRUE(wiz->prepare_servertest(tree.get(), key));
  EXPECT_EQ(key, base + "Location=template1;");
  // Preparing a request also stores its environment in the state, under nv/dbenv.
  EXPECT_EQ(pairs_of(xml_find_path(tree.get(), "wiz/sqlwiz/nv/dbenv", nullptr, nullptr, false)), key);
  wiz->prepare_dbget(tree.get(), key);
  EXPECT_EQ(key, "7:" + base + "Location=template1;");
  wiz->prepare_tableget(tree.get(), key);
  // The parts are credential, database, table mode and connection string; the mode is 1 because
  // the state sets none.
  EXPECT_EQ(key, "7:sales:1:" + base + "Location=sales;");
  wiz->prepare_colsget(tree.get(), key);
  EXPECT_EQ(key, "sales:public.orders:7:" + base + "Location=sales;");
  wiz->prepare_query(tree.get(), key);
  // The query text is part of the key, so an edited query makes a new request. Its connection
  // string goes to template1 while the database name stands at the front.
  EXPECT_EQ(key, "sales:7:select 1:" + base + "Location=template1;");
  // The query's environment is not kept: nv/dbenv is still the column list's.
  EXPECT_EQ(pairs_of(xml_find_path(tree.get(), "wiz/sqlwiz/nv/dbenv", nullptr, nullptr, false)),
            base + "Location=sales;");

  // A database, no credential, no table mode.
  xml_ptr plain = parse("<t><wiz><sqlwiz><server>p1</server><database>sales</database><nv/></sqlwiz></wiz></t>");
  wiz->prepare_tableget(plain.get(), key);
  // A missing credential drops its part together with the colon: the key starts with sales and not
  // with an empty field.
  EXPECT_EQ(key, "sales:1:" + base + "Location=sales;");
  // Without a server no environment is kept and the key has no connection string.
  xml_ptr none = parse("<t><wiz><sqlwiz><nv><dbenv><u0><name>a</name><value>b</value></u0></dbenv></nv></sqlwiz></wiz></t>");
  // The state begins with an old environment, so its absence afterwards shows that it was removed
  // and not just never written.
  wiz->prepare_servertest(none.get(), key);
  EXPECT_EQ(key, "");
  EXPECT_FALSE(xml_find_path(none.get(), "wiz/sqlwiz/nv/dbenv", nullptr, nullptr, false));
}

// ---- provider detection ------------------------------------------------------------------------

// The installer's list for a case. unixODBC takes the ODBCSYSINI folder once per process, so every
// case writes the one folder's odbcinst.ini, each with a new modification time.
struct odbc_ini {
  // The folder is a static local, so it is made on the first call and shared by all later cases in
  // the process.
  static const std::string& folder() {
    // Removed when the process ends.
    static const struct made {
      std::string dir;
      made() {
        char tmpl[] = "/tmp/kx-sqlwiz-odbc-XXXXXX";
        // When mkdtemp fails the name stays empty, and the destructor then has nothing to remove.
        dir = mkdtemp(tmpl) ? tmpl : "";
        if (!dir.empty()) std::ofstream(dir + "/odbc.ini") << "";
      }
      ~made() {
        // The overload with an error code does not throw for file system errors, which would end
        // the process from inside a destructor.
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
      }
    } made_folder;
    return made_folder.dir;
  }
  std::string old;
  bool had = false;
  // Switches the driver list for the lifetime of the object: the constructor writes the file and
  // points ODBCSYSINI at its folder, and the destructor puts the variable back.
  explicit odbc_ini(const std::string& text) {
    static int generation = 0;
    const std::string file = folder() + "/odbcinst.ini";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // modification time is set and no later flush can change that time.
    std::ofstream(file) << text;
    // The growing number keeps the times apart even when two cases run within the same second: the
    // second file is at least about a second newer than the first.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1000) +
                                  std::chrono::seconds(++generation));
    // The value is copied into a string because setenv below may invalidate the pointer from
    // getenv. had tells an unset variable from one set to an empty string.
    if (const char* v = getenv("ODBCSYSINI")) {
      had = true;
      old = v;
    }
    setenv("ODBCSYSINI", folder().c_str(), 1);
  }
  ~odbc_ini() {
    // The drivers the other tests connect through.
    std::ofstream(folder() + "/odbcinst.ini") << "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n";
    if (had) setenv("ODBCSYSINI", old.c_str(), 1);
    else unsetenv("ODBCSYSINI");
  }
};

// Returns the stored provider list as text, or a marker when none has been made, so two lists can
// be compared whole.
std::string providers(const xml_obj* tree) {
  const xml_obj* p = xml_find_path(tree, "wiz/sqlwiz/provider", nullptr, nullptr, false);
  return p ? xml_to_string(p, "provider", false, -1) : "<none>";
}

TEST(SqlWizardProviders, InstalledDriversNameTheTypes) {
  odbc_ini ini(
      "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n\n[FreeTDS]\nDriver=libtdsodbc.so\n\n"
      "[MariaDB Unicode]\nDriver=libmaodbc.so\n\n[SQLite3]\nDriver=libsqlite3odbc.so\n");
  kx6_viewstate_obj session(int64_t(77));
  // An engine made without a type can list the providers too, since the list is needed before a
  // type is chosen.
  sqlwiz_create_for_type(nullptr)->list_providers(&session);
  const xml_obj* state = xml_find_path(session.tree(), "wiz/sqlwiz", nullptr, nullptr, false);
  ASSERT_TRUE(state);
  EXPECT_STREQ(xml_get_text(state, "provider/MSSQL", ""), "true");
  EXPECT_STREQ(xml_get_text(state, "provider/Sybase", ""), "true");
  EXPECT_STREQ(xml_get_text(state, "provider/PostgreSQL", ""), "true");
  EXPECT_STREQ(xml_get_text(state, "provider/MySQL", ""), "true");
  EXPECT_STREQ(xml_get_text(state, "provider/MySQLDriver/u0", ""), "MariaDB Unicode");
  // Only one installed driver is MySQL-like, so the numbering must stop after u0.
  EXPECT_FALSE(xml_lookup(state, "provider/MySQLDriver/u1"));
  for (const char* absent : {"provider/IBMDB2", "provider/Informix", "provider/Oracle"})
    EXPECT_FALSE(xml_lookup(state, absent)) << absent;
}

TEST(SqlWizardProviders, NoDriversLeaveSqlServerAloneAndTheListIsMadeOnce) {
  kx6_viewstate_obj session(int64_t(78));
  {
    // The inner block ends the object's life and so restores the environment before the second
    // driver list is set up.
    odbc_ini ini("");
    sqlwiz_create_for_type(nullptr)->list_providers(&session);
  }
  const std::string first = providers(session.tree());
  EXPECT_EQ(first, "<provider><MSSQL>true</MSSQL></provider>");
  {
    odbc_ini ini("[MySQL ODBC 8.0 Unicode Driver]\nDriver=libmaodbc.so\n\n[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n");
    // The state already holds a provider list, so neither the new drivers nor the other engine
    // type may change it.
    sqlwiz_create_for_type("MySQL")->list_providers(&session);
    EXPECT_EQ(providers(session.tree()), first);
  }

  // A fresh state sees them, the two MySQL-like drivers in the installer's order.
  kx6_viewstate_obj other(int64_t(79));
  // The unrelated driver sits between the two MySQL-like ones to show that it takes no number:
  // they become u0 and u1 without a gap.
  odbc_ini ini("[mysql-a]\nDriver=libmaodbc.so\n\n[Other]\nDriver=x.so\n\n[MariaDB Unicode]\nDriver=libmaodbc.so\n");
  sqlwiz_create_for_type(nullptr)->list_providers(&other);
  const xml_obj* state = xml_find_path(other.tree(), "wiz/sqlwiz", nullptr, nullptr, false);
  EXPECT_STREQ(xml_get_text(state, "provider/MySQLDriver/u0", ""), "mysql-a");
  EXPECT_STREQ(xml_get_text(state, "provider/MySQLDriver/u1", ""), "MariaDB Unicode");
  EXPECT_FALSE(xml_lookup(state, "provider/PostgreSQL"));
}

// ---- steps and jobs ----------------------------------------------------------------------------

// The database wizard's page: the type is the state's nv/dbtype.
struct wizard_session : kx_test::wizard_session {
  // The type is read from the state at each dispatch, so a test changes engines by setting
  // nv/dbtype between two steps. Names given to set are relative to wiz/sqlwiz/, while get takes
  // the full path.
  explicit wizard_session(int64_t id)
      : kx_test::wizard_session(id, "wiz/sqlwiz/", [](kx6_viewstate_obj* s, int n, sqlwiz_pages& p) {
          return sqlwiz_dispatch(s, xml_get_text(sqlwiz_state_tree(s), "wiz/sqlwiz/nv/dbtype", nullptr), n, p);
        }) {}
  std::string event_desc() { return get("event/desc"); }
};

// Joins the current, previous and next page and the step label, so 5/3/6/4 reads as page 5, back
// to 3, on to 6, labelled step 4.
std::string pages_of(const sqlwiz_pages& p) {
  return std::string(p.currentpage) + "/" + p.prevpage + "/" + p.nextpage + "/" + p.labelstep;
}

TEST(SqlWizardSteps, PageValuesOfEachStep) {
  wizard_session w(9101);
  sqlwiz_pages p;
  // No type yet: the first page, with the providers listed.
  EXPECT_EQ(w.step(3, p), "1");
  EXPECT_EQ(pages_of(p), "1/0/2/1");
  EXPECT_EQ(w.get("wiz/sqlwiz/provider/MSSQL"), "true");
  // With no type chosen, zero, negative and too large step numbers all end on the first page as
  // well.
  for (int s : {0, -1, 9, 12}) {
    EXPECT_EQ(w.step(s, p), "1") << s;
    EXPECT_EQ(pages_of(p), "1/0/2/1");
  }
  w.set("nv/dbtype", "Other");
  EXPECT_EQ(w.step(2, p), "other");

  w.set("nv/dbtype", "MSSQL");
  w.set("nv/mode", "ADO");
  // In ADO mode step 4 goes straight to page 8, past the listings, and the way back leads to page
  // 3. Asking for step 8 itself gives page 7 as the way back.
  EXPECT_EQ(w.step(4, p), "8");
  EXPECT_EQ(pages_of(p), "8/3/9/8");
  EXPECT_EQ(w.event_desc(), "<none>");  // no request ran
  EXPECT_EQ(w.step(8, p), "8");
  EXPECT_EQ(pages_of(p), "8/7/9/8");

  // Without a database step the table list is step 4 and the labels run one lower.
  w.set("nv/mode", "");
  w.set("nv/dbtype", "ORACLE");
  // Oracle has no database list, so step 4 shows page 5 and starts the table request at once,
  // which is why the answer is "event".
  EXPECT_EQ(w.step(4, p), "event");
  EXPECT_EQ(pages_of(p), "5/3/6/4");
  EXPECT_EQ(w.step(8, p), "8");
  EXPECT_EQ(pages_of(p), "8/7/9/7");
  EXPECT_EQ(w.step(1, p), "1");
}

TEST(SqlWizardSteps, ANewTypeDropsTheConnectionDetails) {
  wizard_session w(9102);
  sqlwiz_pages p;
  w.set("nv/dbtype", "MSSQL");
  // The first visit to step 2 records the type, which later visits compare with the chosen one.
  EXPECT_EQ(w.step(2, p), "2");
  for (const char* v : {"server", "instance", "db2addr", "db2port"}) w.set(v, "x");
  w.set("nv/cred/monitoring", "12");
  w.set("nv/mssqltcpip", "true");
  // Only the letter case differs, so this counts as the same type and the details stay.
  w.set("nv/dbtype", "mssql");
  EXPECT_EQ(w.step(2, p), "2");
  EXPECT_EQ(w.get("wiz/sqlwiz/server"), "x");
  EXPECT_EQ(w.get("wiz/sqlwiz/nv/cred/monitoring"), "12");
  w.set("nv/dbtype", "PostgreSQL");
  EXPECT_EQ(w.step(2, p), "2");
  for (const char* v : {"wiz/sqlwiz/server", "wiz/sqlwiz/instance", "wiz/sqlwiz/db2addr", "wiz/sqlwiz/db2port",
                        "wiz/sqlwiz/nv/cred/monitoring"})
    EXPECT_EQ(w.get(v), "") << v;
  // The two SQL Server switches are written as "false" and not emptied, even mssqlencryption,
  // which this test never set.
  EXPECT_EQ(w.get("wiz/sqlwiz/nv/mssqltcpip"), "false");
  EXPECT_EQ(w.get("wiz/sqlwiz/nv/mssqlencryption"), "false");
  EXPECT_EQ(w.get("wiz/sqlwiz/lasttype"), "PostgreSQL");
}

TEST(SqlWizardSteps, AFailedRequestShowsItsTextAndAStaleJobStoresNothing) {
  wizard_session w(9103);
  sqlwiz_pages p;
  // A server that is not there: a closed port.
  w.set("nv/dbtype", "PostgreSQL");
  // The port comes from the helper that finds a free one, so nothing should be listening there and
  // the connection is refused.
  w.set("server", ("127.0.0.1:" + std::to_string(kx_test::free_port())).c_str());
  EXPECT_EQ(w.step(3, p), "event");
  EXPECT_EQ(w.step_done(3, p), "event.error");
  // Collected results are read under event2, sorted by request, and no longer under the open
  // event.
  EXPECT_EQ(w.get("event2/sqlwiz/evts/servertest/results/servercheck_result"), "0");
  EXPECT_EQ(w.get("event2/sqlwiz/evts/servertest/results/errortext"),
            "Unable to connect to server. Please click the back button and enter a new server.");
  EXPECT_NE(w.get("event2/sqlwiz/evts/servertest/results/errors/error/Desc"), "<none>");

  // A job whose event was replaced meanwhile: its results go nowhere.
  const int64_t before = w.locked([&] { return w.s->begin_event(w.s->id(), "other request"); });
  std::string key;
  // The key is prepared and the job started within one locked call, so no other user of the state
  // gets in between.
  w.locked([&] {
    sqlwiz_create_for_type("PostgreSQL")->prepare_servertest(sqlwiz_state_tree(w.s), key);
    return sqlwiz_start_job(key.c_str(), w.s, sqlwiz_job_servertest);
  });
  const int64_t job_event = w.locked([&] { return w.s->get_event_id(); });
  EXPECT_NE(job_event, before);
  // Opening another event takes the place of the job's event, so the finished job should find an
  // id that is not its own.
  w.locked([&] {
    w.s->begin_event(w.s->id(), "a later request");
    return 0;
  });
  // Without this wait the checks below could pass merely because the job had not finished yet.
  ASSERT_TRUE(page_jobs_wait(60000));
  EXPECT_EQ(w.get("event/desc"), "a later request");
  EXPECT_EQ(w.get("event/results/servercheck_result"), "<none>");
}

// ---- against PostgreSQL ------------------------------------------------------------------------

constexpr uint64_t kOwnerKey = 0xD0Bull;
// Every account resolves to the one key under which the test's secrets are stored.
int resolve_owner(uint64_t, uint64_t* key) {
  *key = kOwnerKey;
  return 0;
}

class SqlWizardPostgres : public ::testing::Test {
 protected:
  // pg_ is made before anything can fail, because the skip message and the suite teardown both use
  // it.
  static void SetUpTestSuite() {
    pg_ = new kx_test::pg_cluster;
    if (!pg_->start()) return;
    // The second script runs only if the first made the role and the database. It switches to the
    // role wiz first so that wiz owns the tables, which the listing shows as their owner. The
    // table in the audit schema checks that the listing goes beyond public.
    ready_ = pg_->psql("postgres", {"create role wiz login password 'wiz-pw'", "create database sales owner wiz"}) &&
             pg_->psql("sales", {"set role wiz",
                                 "create table orders (id integer not null, item varchar(20), qty integer)",
                                 "create table accounts (name text)", "insert into orders values (1, 'pen', 3)",
                                 "create schema audit", "create table audit.log (at timestamp)"});
  }
  static void TearDownTestSuite() {
    pg_->stop();
    delete pg_;
    pg_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << (pg_->why.empty() ? "cluster setup failed" : pg_->why);
    cred_access_set_owner_resolver(resolve_owner);
    auto s = std::make_unique<credstore>();
    // Two entries for the same user: 31 has the right password, 32 a wrong one for the login
    // failure.
    add(s.get(), 31, 0x20, "wiz", "wiz-pw");
    add(s.get(), 32, 0x20, "wiz", "wrong");
    previous_ = credstore_set_current(std::move(s));
  }
  void TearDown() override {
    // After a skip there is no saved store to put back.
    if (!ready_) return;
    credstore_set_current(std::move(previous_));
    cred_access_set_owner_resolver(nullptr);
  }
  // Adds one login to the store, with the user name as secret 0 and the password as secret 1. An
  // assertion can be used because the function returns void; it ends this helper only and not the
  // caller.
  static void add(credstore* store, uint64_t id, uint64_t kinds, const char* user, const char* password) {
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(store, &e, id, 5, kinds), 0);
    credstore_set_secret(e, 0, user, uint32_t(strlen(user)), kOwnerKey, nullptr);
    credstore_set_secret(e, 1, password, uint32_t(strlen(password)), kOwnerKey, nullptr);
  }
  // The port is part of the server name, as the cluster does not run on a fixed one.
  std::string server() const { return "127.0.0.1:" + std::to_string(pg_->port); }

  static kx_test::pg_cluster* pg_;
  static bool ready_;
  std::unique_ptr<credstore> previous_;
};
kx_test::pg_cluster* SqlWizardPostgres::pg_ = nullptr;
bool SqlWizardPostgres::ready_ = false;


TEST_F(SqlWizardPostgres, TheStepsThroughTheirJobs) {
  wizard_session w(9201);
  sqlwiz_pages p;
  w.set("nv/dbtype", "PostgreSQL");
  w.set("server", server().c_str());
  // The server test needs no credential.
  EXPECT_EQ(w.step_done(3, p), "3");
  EXPECT_EQ(w.get("event2/sqlwiz/evts/servertest/results/servercheck_result"), "1");

  w.set("nv/cred/monitoring", "31");
  EXPECT_EQ(w.step_done(4, p), "4");
  EXPECT_EQ(pages_of(p), "4/3/5/4");
  const std::string dbs = w.locked([&] {
    return xml_to_string(xml_find_path(w.s->tree(), "event2/sqlwiz/evts/dbget/results/databases", nullptr, nullptr, false),
                         "d", false, -1);
  });
  EXPECT_NE(dbs.find("<database><name>sales</name><size>0</size><remarks>N/A</remarks></database>"), std::string::npos)
      << dbs;
  EXPECT_EQ(dbs.find("template0"), std::string::npos) << dbs;  // does not allow connections

  // Tables, the handshake: a second call while the job runs starts no second job.
  w.set("database", "sales");
  EXPECT_EQ(w.step(5, p), "event");
  const std::string running = w.event_desc();
  // The open event carries the request key itself: credential, database, table mode and connection
  // string.
  EXPECT_EQ(running, "31:sales:1:Provider=PostgreSQL.1;Data Source=" + server() + ";Location=sales;");
  const int64_t job = w.locked([&] { return w.s->get_event_id(); });
  // The job may already be done by now, in which case this call collects it and answers 5. The ids
  // are therefore compared only while the answer is still "event".
  std::string again = w.step(5, p);
  if (again == "event") {
    EXPECT_EQ(w.locked([&] { return w.s->get_event_id(); }), job);
  }
  EXPECT_EQ(w.step_done(5, p), "5");
  // The key is kept beside the collected results as their handle, which later calls with the same
  // key rely on.
  EXPECT_EQ(w.get("event2/sqlwiz/evts/tableget/handle"), running);
  EXPECT_EQ(w.event_desc(), "<none>");  // collected
  const std::string tables = w.locked([&] {
    return xml_to_string(xml_find_path(w.s->tree(), "event2/sqlwiz/evts/tableget/results", nullptr, nullptr, false), "r",
                         false, -1);
  });
  // The tables are sorted by name across schemas, so log from audit stands between accounts and
  // orders. The schema is reported as the type.
  EXPECT_NE(tables.find("<tables><table><name>accounts</name><owner>wiz</owner><type>public</type></table>"
                        "<table><name>log</name><owner>wiz</owner><type>audit</type></table>"
                        "<table><name>orders</name><owner>wiz</owner><type>public</type></table>"),
            std::string::npos)
      << tables;
  EXPECT_NE(tables.find("<tablesget_database>sales</tablesget_database>"), std::string::npos);
  EXPECT_EQ(tables.find("pg_class"), std::string::npos);
  // The same key again: shown from the book, no job.
  EXPECT_EQ(w.step(5, p), "5");
  EXPECT_EQ(w.event_desc(), "<none>");
  // Table mode 2 is another request, with the system tables.
  w.set("tablemode", "2");
  EXPECT_EQ(w.step_done(5, p), "5");
  EXPECT_NE(w.locked([&] {
              return xml_to_string(xml_find_path(w.s->tree(), "event2/sqlwiz/evts/tableget/results", nullptr, nullptr, false),
                                   "r", false, -1);
            }).find("<name>pg_class</name>"),
            std::string::npos);

  w.set("querytable", "orders");
  EXPECT_EQ(w.step_done(6, p), "6");
  EXPECT_EQ(w.get("event2/sqlwiz/evts/colsget/results/colsget_table"), "orders");
  const std::string cols = w.locked([&] {
    return xml_to_string(xml_find_path(w.s->tree(), "event2/sqlwiz/evts/colsget/results/cols", nullptr, nullptr, false), "c",
                         false, -1);
  });
  // For PostgreSQL only the names are filled in; type and nullable read N/A, unlike the MySQL
  // listing. The connection string follows the columns in the same tree.
  EXPECT_EQ(cols,
            "<c><col><name>id</name><type>N/A</type><nullable>N/A</nullable></col>"
            "<col><name>item</name><type>N/A</type><nullable>N/A</nullable></col>"
            "<col><name>qty</name><type>N/A</type><nullable>N/A</nullable></col>"
            "<constring>Provider=PostgreSQL.1;Data Source=" + server() + ";Location=sales;</constring></c>");
  EXPECT_EQ(w.get("wiz/sqlwiz/basicmode"), "true");

  // The one-row trial of a column list, with an unnamed computed column.
  w.set("querytable", "N/A.orders");
  w.set("querycols", "item, qty * 2");
  EXPECT_EQ(w.step_done(7, p), "7");
  EXPECT_EQ(w.get("event2/sqlwiz/evts/query/results/querycols_query"), "select item, qty * 2 from orders");
  const std::string query_cols = w.locked([&] {
    return xml_to_string(xml_find_path(w.s->tree(), "event2/sqlwiz/evts/query/results/columns", nullptr, nullptr, false),
                         "c", false, -1);
  });
  // Each name carries its position in front, counted from 1, so columns without a usable name can
  // still be told apart.
  EXPECT_EQ(query_cols,
            "<c><col><name>1:item</name><index>1</index></col><col><name>2:?column?</name><index>2</index></col></c>")
      << "psqlODBC names a computed column ?column?";
}

TEST_F(SqlWizardPostgres, WrongPasswordsAndUnusableCredentialsGiveTheirErrors) {
  std::unique_ptr<sqlwiz> wiz = sqlwiz_create_for_type("PostgreSQL");
  xml_ptr state = parse(("<s><server>" + server() + "</server><database>sales</database></s>").c_str());
  xml_ptr env = wiz->provider_settings(SQLWIZ_DBGET, state.get());
  xml_ptr errors;
  EXPECT_FALSE(wiz->list_databases(env.get(), "32", errors));
  ASSERT_TRUE(errors);
  // The rest of the message is worded by the server and the driver, so only the stable part is
  // searched for.
  EXPECT_NE(std::string(xml_get_text(errors.get(), "error/Desc", "")).find("password authentication failed"),
            std::string::npos);
  EXPECT_STREQ(xml_get_text(errors.get(), "error/UniqueNumber", ""), "0x80040e4d");

  // No credential, an unknown one, or one this account may not use: the one entry.
  for (const char* id : {static_cast<const char*>(nullptr), "0", "99", "31"}) {
    SCOPED_TRACE(id ? id : "none");
    std::unique_ptr<sqlwiz> w = sqlwiz_create_for_type("PostgreSQL");
    // Entry 31 works in the other test, so here it is the account alone that makes it unusable.
    if (id && std::string(id) == "31") w->set_account(4242);
    EXPECT_FALSE(w->list_databases(env.get(), id, errors));
    ASSERT_TRUE(errors);
    EXPECT_EQ(xml_to_string(errors.get(), "e", false, -1),
              "<e><error><Desc>Invalid Credential</Desc><Source>Kestrix</Source><SQLState>0</SQLState>"
              "<NativeError>0</NativeError><UniqueNumber>0</UniqueNumber></error></e>");
  }
  // The query trial of a MySQL wizard without a credential fails the same way; SQL Server's goes on.
  defsqlwiz q;
  xml_ptr mysql = parse("<s><querytable>t</querytable><sqlquery>select 1</sqlquery><nv><dbtype>MySQL</dbtype></nv></s>");
  EXPECT_FALSE(q.run_query(mysql.get(), errors, true, 1));
  EXPECT_STREQ(xml_get_text(errors.get(), "error/Desc", ""), "Invalid Credential");
  // errors still holds the failure from the call before, so the null check shows that this call
  // clears it. With an empty table name there is no result and no error either.
  xml_ptr empty_table = parse("<s><querytable></querytable><sqlquery>select 1</sqlquery><nv/></s>");
  EXPECT_FALSE(q.run_query(empty_table.get(), errors, true, 1));
  EXPECT_FALSE(errors);

  sqlwiz_credential holder;
  // Declared after the holder, so it is destroyed first, while the credential still exists.
  impersonation_guard guard;
  // Starts as true so that the check below proves the failing call wrote false.
  bool impersonated = true;
  EXPECT_FALSE(sqlwiz_apply_credential(holder, guard, 99, impersonated, errors));
  EXPECT_NE(holder.status, 0);
  EXPECT_FALSE(impersonated);
  // The same holder and guard are used again after the failure, so a failed attempt must leave
  // them fit for a later one.
  EXPECT_TRUE(sqlwiz_apply_credential(holder, guard, 31, impersonated, errors));
  EXPECT_TRUE(holder.login());
}

}  // namespace
