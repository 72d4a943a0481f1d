// The database monitors on SQLite through its ODBC driver (MSDASQL with Driver and Database), the
// rows written by Python's own sqlite3; the runner runs through the runner double.
#include "monitors/db_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/quirks.h"
#include "harness/daemon_fixture.h"
#include "monitors/probe_table.h"
#include "probe_test_util.h"
#include "runner_test_support.h"

using kx_probe_test::entries;

namespace {

// Runs the database probes, and the preview query of the edit page, on a small SQLite file reached
// through ODBC. The suite setup writes the file once with a Python script, and the tests share it
// and only read from it. A test builds a settings tree with monitor(), adds conditions where it
// needs them, and compares either the entries returned by run() or the tree filled by
// mon_ado_run_query. A null db_ means the setup did not finish, and the tests then skip.
class DbProbeSqlite : public ::testing::Test {
 protected:
  // Each early return leaves db_ null, which is the sign SetUp() looks for. The folder name is
  // kept in dir_ as soon as it exists, so that the teardown removes it even when the script fails
  // later.
  static void SetUpTestSuite() {
    if (!kx_test::have_program("/usr/bin/python3") ||
        access("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", R_OK) != 0)
      return;
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/kx-db-probe-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = new std::string(tmpl);
    const std::string db = *dir_ + "/shop.db";
    // The table nums gets n from 1 to 8, t from row1 to row8 and x as NULL in all rows; big gets
    // 250 rows, from 0 to 249. The commit is needed because sqlite3 opens a transaction for the
    // inserts and drops it when the process ends without one.
    const char* script =
        "import sqlite3,sys\n"
        "c=sqlite3.connect(sys.argv[1])\n"
        "c.execute('create table nums(n integer, t text, x real)')\n"
        "c.executemany('insert into nums values(?,?,?)',[(i,'row%d'%i,None) for i in range(1,9)])\n"
        "c.execute('create table big(n integer)')\n"
        "c.executemany('insert into big values(?)',[(i,) for i in range(250)])\n"
        "c.commit()\n";
    int st = 0;
    // The database path travels as an argument, which the script reads as sys.argv[1], so it needs
    // no quoting inside the Python text.
    kx_test::run_capture({"/usr/bin/python3", "-c", script, db}, &st);
    if (st == 0) db_ = new std::string(db);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The overload with an error code does not throw when the removal fails, so a leftover folder
    // cannot fail the suite.
    if (dir_) std::filesystem::remove_all(*dir_, ec);
    delete dir_;
    delete db_;
    dir_ = db_ = nullptr;
  }
  void SetUp() override {
    if (!db_) GTEST_SKIP() << "libsqliteodbc or /usr/bin/python3 missing: run scripts/setup.sh";
  }
  // ErrorTraceGoesToTheLog switches a quirk on; resetting here keeps it from reaching the tests
  // that follow.
  void TearDown() override { quirks_reset_for_tests(); }

  // A monitor on the database: provider and pairs as the edit page stores them.
  xml_ptr monitor(std::initializer_list<std::pair<const char*, std::string>> values, const std::string& db = "") {
    // An empty db argument stands for the shared file. The entries of values are applied after
    // these defaults and the pairs, so a test can override them, as ConnectionProbe does with an
    // empty nv/provider.
    xml_ptr s = kx_probe_test::settings({{"id", "12"}, {"nv/provider", "MSDASQL"}, {"nv/kind", "odbc"}});
    xml_obj* env = xml_make_path(s.get(), "nv/dbenv");
    for (auto [name, value] : {std::pair<const char*, std::string>{"Driver", "SQLite3"},
                               std::pair<const char*, std::string>{"Database", db.empty() ? *db_ : db}}) {
      xml_obj* pair = xml_add_new_child(env, "pair");
      xml_set_value(pair, "name", name);
      xml_set_value(pair, "value", value.c_str());
    }
    for (auto& [path, value] : values) xml_set_value_at_path(s.get(), path, value.c_str());
    return s;
  }
  // One call adds one group, and all conditions passed to it land in that group.
  static void condition(xml_obj* s, const char* path, std::initializer_list<std::pair<const char*, const char*>> conds) {
    xml_obj* group = xml_add_new_child(xml_make_path(s, path), "g");
    for (auto [mode, value] : conds) {
      xml_obj* c = xml_add_new_child(group, "c");
      xml_set_value(c, "mode", mode);
      xml_set_value(c, "value", value);
    }
  }
  std::string run(probe_function probe, xml_ptr s, int32_t maxtest = 10) {
    monitor_result_buffer r = kx_probe_test::stale_buffer();
    // The probe must return null on failures as well as on success; the outcome is read from the
    // entries alone.
    EXPECT_EQ(probe(s, maxtest, r), nullptr);
    return entries(r);
  }

