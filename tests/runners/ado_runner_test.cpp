// kxext_ado: its credential fields, its messages, and its tests on a SQLite file through the SQLite
// ODBC driver (rows written by Python's own sqlite3), started through the service's launch.
#include "runners/ado_runner.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "harness/daemon_fixture.h"
#include "harness/program_installation.h"
#include "monitors/db_probe.h"
#include "runner_install.h"

using kx_runner_test::field;
using kx_runner_test::install_folder;
using kx_runner_test::values;

namespace {

std::string decoded(const std::string& text, uint64_t key) {
  secret_text out;
  EXPECT_TRUE(ado_runner_decode_field(text, key, out));
  return std::string(out.view());
}

}  // namespace

TEST(AdoRunnerFields, DecodingStopsAtTheFirstPairThatIsNotHex) {
  constexpr uint64_t key = 0x1234;
  const std::string f = field("a;b=c\"d'e", key);
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {f, "a;b=c\"d'e"},
      {"##", ""},
      {"", ""},
      {f + "#", "a;b=c\"d'e"},                  // an odd last digit is no pair
      {f + "zz" + f, "a;b=c\"d'e"},             // stops at the first pair that is not hex
      {f.substr(0, 4) + "4g" + f.substr(4), "a;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.text, key), c.expected) << c.text;
  std::string upper = f;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(decoded(upper, key), "a;b=c\"d'e");
  EXPECT_NE(decoded(f, key + 1), "a;b=c\"d'e");  // keyed by the credential id
}

TEST(AdoRunnerFields, StandardInputLines) {
  const struct {
    const char* input;
    bool given;
    const char* user;
    const char* password;
  } cases[] = {
      {"", false, "", ""},
      {"aa\nbb\n", true, "aa", "bb"},
      {"aa\r\nbb\r\n", true, "aa", "bb"},
      {"aa\n", true, "aa", ""},  // a missing password is empty
      {"aa", true, "aa", ""},
      {"\nbb\n", true, "", "bb"},
  };
  for (const auto& c : cases) {
    std::string_view user = "x", password = "x";
    EXPECT_EQ(ado_runner_split_fields(c.input, user, password), c.given) << c.input;
    if (c.given) {
      EXPECT_EQ(user, c.user) << c.input;
      EXPECT_EQ(password, c.password) << c.input;
    }
  }
}

TEST(AdoRunnerFields, WithoutFieldsTheMonitorsCredentialIsDropped) {
  xml_ptr record = values({{"nv/provider", "MSDASQL"}, {"nv/cred/monitoring", "77"}, {"nv/cred/alerting", "78"}});
  ASSERT_TRUE(ado_runner_credential(record.get(), ""));
  EXPECT_EQ(xml_lookup(record.get(), "nv/cred/monitoring"), nullptr);
  EXPECT_STREQ(xml_get_text(record.get(), "nv/provider", ""), "MSDASQL");
}

TEST(AdoRunnerFields, FieldsBecomeTheOneDatabaseCredential) {
  xml_ptr record = values({{"nv/cred/monitoring", "-77"}});
  const uint64_t id = uint64_t(int64_t(-77));
  std::unique_ptr<credstore> previous = credstore_set_current(nullptr);
  ASSERT_TRUE(ado_runner_credential(record.get(), field("alice", id) + "\n" + field("s3cret", id) + "\n"));
  {
    cred_access access;
    ASSERT_EQ(access.open(id, credstore_current()), 0);
    EXPECT_EQ(access.allowed_kinds(), 0x20u);
    access.set_read_kind(0x20);
    secret_text user, password;
    ASSERT_EQ(access.get_user_password(user, password), 0);
    EXPECT_EQ(user.view(), "alice");
    EXPECT_EQ(password.view(), "s3cret");
    cred_access other;
    EXPECT_NE(other.open(78, credstore_current()), 0);
  }
  EXPECT_TRUE(xml_lookup(record.get(), "nv/cred/monitoring"));
  credstore_set_current(std::move(previous));
  cred_access_set_owner_resolver(nullptr);
}

namespace {

class AdoRunnerSqlite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!kx_test::have_program("/usr/bin/python3") ||
        access("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", R_OK) != 0)
      return;
    folder_ = new install_folder();
    const std::string db = folder_->path("shop.db");
    const char* script =
        "import sqlite3,sys\n"
        "c=sqlite3.connect(sys.argv[1])\n"
        "c.execute('create table nums(n integer, t text)')\n"
        "c.executemany('insert into nums values(?,?)',[(i,'row%d'%i) for i in range(1,9)])\n"
        "c.commit()\n";
    int st = 0;
    kx_test::run_capture({"/usr/bin/python3", "-c", script, db}, &st);
    ready_ = folder_->ready() && st == 0;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "libsqliteodbc or /usr/bin/python3 missing: run scripts/setup.sh";
  }

  // A database monitor on the file, as the edit page stores it.
  static xml_ptr monitor(std::initializer_list<std::pair<const char*, std::string>> settings) {
    xml_ptr s = values({{"nv/provider", "MSDASQL"}, {"nv/kind", "odbc"}, {"maxtest", "10"}});
    xml_obj* env = xml_make_path(s.get(), "nv/dbenv");
    for (auto [name, value] : {std::pair<const char*, std::string>{"Driver", "SQLite3"},
                               std::pair<const char*, std::string>{"Database", folder_->path("shop.db")}}) {
      xml_obj* pair = xml_add_new_child(env, "pair");
      xml_set_value(pair, "name", name);
      xml_set_value(pair, "value", value.c_str());
    }
    for (auto& [path, value] : settings) xml_set_value_at_path(s.get(), path, value.c_str());
    return s;
  }
  static void condition(xml_obj* s, const char* path, const char* mode, const char* value) {
    xml_obj* c = xml_add_new_child(xml_add_new_child(xml_make_path(s, path), "g"), "c");
    xml_set_value(c, "mode", mode);
    xml_set_value(c, "value", value);
  }
  // The runner's output with the elapsed time's value replaced by "t".
  static std::string lines_of(const runner_outcome& r) {
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.exit_code, 0u);
    std::string out, line;
    for (char c : r.output) {
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      out += (line.rfind("2,", 0) == 0 ? std::string("2,t") : line) + "\n";
      line.clear();
    }
    return out + line;
  }
  static runner_request request(int64_t id) {
    runner_request r;
    r.name = runner_ado_name;
    r.arguments = std::to_string(id);
    r.time_limit_ms = 60000;
    return r;
  }
  // The outputs for monitors written as the given ids and types, run at once.
  static std::vector<std::string> run(const std::vector<std::tuple<int64_t, uint32_t, const xml_obj*>>& monitors) {
    std::vector<runner_request> requests;
    for (auto& [id, type, settings] : monitors) {
      EXPECT_TRUE(folder_->write_monitor(id, type, settings));
      requests.push_back(request(id));
    }
    std::vector<std::string> out;
    for (const runner_outcome& r : kx_runner_test::run_all(requests)) out.push_back(lines_of(r));
    return out;
  }

  static install_folder* folder_;
  static bool ready_;
};

