// The credential requests of the JSON action handler over a fixture store: the listing by category
// and user, the credentials test's access checks over a stand-in of discovery's test (what reaches
// it and how its counts become the verdicts), and the vSphere test against the telemetry agent
// double with a results manager of this process (success, the plug-in's error text, the time-out
// with its log line, the task started, stopped and deleted, and the refused requests).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "clients/vozi_agent_rest_api.h"
#include "clients/vozi_results_manager.h"
#include "config/quirks.h"
#include "tests/web/json_store_fixture.h"
#include "tests/clients/log_capture.h"
#include "tests/harness/vozi_agent_double.h"
#include "web/pages/credentials/cred_actions.h"

namespace {

using jsontest::answer;

class JsonCredActions : public jsontest::JsonStore {
 protected:
  void SetUp() override {
    JsonStore::SetUp();
    add_cred(11, ada, "ada-snmp", 0x2, "<snmp>true</snmp><windows>false</windows>");
    add_cred(12, ada, "ada-win", 0x2, "<windows>TRUE</windows>");
    add_cred(13, bob, "bob-private", 0x2, "<snmp>true</snmp>");
    add_cred(14, bob, "bob-shared", 0x2 | KX6_CREDENTIAL_SHARED, "<snmp>true</snmp>");
    add_cred(15, 1099, "owner-gone", 0x2 | KX6_CREDENTIAL_SHARED, "<snmp>true</snmp>");
  }
  std::vector<std::string> listed(const char* category, int64_t as = ada) {
    cgi_fields q{{"action", "cred_list"}, {"type", "list"}};
    if (category) q.emplace_back("category", category);
    const answer a = ask(q, {}, as);
    EXPECT_EQ(a.status(), "HTTP/1.1 200 ok") << a.raw;
    std::vector<std::string> out;
    for (const auto& e : a.json()) out.push_back(e["id"].get<std::string>() + " " + e["name"].get<std::string>() + " " +
                                                 e["owner"].get<std::string>());
    return out;
  }
};

}  // namespace

TEST_F(JsonCredActions, TheListHoldsWhatTheUserMayUseInTheCategory) {
  using v = std::vector<std::string>;
  EXPECT_EQ(listed("all"), (v{"11 ada-snmp Ada", "12 ada-win Ada", "14 bob-shared Bob"}));
  EXPECT_EQ(listed("ALL"), (v{"11 ada-snmp Ada", "12 ada-win Ada", "14 bob-shared Bob"}));
  EXPECT_EQ(listed("snmp"), (v{"11 ada-snmp Ada", "14 bob-shared Bob"}));
  EXPECT_EQ(listed("windows"), (v{"12 ada-win Ada"}));
  EXPECT_EQ(listed("snmp", bob), (v{"13 bob-private Bob", "14 bob-shared Bob"}));
  EXPECT_EQ(listed(""), v{});
  EXPECT_EQ(listed(nullptr), v{});
  EXPECT_EQ(listed("vsphere"), v{});
  EXPECT_EQ(ask({{"action", "cred_list"}, {"type", "list"}, {"category", "nothing"}}).body(), "[]");
}

TEST_F(JsonCredActions, UsableTextRules) {
  struct {
    const char* text;
    int64_t as;
    bool usable;
  } cases[] = {{"0", ada, true},   {"", ada, false},  {"11", ada, true},  {"13", ada, false}, {"14", ada, true},
               {"13", bob, true},  {"15", ada, false}, {"99", ada, false}, {"11a", ada, false}, {" 11", ada, false},
               {"-11", ada, false}, {"99999999999999999999", ada, false}};
  for (const auto& c : cases) EXPECT_EQ(credential_usable_text(user(c.as), c.text), c.usable) << c.text;
}

namespace {

struct fake_test {
  int calls = 0;
  std::string address;
  std::vector<std::string> communities, credentials, snmpv3;
  unsigned communities_ok = 0, credentials_ok = 0;
};
fake_test fake;

bool fake_run(const std::string& address, const std::vector<std::string>& communities,
              const std::vector<std::string>& credentials, const std::vector<std::string>& snmpv3, unsigned& c_ok,
              unsigned& cred_ok) {
  ++fake.calls;
  fake.address = address;
  fake.communities = communities;
  fake.credentials = credentials;
  fake.snmpv3 = snmpv3;
  c_ok = fake.communities_ok;
  cred_ok = fake.credentials_ok;
  return true;
}

}  // namespace