  static std::string* dir_;
  static std::string* db_;
};

std::string* DbProbeSqlite::dir_ = nullptr;
std::string* DbProbeSqlite::db_ = nullptr;

}  // namespace

TEST_F(DbProbeSqlite, ConnectionProbe) {
  EXPECT_EQ(probe_for_type(207), &mon_ado_probe);
  EXPECT_EQ(probe_for_type(208), &mon_adoux_probe);
  EXPECT_EQ(run(mon_ado_probe, monitor({})), "{0,1} {2,t}");
  EXPECT_EQ(run(mon_ado_probe, monitor({}), 0), "{0,0} {1,104}");  // no budget: not even tried
  EXPECT_EQ(run(mon_ado_probe, monitor({{"nv/provider", ""}})), "{0,0} {1,101}");
  xml_ptr no_kind = monitor({});
  // Provider and pairs are still complete here, so the 101 comes from the missing kind alone.
  xml_remove_values_at_path(no_kind.get(), "nv/kind");
  EXPECT_EQ(run(mon_ado_probe, std::move(no_kind)), "{0,0} {1,101}");
  xml_ptr none;
  EXPECT_EQ(run(mon_ado_probe, std::move(none)), "{0,0} {1,101}");
  // The folder is missing, not just the file: SQLite can create an absent file in a folder that
  // exists, and then the connection would succeed.
  EXPECT_EQ(run(mon_ado_probe, monitor({}, "/nonexistent/folder/x.db")), "{0,0} {1,102} {9,2147500037}");
}

TEST_F(DbProbeSqlite, ErrorTraceGoesToTheLog) {
  quirk(QUIRK_ADOQA_DEBUG_PRINTERRORS).value = 1;
  quirk(QUIRK_ADOQA_DEBUG_PRINTERRORS).set = true;
  ::testing::internal::CaptureStdout();
  // The entries are of no interest here; the call is made for what it prints while stdout is
  // captured.
  run(mon_adoux_probe, monitor({{"nv/querystring", "selec nonsense"}, {"nv/maxrows", "5"}}));
  const std::string log = ::testing::internal::GetCapturedStdout();
  // Calling rfind with position 0 only tests the start of the text, so nothing may be printed
  // before the opening tag.
  EXPECT_EQ(log.rfind("<adoerrors>", 0), 0u) << log;
  EXPECT_NE(log.find("</adoerrors>\n"), std::string::npos);
}