install_folder* AdoRunnerSqlite::folder_ = nullptr;
bool AdoRunnerSqlite::ready_ = false;

}  // namespace

TEST_F(AdoRunnerSqlite, MessagesEndTheProgram) {
  ASSERT_TRUE(folder_->write_monitor(601, 7, monitor({}).get()));
  runner_request none = request(0);
  none.arguments.clear();
  const std::vector<runner_outcome> r = kx_runner_test::run_all({none, request(4711), request(601)});
  // Each message, and an exit code that says no test ran.
  const char* said[] = {"not enough parameters!\n", "\ncannot read config data for monitor\n",
                        "\nmonitorid is not ado or qa ado\n"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(r[i].ran);
    EXPECT_EQ(r[i].exit_code, 1u) << said[i];
    EXPECT_EQ(r[i].output, said[i]);
  }
  // From a shell, standard error says which monitor and why.
  const std::string monitors = std::filesystem::absolute(folder_->path("config/monitors")).lexically_normal().string();
  const struct {
    const char* id;
    std::string said;
  } cases[] = {
      {"4711", "kxext_ado: no monitor 4711 can be read (" + monitors + "/4711.x does not exist)\n"},
      {"601", "kxext_ado: monitor 601 is not a database monitor (type 7)\n"},
  };
  const std::string err = folder_->path("err601");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const int status =
        std::system((folder_->path("kxext_ado") + " " + c.id + " </dev/null >/dev/null 2>" + err).c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_EQ(kx_test::read_all(err), c.said);
  }
}

