// The telemetry agent's REST client against the agent double (HTTPS with a test CA).
#include "clients/vozi_agent_rest_api.h"

#include <gtest/gtest.h>

#include "clients/http_client.h"
#include "clients/http_secure.h"
#include "harness/daemon_fixture.h"
#include "harness/vozi_agent_double.h"
#include "tests/clients/log_capture.h"

using kx_vozi::json;

namespace {

// gtest builds a fresh fixture for each test, so each one gets its own certificate files and its
// own agent. The trust file is a setting shared by the whole process, which is why it is saved
// before the change and put back afterwards.
class VoziAgentRestApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files_.ok);
    saved_trust_ = kx_vozi::vozi_agent_trust_file();
    // Must be set before a test makes its first call: the agent shows a certificate from the test
    // CA, and a client pointed at another trust file refuses it.
    kx_vozi::vozi_agent_trust_file() = files_.ca;
    ASSERT_TRUE(agent_.start());
  }
  void TearDown() override { kx_vozi::vozi_agent_trust_file() = saved_trust_; }

  // The code and message of the VoziException the call throws (0 and "" when it throws none).
  static std::pair<int32_t, std::string> refusal(const std::function<void()>& call) {
    // Only VoziException is turned into a value. An exception of another type passes through and
    // fails the test, so {0, ""} means that the call returned normally.
    try {
      call();
    } catch (const kx_vozi::VoziException& e) {
      return {e.code(), e.what()};
    }
    return {0, ""};
  }

  // Declared before agent_ because agent_ is built from it. Members are destroyed in reverse
  // order, so the agent goes before the files it was given.
  kx_test::vozi_agent_files files_;
  kx_test::vozi_agent_double agent_{files_};
  std::string saved_trust_;
};

}  // namespace

TEST_F(VoziAgentRestApiTest, TaskLifeCycle) {
  kx_test::log_capture log;
  kx_vozi::VoziAgentRestApi api(agent_.port());
  EXPECT_EQ(api.base_address(), "https://localhost:" + std::to_string(agent_.port()) + "/v2");

  kx_vozi::VoziTaskDefinition task;
  task.schedule.interval = "35s";
  // The member holds one bare object here, and ToJson writes it as the single element of an array.
  // After CreateTask it holds the array from the agent's answer, hence the [0] in the check below.
  task.plugins = json::parse(R"({"plugin_name":"vsphere","config":{"user":"u"},"tags":{"taskid":"7"}})");
  // Dumped before the call, because CreateTask writes the agent's answer into the same record; a
  // dump taken later would no longer match what was sent.
  const std::string posted = task.ToJson().dump();
  api.CreateTask(task);
  EXPECT_EQ(task.id, "task-1");
  EXPECT_EQ(task.plugins[0]["tags"]["taskid"], "7");  // the agent's whole "plugins" value

  // The request carries the record unchanged; the log shows the password masked, added when absent.
  std::vector<json> ev = agent_.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["method"], "POST");
  EXPECT_EQ(ev[0]["path"], "/v2/tasks");
  EXPECT_EQ(ev[0]["content_type"], "application/json");
  // Both sides are parsed first, so the order of keys and the spacing do not matter.
  EXPECT_EQ(json::parse(ev[0]["body"].get<std::string>()), json::parse(posted));
  const std::string text = log.text();
  const size_t at = text.find("debug kx_vozi::VoziAgentRestApi::CreateTask - Task json:'");
  ASSERT_NE(at, std::string::npos) << text;
  // The first quote after the match is the one that ends "Task json:'". The closing one is looked
  // for together with its newline, so an apostrophe inside the JSON would not cut the text short.
  const size_t from = text.find('\'', at) + 1;
  json shown = json::parse(text.substr(from, text.find("'\n", from) - from));
  EXPECT_EQ(shown["plugins"][0]["config"]["password"], "******");
  EXPECT_EQ(shown["plugins"][0]["config"]["user"], "u");

  EXPECT_TRUE(api.StartTask(task.id));  // 204, empty body
  EXPECT_NE(log.text().find("kx_vozi::VoziAgentRestApi::StartTask - received response code 204, for call https://localhost:" +
                            std::to_string(agent_.port()) + "/v2/tasks/task-1?action=start"),
            std::string::npos) << log.text();
  EXPECT_EQ(api.GetTaskStatus(task.id), kx_vozi::Running);
  EXPECT_EQ(api.GetTask(task.id).id, "task-1");
  EXPECT_TRUE(api.EnableTask(task.id));
  EXPECT_TRUE(api.StopTask(task.id));
  EXPECT_EQ(api.GetTaskStatus(task.id), kx_vozi::Stopped);
  EXPECT_TRUE(api.DeleteTask(task.id));
  // Unknown to the agent: the state is Unknown, the record a refusal with the reason phrase.
  EXPECT_EQ(api.GetTaskStatus(task.id), kx_vozi::Unknown);
  EXPECT_EQ(refusal([&] { api.GetTask(task.id); }),
            std::make_pair(404, std::string("kx_vozi::VoziAgentRestApi::GetTask - Error (404) - Not Found")));

  // The second reading returns the whole history, so the POST checked earlier leads the list
  // again. Every call made one request, ten in all; the last two GETs are the status and record
  // reads after the delete. A call without a query ends in a bare "?".
  ev = agent_.events();
  std::vector<std::string> calls;
  for (const json& e : ev) calls.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>() + "?" + e["query"].get<std::string>());
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "POST /v2/tasks?", "PUT /v2/tasks/task-1?action=start", "GET /v2/tasks/task-1?",
                       "GET /v2/tasks/task-1?", "PUT /v2/tasks/task-1?action=enable", "PUT /v2/tasks/task-1?action=stop",
                       "GET /v2/tasks/task-1?", "DELETE /v2/tasks/task-1?", "GET /v2/tasks/task-1?", "GET /v2/tasks/task-1?"}));
}

