// The database monitors on a throw-away PostgreSQL cluster through psqlODBC (PostgreSQL.1 with
// Data Source and Location), logging on with stored credentials.
#include "monitors/db_probe.h"

#include <gtest/gtest.h>

#include <chrono>

#include "harness/pg_cluster.h"
#include "probe_test_util.h"
#include "runner_test_support.h"

using kx_probe_test::entries;
using kx_test::pg_cluster;

namespace {

// Runs the connection and query probes against one PostgreSQL cluster shared by the suite and
// compares the result entries as text. The suite setup creates the role alice, eight rows she may
// read and a table she may not. Before a test, credential 1 is stored with the right password and
// credential 2 with a wrong one. A test builds a settings tree with monitor() and hands it to
// run(). When the cluster could not be prepared, the tests skip with the recorded reason.
constexpr const char* alice_password = "a;b=c\"d'e";

class DbProbePostgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new pg_cluster();
    // The && chain stops at the first step that fails, since the tables need the database and the
    // grant needs the role. The password in the SQL text must stay equal to alice_password; its
    // single quote is doubled there because it stands inside an SQL literal.
    ready_ = cluster_->start() &&
             cluster_->psql("postgres", {"create role alice login password 'a;b=c\"d''e'",
                                         "create database shop encoding 'UTF8' template template0"}) &&
             cluster_->psql("shop", {"create table items(id int, name text);"
                                     "insert into items select g, 'item' || g from generate_series(1, 8) g;"
                                     "grant select on items to alice;"
                                     "create table secret(x int); revoke all on secret from public;"});
    // A reason already recorded by the cluster is kept; this text only fills the gap when a step
    // failed without one.
    if (cluster_->why.empty() && !ready_) cluster_->why = "setup failed: see " + cluster_->dir + "/setup.log";
  }
  static void TearDownTestSuite() {
    cluster_->stop();
    delete cluster_;
    cluster_ = nullptr;
  }
  // The skip comes first because without a cluster there is nothing to log on to. The credentials
  // are added again before each test, as GoogleTest makes a new fixture object, and with it a new
  // creds_, for each one.
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << cluster_->why;
    creds_.add(1, "alice", alice_password, 0x20);
    creds_.add(2, "alice", "wrong", 0x20);
  }

  xml_ptr monitor(int credential, std::initializer_list<std::pair<const char*, std::string>> values) {
    xml_ptr s = kx_probe_test::settings({{"id", "21"},
                                         {"nv/provider", "PostgreSQL.1"},
                                         {"nv/kind", "postgres"},
                                         {"nv/cred/monitoring", std::to_string(credential)}});
    xml_obj* env = xml_make_path(s.get(), "nv/dbenv");
    const std::pair<const char*, std::string> pairs[] = {
        {"Data Source", "127.0.0.1:" + std::to_string(cluster_->port)}, {"Location", "shop"}};
    for (const auto& [name, value] : pairs) {
      xml_obj* pair = xml_add_new_child(env, "pair");
      xml_set_value(pair, "name", name);
      xml_set_value(pair, "value", value.c_str());
    }
    // The caller's values are written last, so they can replace the defaults set above.
    for (auto& [path, value] : values) xml_set_value_at_path(s.get(), path, value.c_str());
    return s;
  }
  std::string run(probe_function probe, xml_ptr s, int32_t maxtest = 10) {
    monitor_result_buffer r;
    probe(s, maxtest, r);
    return entries(r);
  }

  static pg_cluster* cluster_;
  static bool ready_;
  kx_runner_test::current_store creds_;
};

pg_cluster* DbProbePostgres::cluster_ = nullptr;
bool DbProbePostgres::ready_ = false;

}  // namespace

