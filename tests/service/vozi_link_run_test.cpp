// The telemetry agent link of a `kxservice debug` run: the results listener on 127.0.0.1:21410 taking
// posts from a client generated from kxVozi.proto, and the start-up check against the agent double
// registered as service "KestrixVozi" in the run's own service database. The ports are fixed, so each
// run lives in a network namespace of its own.
#include <gtest/gtest.h>

#include "vozi_run_support.h"

using kxtest::agent_run;
using kxtest::in_own_network;
using kxtest::installation;
using kxtest::read_all;

namespace {

const char* kOneMetric = R"([{"namespace":"/q/cpu/[instance=aggr]/usage","unit":"%","version":1,"data":2500,"tags":{"taskid":"9"}}])";

}  // namespace

TEST(VoziLinkRun, StartsTheAgentPointsThePublisherAtTheListenerAndTakesPosts) {
  std::string failure;
  const std::string skip = in_own_network([&] {
    agent_run run;
    if (!run.files.ok) return void(failure = "test certificates or generated modules could not be made");
    run.install_agent(21420);
    run.start();
    if (!run.log_shows("kx_vozi::CheckIfPublisherKXMonPluginIsLoaded - kxmon configured to use port 21410 for communication with Kestrix"))
      return void(failure = "publisher not configured: " + run.inst.log() + read_all(run.out));
    platform::service_status st;
    EXPECT_EQ(run.services->query("KestrixVozi", st), 0u);
    EXPECT_EQ(st.state, uint32_t(platform::SERVICE_RUNNING));
    EXPECT_TRUE(run.inst.log_has("kx_vozi::VoziResultsListenerGRPC::Start - gRPC server successfully started on 127.0.0.1:21410"));
    EXPECT_FALSE(run.inst.log_has("plugin not loaded")) << run.inst.log();
    EXPECT_EQ(run.calls(), (std::vector<std::string>{"GET /v2/plugins", "GET /v2/plugins", "GET /v2/plugins/kxmon/config",
                                                     "PUT /v2/plugins/kxmon/config"}));
    const std::vector<nlohmann::json> ev = run.agent.events();
    if (ev.size() == 4) {
      EXPECT_EQ(nlohmann::json::parse(ev[3]["body"].get<std::string>()),
                nlohmann::json::parse(R"({"grpc-target":"localhost:21410","keep":1})"));
    }

    // The listener: a post is taken, an empty one refused with the listener's text, a metric without
    // unit refused by the library; nothing listens on the other loopback addresses.
    EXPECT_EQ(run.files.post("127.0.0.1:21410", kOneMetric), "OK");
    EXPECT_EQ(run.files.post("localhost:21410", "[]"),
              "INTERNAL|kx_vozi::VoziResultsListenerGRPC::PostResults received message with no metrics");
    const std::string no_unit = run.files.post("127.0.0.1:21410", R"([{"namespace":"n","data":1,"omit":["unit"]}])");
    EXPECT_NE(no_unit.rfind("OK", 0), 0u) << no_unit;
    EXPECT_EQ(run.files.post("127.0.0.2:21410", kOneMetric).rfind("UNAVAILABLE|", 0), 0u);
    EXPECT_TRUE(run.log_shows("kx_vozi::VoziResultsManager::PostResults - received results for task [9]"));

    EXPECT_EQ(run.stop(), 0) << read_all(run.out);
    EXPECT_TRUE(run.inst.log_has("kx_vozi::VoziResultsListenerGRPC::Shutdown - gRPC server successfully shut down"))
        << run.inst.log();
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(failure, "");
}

TEST(VoziLinkRun, TheAgentPortModifierMovesTheRestCallsAndMissingPluginsOnlyWarn) {
  std::string failure;
  const std::string skip = in_own_network([&] {
    agent_run run;
    if (!run.files.ok) return void(failure = "test certificates or generated modules could not be made");
    std::ofstream(run.inst.dir + "/config/quirks.x")
        << "<misc><id>43</id><typeid>3899978</typeid><quirks><q><name>monitoring.vozi.agent.port</name>"
           "<value>30000</value></q></quirks></misc>";
    run.agent.control(R"({"plugins": ["other"]})");
    run.install_agent(30000);
    run.start();
    if (!run.log_shows("kx_vozi::CheckIfPublisherKXMonPluginIsLoaded - Vozi kxmon publisher plugin not loaded, some monitors may not function"))
      return void(failure = "no publisher warning: " + run.inst.log() + read_all(run.out));
    EXPECT_TRUE(run.inst.log_has("kx_vozi::CheckIfVSPherePluginIsLoaded - Vozi vsphere collector plugin not loaded, some monitors may not function"));
    EXPECT_EQ(run.calls(), (std::vector<std::string>{"GET /v2/plugins", "GET /v2/plugins"}));
    EXPECT_FALSE(run.inst.log_has("kx_vozi::InitVozi - Error")) << run.inst.log();
    EXPECT_EQ(run.files.post("127.0.0.1:21410", kOneMetric), "OK");  // the listener stays on 21410
    EXPECT_EQ(run.stop(), 0) << read_all(run.out);
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(failure, "");
}

TEST(VoziLinkRun, WithoutTheAgentServiceTheServiceRunsOn) {
  std::string failure;
  const std::string skip = in_own_network([&] {
    agent_run run;
    run.start();
    // A machine without the agent is a normal set-up: said once, as information, with what it means.
    if (!run.log_shows("kx_vozi::InitVozi - the telemetry agent service 'KestrixVozi' is not installed: vSphere "
                       "monitors cannot run until it is installed"))
      return void(failure = "no line about the missing agent: " + run.inst.log() + read_all(run.out));
    EXPECT_FALSE(run.inst.log_has("kx_vozi::InitVozi - Error")) << run.inst.log();
    EXPECT_TRUE(run.files.ok);
    EXPECT_EQ(run.files.post("127.0.0.1:21410", kOneMetric), "OK");
    EXPECT_EQ(run.stop(), 0) << read_all(run.out);
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(failure, "");
}