TEST_F(JsonCredActions, TheCredentialsTestCountsWhatWasVerified) {
  discovery_result_hooks_table().credential_test = fake_run;
  struct {
    const char* credentials;
    const char* communities;
    const char* snmpv3;
    unsigned communities_ok, credentials_ok;
    bool runs;
    const char* reply;
  } cases[] = {
      {"11", "public", "", 1, 1, true, R"({"SNMP_verified":true,"credentials_verified":true})"},
      {"11", "wrong", "", 0, 1, true, R"({"SNMP_verified":false,"credentials_verified":true})"},
      // An SNMPv3 id joins the expected number.
      {"11", "public", "14", 1, 0, true, R"({"SNMP_verified":false,"credentials_verified":false})"},
      {"11", "public", "14", 2, 0, true, R"({"SNMP_verified":true,"credentials_verified":false})"},
      // "0" passes the check but no pool credential can be marked for it.
      {"0", "public", "", 1, 0, true, R"({"SNMP_verified":true,"credentials_verified":false})"},
      // Both work, only the first is marked.
      {"11,12", "", "", 0, 1, true, R"({"SNMP_verified":false,"credentials_verified":false})"},
      {"11,12", "", "", 0, 2, true, R"({"SNMP_verified":false,"credentials_verified":true})"},
      // Refused before any try.
      {"11,13", "public", "", 1, 2, false, R"({"SNMP_verified":false,"credentials_verified":false})"},
      {"", "public", "", 1, 0, false, R"({"SNMP_verified":false,"credentials_verified":false})"},
      {"11a", "public", "", 1, 1, false, R"({"SNMP_verified":false,"credentials_verified":false})"},
      {"11,", "public", "", 1, 1, false, R"({"SNMP_verified":false,"credentials_verified":false})"},
      // Bob's private SNMPv3 credential is not Ada's to try.
      {"11", "public", "13", 2, 1, false, R"({"SNMP_verified":false,"credentials_verified":false})"},
      {"11", "public", "0", 2, 1, false, R"({"SNMP_verified":false,"credentials_verified":false})"},
  };
  for (const auto& c : cases) {
    fake = fake_test{};
    fake.communities_ok = c.communities_ok;
    fake.credentials_ok = c.credentials_ok;
    const answer a = ask({{"action", "credentials"},
                          {"type", "test"},
                          {"credentials", c.credentials},
                          {"communities", c.communities},
                          {"snmpv3_creds", c.snmpv3},
                          {"address", "127.0.0.9"}});
    EXPECT_EQ(a.status(), "HTTP/1.1 200 ok");
    EXPECT_EQ(a.body(), c.reply) << c.credentials << " " << c.communities << " " << c.snmpv3;
    EXPECT_EQ(fake.calls, c.runs ? 1 : 0) << c.credentials;
    if (c.runs) {
      EXPECT_EQ(fake.address, "127.0.0.9");
    }
  }
  fake = fake_test{};
  ask({{"action", "credentials"}, {"type", "test"}, {"credentials", "11,0,12"}, {"communities", "a,b"},
       {"snmpv3_creds", "14"}});
  EXPECT_EQ(fake.credentials, (std::vector<std::string>{"11", "0", "12"}));
  EXPECT_EQ(fake.communities, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fake.snmpv3, (std::vector<std::string>{"14"}));

  // Without discovery nothing is tried.
  discovery_result_hooks_table().credential_test = nullptr;
  EXPECT_EQ(ask({{"action", "credentials"}, {"type", "test"}, {"credentials", "11"}, {"communities", "public"}}).body(),
            R"({"SNMP_verified":false,"credentials_verified":false})");
}