TEST_F(DbProbeSqlite, QueryProbeRowAndCountChecks) {
  // The code tells which way the count was wrong: 113 for gt and gte, 114 for lt and lte, 142 for
  // eq and 143 for ne. With 8 rows, "gte 9" gives 113 and "lt 8" gives 114. The mode is matched
  // without regard to case, as the GT row shows. A row limit of 1x, an empty limit and an empty
  // count value are all refused with 101 and no metric 14.
  const struct {
    const char* query;
    const char* maxrows;
    const char* count_mode;  // null: no row check
    const char* count_value;
    const char* expected;
  } cases[] = {
      {"select n from nums", "0", "eq", "0", "{0,1} {2,t} {86,1}"},  // no row read, no metric 14
      {"select n from nums", "5", "gt", "6", "{0,0} {1,113} {14,5}"},  // only 5 rows counted
      {"select n from nums", "1x", nullptr, nullptr, "{0,0} {1,101}"},
      {"select n from nums", "", nullptr, nullptr, "{0,0} {1,101}"},
      {"select n from nums", "100", nullptr, nullptr, "{0,1} {2,t} {14,8} {86,1}"},
      {"select n from nums", "100", "GT", "7", "{0,1} {2,t} {14,8} {86,1}"},
      {"select n from nums", "100", "gte", "9", "{0,0} {1,113} {14,8}"},
      {"select n from nums", "100", "lt", "8", "{0,0} {1,114} {14,8}"},
      {"select n from nums", "100", "lte", "8", "{0,1} {2,t} {14,8} {86,1}"},
      {"select n from nums", "100", "eq", "7", "{0,0} {1,142} {14,8}"},
      {"select n from nums", "100", "ne", "8", "{0,0} {1,143} {14,8}"},
      {"select n from nums", "100", "ne", "7", "{0,1} {2,t} {14,8} {86,1}"},
      {"select n from nums where n > 100", "100", "eq", "0", "{0,1} {2,t} {14,0} {86,1}"},
      {"select n from nums", "100", "eq", "", "{0,0} {1,101}"},
      {"selec nonsense", "5", nullptr, nullptr, "{0,0} {1,164} {9,2147500037}"},
  };
  for (const auto& c : cases) {
    xml_ptr s = monitor({{"nv/querystring", c.query}, {"nv/maxrows", c.maxrows}});
    if (c.count_mode) {
      xml_set_value_at_path(s.get(), "nv/checkrows", "true");
      xml_set_value_at_path(s.get(), "nv/count/mode", c.count_mode);
      xml_set_value_at_path(s.get(), "nv/count/value", c.count_value);
    }
    EXPECT_EQ(run(mon_adoux_probe, std::move(s)), c.expected) << c.query << " " << c.maxrows << " " << (c.count_mode ? c.count_mode : "");
  }
}

TEST_F(DbProbeSqlite, QueryProbeContentChecks) {
  // Metric 14 counts the rows that passed before the failing one: with "lt 5" the rows 1 to 4 pass
  // and the 5th stops the probe, giving 4. Column 0 reads the first column, just as column 1 does.
  // Code 163 means that a value was read but did not match, while 162 stands for a value that
  // could not be used as a number.
  const struct {
    const char* compmode;
    const char* column;
    std::vector<std::pair<const char*, const char*>> conds;
    const char* expected;
  } cases[] = {
      {"math", "1", {{"gte", "1"}}, "{0,1} {2,t} {14,8} {86,1}"},
      {"math", "0", {{"lt", "5"}}, "{0,0} {1,163} {14,4}"},          // the 5th row fails
      {"math", "3", {{"gte", "0"}}, "{0,0} {1,162} {14,0}"},         // NULL is no number
      {"math", "9", {{"gte", "0"}}, "{0,0} {1,162} {14,0}"},         // no such column
      {"text", "3", {{"eq", ""}}, "{0,1} {2,t} {14,8} {86,1}"},      // NULL reads as the empty text
      {"TEXT", "2", {{"seek", "row"}}, "{0,1} {2,t} {14,8} {86,1}"},
      {"text", "2", {{"seek", "row1"}}, "{0,0} {1,163} {14,1}"},
      {"text", "2", {{"rx", "^row[1-8]$"}}, "{0,1} {2,t} {14,8} {86,1}"},
      {"text", "2", {{"seek", "ro."}}, "{0,0} {1,163} {14,0}"},      // the dot is plain text
      {"text", "2", {}, "{0,0} {1,101}"},                           // no condition
  };
  for (const auto& c : cases) {
    xml_ptr s = monitor({{"nv/querystring", "select n, t, x from nums order by n"},
                         {"nv/maxrows", "100"},
                         {"nv/checkcontent", "1"},
                         {"nv/compmode", c.compmode},
                         {"nv/column", c.column}});
    // The comparison ignores case so that the TEXT row puts its conditions under nv/text, where
    // the probe looks for them.
    const bool text = strcasecmp(c.compmode, "text") == 0;
    // With no conditions the node is not even created, which is the case that must end in 101.
    if (!c.conds.empty()) {
      xml_obj* group = xml_add_new_child(xml_make_path(s.get(), text ? "nv/text" : "nv/math"), "g");
      for (auto [mode, value] : c.conds) {
        xml_obj* cn = xml_add_new_child(group, "c");
        xml_set_value(cn, "mode", mode);
        xml_set_value(cn, "value", value);
      }
    }
    EXPECT_EQ(run(mon_adoux_probe, std::move(s)), c.expected) << c.compmode << " " << c.column;
  }
  // The first numeric value is reported as metric 86.
  xml_ptr s = monitor({{"nv/querystring", "select n from nums order by n desc"},
                       {"nv/maxrows", "3"},
                       {"nv/checkcontent", "true"},
                       {"nv/column", "1"}});
  // No compmode is set in this monitor, so the conditions under nv/math also show that numbers are
  // the default. The rows come as 8, 7, 6, and the first of them is the value reported.
  condition(s.get(), "nv/math", {{"gt", "0"}});
  monitor_result_buffer r;
  mon_adoux_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t} {14,3} {86,8}");
}