// Results that standard output did not take end the runner with 74 and say so on standard error.
TEST_F(AdoRunnerSqlite, ResultsThatCannotBeWrittenAreAFailure) {
  ASSERT_TRUE(folder_->write_monitor(607, 207, monitor({}).get()));
  const std::string err = folder_->path("err607");
  for (const char* out : {">/dev/full", ">&-"}) {
    SCOPED_TRACE(out);
    const int status = std::system((folder_->path("kxext_ado") + " 607 </dev/null " + out + " 2>" + err).c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 74);
    EXPECT_NE(kx_test::read_all(err).find("kxext_ado: the results could not be written to standard output: "),
              std::string::npos)
        << kx_test::read_all(err);
  }
}

TEST_F(AdoRunnerSqlite, ConnectionTestPassesWithTwoLines) {
  xml_ptr plain = monitor({}), handed = monitor({{"nv/asextern", "true"}}), no_provider = monitor({{"nv/provider", ""}}),
          no_time = monitor({{"maxtest", "0"}}), named = monitor({{"nv/cred/monitoring", "77"}});
  const std::vector<std::string> out =
      run({{602, 207, plain.get()}, {603, 207, handed.get()}, {604, 207, no_provider.get()}, {605, 207, no_time.get()},
           {606, 207, named.get()}});
  EXPECT_EQ(out[0], "0,1\n2,t\n");
  // "nv/asextern" has no effect in the runner: it never hands the test on.
  EXPECT_EQ(out[1], "0,1\n2,t\n");
  EXPECT_EQ(out[2], "0,0\n1,101\n");
  EXPECT_EQ(out[3], "0,0\n1,104\n");
  // Without fields on standard input the named credential is dropped and the test runs under the
  // runner's own account (the runner holds no credential store that could open it).
  EXPECT_EQ(out[4], "0,1\n2,t\n");
}