namespace {

// The agent double for the REST calls; the results are posted into a manager of this process when
// the double has seen the task start (what the agent's publisher does over gRPC in the service).
class JsonVSphereTest : public JsonCredActions {
 protected:
  void SetUp() override {
    JsonCredActions::SetUp();
    ASSERT_TRUE(files.ok);
    saved_trust = kx_vozi::vozi_agent_trust_file();
    kx_vozi::vozi_agent_trust_file() = files.ca;
    ASSERT_TRUE(agent.start());
    quirk(QUIRK_VOZI_AGENT_PORT).value = agent.port();
    quirk(QUIRK_VOZI_AGENT_PORT).set = true;
    manager = std::make_shared<kx_vozi::VoziResultsManager>();
    kx_vozi::vozi_install_results_manager(manager);
    saved_wait = vsphere_test_wait_seconds().load();
    add_cred(21, ada, "esx", 0x1, "", "root", "esx-pass");
  }
  void TearDown() override {
    if (poster.joinable()) poster.join();
    vsphere_test_wait_seconds() = saved_wait;
    kx_vozi::vozi_install_results_manager(nullptr);
    quirks_reset_for_tests();
    kx_vozi::vozi_agent_trust_file() = saved_trust;
    JsonCredActions::TearDown();
  }
  // Posts `metrics` under `tag` once the double has seen a start.
  void post_when_started(const std::string& tag, kx_vozi::VoziMetricList metrics) {
    poster = std::thread([this, tag, metrics]() mutable {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < end) {
        for (const nlohmann::json& e : agent.events())
          if (e.value("query", "") == "action=start") {
            manager->PostResults(tag, std::move(metrics));
            return;
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const nlohmann::json& e : agent.events()) {
      std::string c = e["method"].get<std::string>() + " " + e["path"].get<std::string>();
      if (!e["query"].get<std::string>().empty()) c += "?" + e["query"].get<std::string>();
      if (e["method"].get<std::string>() != "GRPC") out.push_back(c);
    }
    return out;
  }
  answer test(const char* credentials, const char* address = "esx1.example") {
    return ask({{"action", "vsphere"}, {"type", "test_credentials"}, {"credentials", credentials}, {"address", address}});
  }
  static kx_vozi::VoziMetric metric(double data, const char* unit) {
    kx_vozi::VoziMetric m;
    m.data = data;
    m.unit = unit;
    return m;
  }

  kx_test::vozi_agent_files files;
  kx_test::vozi_agent_double agent{files};
  std::shared_ptr<kx_vozi::VoziResultsManager> manager;
  std::string saved_trust;
  int64_t saved_wait = 15;
  std::thread poster;
};

const std::vector<std::string> task_life = {"POST /v2/tasks", "PUT /v2/tasks/task-1?action=start", "GET /v2/tasks/task-1",
                                            "PUT /v2/tasks/task-1?action=stop", "DELETE /v2/tasks/task-1"};

}  // namespace

TEST_F(JsonVSphereTest, DataZeroIsVerifiedAndTheTaskIsRemoved) {
  kx_test::log_capture log;
  post_when_started("21_esx1.example", {metric(0, "")});
  const answer a = test("21");
  ASSERT_EQ(a.status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(a.body(), R"({"credentials_verified":"true","error_message":""})");
  EXPECT_EQ(calls(), task_life);
  nlohmann::json posted;
  for (const nlohmann::json& e : agent.events())
    if (e["method"] == "POST") posted = nlohmann::json::parse(e["body"].get<std::string>());
  const nlohmann::json& plugin = posted["plugins"][0];
  EXPECT_EQ(plugin["config"]["action"], "test_credentials");
  EXPECT_EQ(plugin["config"]["url"], "https://esx1.example/sdk");
  EXPECT_EQ(plugin["config"]["username"], "root");
  EXPECT_EQ(plugin["tags"]["taskid"], "21_esx1.example");
  ASSERT_EQ(plugin["metrics"].size(), 1u);
  EXPECT_NE(plugin["metrics"][0].get<std::string>().find("/action"), std::string::npos);
  EXPECT_EQ(log.text().find("esx-pass"), std::string::npos) << "the password never reaches the log";
}

TEST_F(JsonVSphereTest, APluginErrorIsTheMessage) {
  post_when_started("21_esx1.example", {metric(1, "Cannot complete login due to an incorrect user name or password.")});
  EXPECT_EQ(test("21").body(),
            R"({"credentials_verified":"false","error_message":"Cannot complete login due to an incorrect user name or password."})");
  EXPECT_EQ(calls(), task_life);
}

TEST_F(JsonVSphereTest, NoAnswerTimesOutWithTheLogLine) {
  kx_test::log_capture log;
  vsphere_test_wait_seconds() = 1;
  // A result left from an earlier test of the same name is not this test's.
  manager->PostResults("21_esx1.example", kx_vozi::VoziMetricList{metric(0, "")});
  EXPECT_EQ(test("21").body(),
            R"({"credentials_verified":"false","error_message":"Timeout waiting for result from Vozi Agent"})");
  EXPECT_NE(log.text().find("angular_TestVSphereCredentials - Test credentials failed with error "
                            "[Timeout waiting for result from Vozi Agent] - 104"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(calls(), task_life);
}

TEST_F(JsonVSphereTest, RefusedRequestsAnswerNullAndAskNothing) {
  for (const char* id : {"12a", "", "13", "999", "0x15", "-21"}) EXPECT_EQ(test(id).body(), "null") << id;
  EXPECT_EQ(calls(), std::vector<std::string>{});
  // A credential not released for secure sockets fails before the agent is asked.
  EXPECT_EQ(test("11").json()["credentials_verified"], "false");
  EXPECT_EQ(calls(), std::vector<std::string>{});
}