TEST_F(DbProbePostgres, ConnectionProbe) {
  EXPECT_EQ(run(mon_ado_probe, monitor(1, {})), "{0,1} {2,t}");  // the password holds ; = " and '
  EXPECT_EQ(run(mon_ado_probe, monitor(2, {})), "{0,0} {1,106}");
  EXPECT_EQ(run(mon_ado_probe, monitor(1, {}), 0), "{0,0} {1,104}");
  EXPECT_EQ(run(mon_ado_probe, monitor(99, {})), "{0,0} {1,147}");  // no such credential
}

TEST_F(DbProbePostgres, QueryProbe) {
  // The row limit caps what the count check sees: with 5 rows allowed, "gt 6" fails on a count of
  // 5 although the table has 8. The denied table, the syntax error and the wrong password end
  // before any row is counted, so their results carry no metric 14.
  const struct {
    int credential;
    const char* query;
    const char* maxrows;
    const char* count_mode;
    const char* count_value;
    const char* expected;
  } cases[] = {
      {1, "select id from items order by id", "100", "eq", "8", "{0,1} {2,t} {14,8} {86,1}"},
      {1, "select id from items", "5", "gt", "6", "{0,0} {1,113} {14,5}"},
      {1, "select id from items", "100", "lt", "3", "{0,0} {1,114} {14,8}"},
      {1, "select x from secret", "5", nullptr, nullptr, "{0,0} {1,107}"},
      {1, "selec id from items", "5", nullptr, nullptr, "{0,0} {1,164} {9,2147500037}"},
      {2, "select id from items", "5", nullptr, nullptr, "{0,0} {1,106}"},
  };
  for (const auto& c : cases) {
    xml_ptr s = monitor(c.credential, {{"nv/querystring", c.query}, {"nv/maxrows", c.maxrows}});
    if (c.count_mode) {
      xml_set_value_at_path(s.get(), "nv/checkrows", "true");
      xml_set_value_at_path(s.get(), "nv/count/mode", c.count_mode);
      xml_set_value_at_path(s.get(), "nv/count/value", c.count_value);
    }
    EXPECT_EQ(run(mon_adoux_probe, std::move(s)), c.expected) << c.query;
  }
  // The column setting 2 selects name. The rows come in id order, so item1 to item7 match the
  // pattern and item8 fails, which leaves 7 as metric 14. Without the "order by" that count would
  // depend on the order the server chose.
  xml_ptr s = monitor(1, {{"nv/querystring", "select id, name from items order by id"},
                          {"nv/maxrows", "100"},
                          {"nv/checkcontent", "1"},
                          {"nv/compmode", "text"},
                          {"nv/column", "2"}});
  xml_obj* c = xml_add_new_child(xml_add_new_child(xml_make_path(s.get(), "nv/text"), "g"), "c");
  xml_set_value(c, "mode", "rx");
  xml_set_value(c, "value", "^item[1-7]$");
  EXPECT_EQ(run(mon_adoux_probe, std::move(s)), "{0,0} {1,163} {14,7}");
  EXPECT_EQ(run(mon_adoux_probe, monitor(1, {{"nv/querystring", "select 1"}, {"nv/maxrows", "1"}}), 0),
            "{0,0} {1,104}");
}

TEST_F(DbProbePostgres, QueryThatOutlastsTheBudgetTimesOutWithinIt) {
  // The statement would run for a minute; the probe must give up at its own limit, not at the
  // driver's default, and say that it timed out.
  const auto start = std::chrono::steady_clock::now();
  // The budget is 3 s against a statement of 60 s, so 104 can only come from the probe giving up
  // early.
  EXPECT_EQ(run(mon_adoux_probe, monitor(1, {{"nv/querystring", "select pg_sleep(60)"}, {"nv/maxrows", "1"}}), 3),
            "{0,0} {1,104}");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25)) << "not the driver's 30 s";
  // The connection is usable again at once: the server ended the statement.
  EXPECT_EQ(run(mon_adoux_probe, monitor(1, {{"nv/querystring", "select 1"}, {"nv/maxrows", "1"}})),
            "{0,1} {2,t} {14,1} {86,1}");
}