TEST_F(AdoRunnerSqlite, QueryTestRowsCountsAndChecks) {
  const struct {
    const char* query;
    const char* maxrows;
    const char* count_mode;  // null: no row check
    const char* count_value;
    const char* compmode;    // null: no content check
    const char* check_mode;
    const char* check_value;
    const char* expected;
  } cases[] = {
      {"select n from nums", "100", nullptr, nullptr, nullptr, nullptr, nullptr, "0,1\n2,t\n14,8\n86,1\n"},
      {"select n from nums", "5", nullptr, nullptr, nullptr, nullptr, nullptr, "0,1\n2,t\n14,5\n86,1\n"},
      {"select n from nums", "0", nullptr, nullptr, nullptr, nullptr, nullptr, "0,1\n2,t\n86,1\n"},
      {"select n from nums", "1x", nullptr, nullptr, nullptr, nullptr, nullptr, "0,0\n1,101\n"},
      {"select n from nums", "5", "neq", "5", nullptr, nullptr, nullptr, "0,0\n1,143\n14,5\n"},
      {"select n from nums", "4", "neq", "5", nullptr, nullptr, nullptr, "0,1\n2,t\n14,4\n86,1\n"},
      {"select n from nums", "5", "eq", "5", nullptr, nullptr, nullptr, "0,1\n2,t\n14,5\n86,1\n"},
      {"select n from nums", "100", "gt", "8", nullptr, nullptr, nullptr, "0,0\n1,113\n14,8\n"},
      {"select n from nums", "100", "lte", "7", nullptr, nullptr, nullptr, "0,0\n1,114\n14,8\n"},
      {"select n from nums order by n", "100", nullptr, nullptr, "math", "lt", "5", "0,0\n1,163\n14,4\n"},
      {"select 42.4", "10", nullptr, nullptr, "math", "gt", "42", "0,1\n2,t\n14,1\n86,42\n"},
      {"select t from nums", "100", nullptr, nullptr, "text", "rx", "^row[1-8]$", "0,1\n2,t\n14,8\n86,1\n"},
      {"select t from nums order by n", "100", nullptr, nullptr, "text", "nrx", "7", "0,0\n1,163\n14,6\n"},
      {"select t from nums", "100", nullptr, nullptr, "text", "seek", "ow", "0,1\n2,t\n14,8\n86,1\n"},
      {"select t from nums", "100", nullptr, nullptr, "text", "seek", "ro.", "0,0\n1,163\n14,0\n"},
      {"select t from nums order by n", "100", nullptr, nullptr, "text", "eq", "row1", "0,0\n1,163\n14,1\n"},
      {"selec nonsense", "5", nullptr, nullptr, nullptr, nullptr, nullptr, "0,0\n1,164\n9,2147500037\n"},
  };
  std::vector<xml_ptr> monitors;
  std::vector<std::tuple<int64_t, uint32_t, const xml_obj*>> runs;
  for (const auto& c : cases) {
    xml_ptr s = monitor({{"nv/querystring", c.query}, {"nv/maxrows", c.maxrows}});
    if (c.count_mode) {
      xml_set_value_at_path(s.get(), "nv/checkrows", "true");
      xml_set_value_at_path(s.get(), "nv/count/mode", c.count_mode);
      xml_set_value_at_path(s.get(), "nv/count/value", c.count_value);
    }
    if (c.compmode) {
      xml_set_value_at_path(s.get(), "nv/checkcontent", "1");
      xml_set_value_at_path(s.get(), "nv/compmode", c.compmode);
      xml_set_value_at_path(s.get(), "nv/column", "1");
      condition(s.get(), strcmp(c.compmode, "text") == 0 ? "nv/text" : "nv/math", c.check_mode, c.check_value);
    }
    runs.emplace_back(701 + int64_t(monitors.size()), 208, s.get());
    monitors.push_back(std::move(s));
  }
  const std::vector<std::string> out = run(runs);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(out[i], cases[i].expected) << cases[i].query << " " << cases[i].maxrows << " "
                                         << (cases[i].check_mode ? cases[i].check_mode : "");
}

// The service's database probes with "nv/asextern" start the real runner, which reads the monitor's
// stored record and answers with its lines.
TEST_F(AdoRunnerSqlite, TheServicesProbesRunThroughTheRunner) {
  xml_ptr s = monitor({{"nv/asextern", "true"}, {"nv/querystring", "select n from nums"}, {"nv/maxrows", "3"}});
  ASSERT_TRUE(folder_->write_monitor(801, 208, s.get()));
  xml_set_value(s.get(), "id", "801");
  monitor_result_buffer r;
  mon_adoux_probe(s, 10, r);
  ASSERT_EQ(r.count, 4u);
  EXPECT_EQ(r.entries[0].metric, 0);
  EXPECT_EQ(r.entries[0].value, 1.0);
  EXPECT_EQ(r.entries[1].metric, 2);
  EXPECT_EQ(r.entries[2].metric, 14);
  EXPECT_EQ(r.entries[2].value, 3.0);
  EXPECT_EQ(r.entries[3].metric, 86);

  xml_ptr c = monitor({{"nv/asextern", "1"}, {"nv/provider", "MSDASQL"}});
  ASSERT_TRUE(folder_->write_monitor(802, 207, c.get()));
  xml_set_value(c.get(), "id", "802");
  mon_ado_probe(c, 10, r);
  ASSERT_EQ(r.count, 2u);
  EXPECT_EQ(r.entries[0].value, 1.0);
}
