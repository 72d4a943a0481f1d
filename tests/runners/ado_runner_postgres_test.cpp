// kxext_ado on a throw-away PostgreSQL cluster through psqlODBC (PostgreSQL.1 with Data Source and
// Location): the credential arrives on standard input, scrambled with the credential id.
#include <gtest/gtest.h>

#include <string>

#include "base/impersonation.h"
#include "harness/pg_cluster.h"
#include "monitors/db_probe.h"
#include "runner_install.h"

using kx_runner_test::field;
using kx_runner_test::install_folder;
using kx_runner_test::run_runner;
using kx_runner_test::values;
using kx_test::pg_cluster;

namespace {

constexpr const char* alice_password = "a;b=c\"d'e";
constexpr int64_t credential_id = 0x51;


std::string fields(const std::string& user, const std::string& password) {
  return field(user, uint64_t(credential_id)) + "\n" + field(password, uint64_t(credential_id)) + "\n";
}

int owner_key_resolver(uint64_t, uint64_t* key) {
  *key = 0x0DDBA11;
  return 0;
}

class AdoRunnerPostgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new pg_cluster();
    ready_ = cluster_->start() &&
             cluster_->psql("postgres", {"create role alice login password 'a;b=c\"d''e'",
                                         "create database shop encoding 'UTF8' template template0"}) &&
             cluster_->psql("shop", {"create table items(id int, name text);"
                                     "insert into items select g, 'item' || g from generate_series(1, 8) g;"
                                     "grant select on items to alice;"});
    if (cluster_->why.empty() && !ready_) cluster_->why = "setup failed: see " + cluster_->dir + "/setup.log";
    folder_ = new install_folder();
  }
  static void TearDownTestSuite() {
    cluster_->stop();
    delete cluster_;
    delete folder_;
    cluster_ = nullptr;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << cluster_->why;
  }

  static xml_ptr monitor(std::initializer_list<std::pair<const char*, std::string>> settings) {
    xml_ptr s = values({{"nv/provider", "PostgreSQL.1"},
                        {"nv/kind", "postgres"},
                        {"maxtest", "10"},
                        {"nv/cred/monitoring", std::to_string(credential_id)}});
    xml_obj* env = xml_make_path(s.get(), "nv/dbenv");
    const std::pair<const char*, std::string> pairs[] = {
        {"Data Source", "127.0.0.1:" + std::to_string(cluster_->port)}, {"Location", "shop"}};
    for (const auto& [name, value] : pairs) {
      xml_obj* pair = xml_add_new_child(env, "pair");
      xml_set_value(pair, "name", name);
      xml_set_value(pair, "value", value.c_str());
    }
    for (auto& [path, value] : settings) xml_set_value_at_path(s.get(), path, value.c_str());
    return s;
  }
  static std::string run(int64_t id, uint32_t type, const xml_obj* settings, const std::string& input) {
    EXPECT_TRUE(folder_->write_monitor(id, type, settings));
    runner_outcome r = run_runner(runner_ado_name, std::to_string(id), input);
    EXPECT_TRUE(r.ran);
    std::string out = r.output;
    // The elapsed time varies.
    const size_t at = out.find("\n2,");
    if (at != std::string::npos) out.replace(at + 3, out.find('\n', at + 1) - at - 3, "t");
    return out;
  }

  static pg_cluster* cluster_;
  static install_folder* folder_;
  static bool ready_;
};

pg_cluster* AdoRunnerPostgres::cluster_ = nullptr;
install_folder* AdoRunnerPostgres::folder_ = nullptr;
bool AdoRunnerPostgres::ready_ = false;

}  // namespace

TEST_F(AdoRunnerPostgres, TheCredentialFromStandardInputLogsOn) {
  EXPECT_EQ(run(901, 207, monitor({}).get(), fields("alice", alice_password)), "0,1\n2,t\n");
  EXPECT_EQ(run(902, 207, monitor({}).get(), fields("alice", "wrong")), "0,0\n1,106\n");
  xml_ptr q = monitor({{"nv/querystring", "select id from items order by id"},
                       {"nv/maxrows", "5"},
                       {"nv/checkrows", "1"},
                       {"nv/count/mode", "eq"},
                       {"nv/count/value", "5"}});
  EXPECT_EQ(run(903, 208, q.get(), fields("alice", alice_password)), "0,1\n2,t\n14,5\n86,1\n");
  // Without fields the credential is dropped: the runner's own account has no role here.
  const std::string own = run(904, 207, monitor({}).get(), "");
  EXPECT_EQ(own.rfind("0,0\n1,", 0), 0u) << own;
  EXPECT_EQ(own.find("1,14"), std::string::npos) << own;  // not a credential store code (144-159)
}

// The service's probe with "nv/asextern" sends the stored credential to the real runner.
TEST_F(AdoRunnerPostgres, TheServicesProbeSendsItsCredentialToTheRunner) {
  xml_ptr s = monitor({{"nv/asextern", "true"}});
  ASSERT_TRUE(folder_->write_monitor(911, 207, s.get()));
  xml_set_value(s.get(), "id", "911");

  cred_access_set_owner_resolver(owner_key_resolver);
  auto store = std::make_unique<credstore>();
  credstore_entry* e = nullptr;
  credstore_add(store.get(), &e, uint64_t(credential_id), 1, 0x20);
  credstore_set_secret(e, 0, "alice", 5, 0x0DDBA11, nullptr);
  credstore_set_secret(e, 1, alice_password, uint32_t(strlen(alice_password)), 0x0DDBA11, nullptr);
  std::unique_ptr<credstore> previous = credstore_set_current(std::move(store));

  monitor_result_buffer r;
  mon_ado_probe(s, 10, r);
  EXPECT_TRUE(r.passed());
  EXPECT_EQ(r.count, 2u);

  credstore_set_current(std::move(previous));
  cred_access_set_owner_resolver(nullptr);
}