// The edit page's preview: the columns and the rows it examined, at most 200 listed, a failing row
// listed in any case and marked, and the failure's code and text.
TEST_F(DbProbeSqlite, QueryPreviewListsTheRowsItExamined) {
  // Joins the texts of the plain values with the given name by a bar. The flag any, not the length
  // of out, decides on the bar, so empty texts keep their place: the NULL in the third column
  // gives the trailing bar of "1|row1|".
  auto values_of = [](const xml_obj* node, const char* name = "val") {
    std::string out;
    bool any = false;
    for (const xml_item* it = node->first; it; it = it->next)
      if (!it->is_element() && std::string(it->name) == name) {
        out += std::string(any ? "|" : "") + it->text;
        any = true;
      }
    return out;
  };
  xml_ptr s = monitor({{"nv/querystring", "select n, t, x from nums order by n"}, {"nv/maxrows", "100"}});
  // The tree as the edit page posts it: "nv/kind" is not read.
  xml_remove_value(xml_find_child(s.get(), "nv"), xml_find_value(xml_find_child(s.get(), "nv"), "kind"));
  xml_ptr out;
  mon_ado_run_query(s, 10, out);
  ASSERT_TRUE(out);
  // The name rows is used twice in the result: as a plain value with the number of rows examined,
  // and as an element that holds the listed rows.
  EXPECT_STREQ(xml_get_text(out.get(), "rows", ""), "8");
  EXPECT_EQ(xml_find_value(out.get(), "errorcode"), nullptr);
  // cols, and below it rows and first, point into the tree held by out, so they must not be used
  // after the next mon_ado_run_query call, which fills out anew.
  const xml_obj* cols = xml_find_child(out.get(), "cols");
  ASSERT_TRUE(cols);
  EXPECT_EQ(values_of(cols, "col"), "n|t|x");
  const xml_obj* rows = xml_find_child(out.get(), "rows");
  ASSERT_TRUE(rows);
  EXPECT_EQ(xml_count_elements(rows, "row"), 8u);
  const xml_obj* first = xml_find_child(rows, "row");
  EXPECT_EQ(values_of(first), "1|row1|");
  EXPECT_STREQ(xml_get_text(first, "@n", ""), "1");

  // 250 rows: 200 listed, all 250 examined.
  xml_ptr big = monitor({{"nv/querystring", "select n from big order by n"}, {"nv/maxrows", "1000"}});
  mon_ado_run_query(big, 10, out);
  EXPECT_STREQ(xml_get_text(out.get(), "rows", ""), "250");
  EXPECT_EQ(xml_count_elements(xml_find_child(out.get(), "rows"), "row"), 200u);

  // The 5th row fails the check: listed, marked and counted; the failure's code and text.
  xml_ptr check = monitor({{"nv/querystring", "select n, t from nums order by n"},
                           {"nv/maxrows", "100"},
                           {"nv/checkcontent", "1"},
                           {"nv/column", "1"}});
  condition(check.get(), "nv/math", {{"lt", "5"}});
  mon_ado_run_query(check, 10, out);
  // The preview counts the failing row too, so it says 5 where the probe's metric 14 says 4 for
  // the same check.
  EXPECT_STREQ(xml_get_text(out.get(), "rows", ""), "5");
  EXPECT_STREQ(xml_get_text(out.get(), "errorcode", ""), "163");
  EXPECT_STREQ(xml_get_text(out.get(), "errortext", ""),
               "A row was retrieved with a column that did not match the specified pattern");
  const xml_obj* last = nullptr;
  // Walks the whole list and keeps the last element; plain values are stepped over because they
  // have no child to look at.
  for (const xml_item* it = xml_find_child(out.get(), "rows")->first; it; it = it->next)
    if (it->is_element()) last = it->child;
  ASSERT_TRUE(last);
  EXPECT_STREQ(xml_get_text(last, "@n", ""), "5");
  EXPECT_STREQ(xml_get_text(last, "@failed", ""), "true");

  // A query the database refuses: 164 with its HRESULT and the error records.
  xml_ptr wrong = monitor({{"nv/querystring", "select nothing from nowhere"}, {"nv/maxrows", "1"}});
  mon_ado_run_query(wrong, 10, out);
  EXPECT_STREQ(xml_get_text(out.get(), "errorcode", ""), "164");
  EXPECT_STREQ(xml_get_text(out.get(), "rows", ""), "0");
  EXPECT_TRUE(xml_find_child(out.get(), "errors"));
  // Only the leading 0x8 is compared. The 2147500037 that QueryProbeRowAndCountChecks expects for
  // a refused query is 0x80004005 in this notation.
  EXPECT_EQ(std::string(xml_get_text(out.get(), "oserrorcode", "")).rfind("0x8", 0), 0u);

  // Missing settings: 101, and nothing was connected.
  xml_ptr empty = kx_probe_test::settings({{"id", "12"}});
  mon_ado_run_query(empty, 10, out);
  EXPECT_STREQ(xml_get_text(out.get(), "errorcode", ""), "101");
  EXPECT_EQ(xml_find_child(out.get(), "errors"), nullptr);
}