TEST_F(VoziAgentRestApiTest, RefusalsAndSpecialAnswers) {
  // Canned answers are chosen by method and path without the query: the PUT entry for t500 answers
  // StopTask, which really sends "?action=stop".
  agent_.control(R"({"responses":[
    {"method":"PUT","path":"/v2/tasks/t500","status":500,"body":"busy"},
    {"method":"DELETE","path":"/v2/tasks/t500","status":500},
    {"method":"PUT","path":"/v2/tasks/t409","status":409,"body":""},
    {"method":"PUT","path":"/v2/tasks/tbody","status":400,"body":"no such action"},
    {"method":"GET","path":"/v2/tasks/tjunk","status":200,"body":"not json"},
    {"method":"GET","path":"/v2/tasks/tnostate","status":200,"body":"{\"id\":\"x\"}"},
    {"method":"GET","path":"/v2/tasks/tupper","status":200,"body":"{\"task_state\":\"RuNNing\"}"},
    {"method":"GET","path":"/v2/tasks/tmoved","status":302,"body":""},
    {"method":"POST","path":"/v2/tasks","status":403,"body":""}]})");
  kx_vozi::VoziAgentRestApi api(agent_.port());
  // A 500 is reported through the return value, while 409 and 400 below are thrown. Callers of
  // these methods have to handle both ways of failing.
  EXPECT_FALSE(api.StopTask("t500"));
  EXPECT_FALSE(api.DeleteTask("t500"));
  // With an empty body the message ends in the reason phrase of the status; a body with text, as
  // for "tbody", takes its place.
  EXPECT_EQ(refusal([&] { api.StopTask("t409"); }),
            std::make_pair(409, std::string("kx_vozi::VoziAgentRestApi::StopTask - Error (409) - Conflict")));
  EXPECT_EQ(refusal([&] { api.StartTask("tbody"); }),
            std::make_pair(400, std::string("kx_vozi::VoziAgentRestApi::StartTask - Error (400) - no such action")));
  EXPECT_EQ(refusal([&] { api.GetTaskStatus("tmoved"); }).first, 302);  // redirects are not followed
  // The state name is matched without regard to case, so "RuNNing" is still Running.
  EXPECT_EQ(api.GetTaskStatus("tupper"), kx_vozi::Running);
  // Both answers arrive with status 200, so the failure comes from reading the body. It is thrown
  // as a runtime_error that names the task.
  for (const char* id : {"tjunk", "tnostate"}) {
    try {
      api.GetTaskStatus(id);
      ADD_FAILURE() << id;
    } catch (const std::runtime_error& e) {
      // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
      // detail after it open.
      EXPECT_EQ(std::string(e.what()).rfind(std::string("kx_vozi::VoziAgentRestApi::GetTaskStatus - failed to retrieve status for ") + id + ". ", 0), 0u)
          << e.what();
    }
  }
  try {
    api.GetTask("tjunk");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("kx_vozi::VoziAgentRestApi::GetTask - failed. ", 0), 0u) << e.what();
  }
  kx_vozi::VoziTaskDefinition task;
  EXPECT_EQ(refusal([&] { api.CreateTask(task); }).first, 403);
}