TEST_F(DbProbeSqlite, AsExternRunsTheRunner) {
  kx_runner_test::runner_folder folder;
  folder.script("print 0,1\nprint 2,15\nprint 14,3\nprint 86,7\n");
  monitor_result_buffer r;
  // The query would give one row with the value 1, so the 3 and the 7 expected below can only come
  // from the script. The upper-case TRUE must be accepted as well.
  xml_ptr s = monitor({{"nv/asextern", "TRUE"}, {"nv/querystring", "select 1"}, {"nv/maxrows", "5"}});
  mon_adoux_probe(s, 10, r);
  // With true as second argument the time is printed as the number 15 instead of the letter t,
  // which proves that the runner's own figure is passed on.
  EXPECT_EQ(entries(r, true), "{0,1} {2,15} {14,3} {86,7}");
  // The runner gets the monitor id, 12 from monitor(), as its argument and nothing on its standard
  // input.
  EXPECT_EQ(folder.record(), "uid=" + std::to_string(getuid()) + "\narg=12\nstdin=");
  // The same kind of lines in the wrong order, metric 2 before metric 0, must be refused with 116.
  folder.script("print 2,15\nprint 0,1\n");
  s = monitor({{"nv/asextern", "1"}});
  mon_ado_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,116}");
  // An id of 0 names no monitor the runner could be given, so the settings count as unusable.
  s = monitor({{"nv/asextern", "true"}, {"id", "0"}});
  mon_ado_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
}