TEST_F(VoziAgentRestApiTest, PluginsAndTheirConfiguration) {
  kx_vozi::VoziAgentRestApi api(agent_.port());
  // Names are compared without regard to case but in full: "VSPHERE" is found, the shortened
  // "vspher" is not.
  EXPECT_TRUE(api.IsPluginLoaded("VSPHERE"));
  EXPECT_FALSE(api.IsPluginLoaded("vspher"));
  kx_vozi::VoziPluginInfo info;
  ASSERT_TRUE(api.GetPluginInfo("KxMon", info));
  // The record carries the agent's own spelling, not the "KxMon" that was asked for.
  EXPECT_EQ(info.name, "kxmon");
  EXPECT_EQ(info.href, api.base_address() + "/plugins/kxmon");
  // The configuration is read, changed in one member and handed back whole. "keep" is never set
  // here, so finding it afterwards shows that the agent's other settings survive the round trip.
  json config = api.GetPluginConfig(info.href);
  config["grpc-target"] = "localhost:21410";
  EXPECT_TRUE(api.SetPluginConfig(info.href, config));
  EXPECT_EQ(api.GetPluginConfig(info.href), json::parse(R"({"grpc-target":"localhost:21410","keep":1})"));
  EXPECT_TRUE(api.UnloadPlugin(info.href));

  agent_.control(R"({"plugins":[]})");
  // A plug-in that is not listed gives false rather than an exception.
  EXPECT_FALSE(api.GetPluginInfo("kxmon", info));
  EXPECT_FALSE(api.IsPluginLoaded("vsphere"));
  agent_.control(R"({"responses":[{"method":"GET","path":"/v2/plugins","status":200,"body":"{\"plugins\":[{\"id\":1}]}"}]})");
  // Reading the name meets null here, and the JSON library's type_error leaves the method as it
  // is, unlike in GetTask, which puts its own prefix before the reason.
  EXPECT_THROW(api.IsPluginLoaded("kxmon"), json::type_error);  // an entry without a text "name"
}

TEST_F(VoziAgentRestApiTest, TransportFailuresCarryTheClientCode) {
  // A trust file that does not vouch for the agent's certificate.
  kx_vozi::vozi_agent_trust_file() = files_.other_ca;
  kx_vozi::VoziAgentRestApi api(agent_.port());
  auto r = refusal([&] { api.EnumPlugins(); });
  // No HTTP status exists when the connection itself fails, so the exception's code carries the
  // HTTP client's error number instead, and the same field can hold either kind.
  EXPECT_EQ(r.first, HTTP_E_CERT_AUTHORITY) << r.second;
  EXPECT_EQ(r.second.rfind("kx_vozi::VoziAgentRestApi::EnumPlugins - Error (19) - ", 0), 0u) << r.second;
  // The system's authorities count for nothing either: a missing trust file trusts no one.
  kx_vozi::vozi_agent_trust_file() = files_.dir + "/absent.pem";
  EXPECT_EQ(refusal([&] { api.EnumPlugins(); }).first, HTTP_E_CERT_AUTHORITY);

  // The right trust file is put back first; otherwise the certificate could still be blamed, and
  // the stopped agent would not be the only cause of the failure.
  kx_vozi::vozi_agent_trust_file() = files_.ca;
  agent_.stop();
  r = refusal([&] { kx_vozi::VoziAgentRestApi(agent_.port()).StartTask("t"); });
  EXPECT_EQ(r.first, HTTP_E_CONNECT) << r.second;
}
