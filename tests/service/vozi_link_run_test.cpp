// The telemetry agent link of a `kxservice debug` run: the results listener on 127.0.0.1:21410 taking
// posts from a client generated from kxVozi.proto, and the start-up check against the agent double
// registered as service "KestrixVozi" in the run's own service database. The ports are fixed, so each
// run lives in a network namespace of its own.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "harness/vozi_agent_double.h"
#include "platform/services.h"
#include "test_support.h"

using kxtest::installation;
using kxtest::read_all;
using kxtest::wait_for;

namespace {

// Runs `body` on a thread in a new network namespace with its loopback up; the reason when it cannot.
std::string in_own_network(const std::function<void()>& body) {
  std::string skip;
  std::thread inside([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skip = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    if (s >= 0) ::close(s);
    if (!up) {
      skip = "loopback of the new namespace cannot be brought up";
      return;
    }
    body();
  });
  inside.join();
  return skip;
}

const char* kOneMetric = R"([{"namespace":"/q/cpu/[instance=aggr]/usage","unit":"%","version":1,"data":2500,"tags":{"taskid":"9"}}])";

struct agent_run {
  installation inst;
  kx_test::vozi_agent_files files;
  kx_test::vozi_agent_double agent{files};
  std::unique_ptr<platform::service_manager> services = platform::open_local_service_manager(inst.root + "/services");
  std::string out = inst.tmp.path + "/out.txt";
  pid_t pid = -1;

  agent_run() {
    std::filesystem::create_directories(inst.dir + "/config/certs");
    std::filesystem::copy_file(files.ca, inst.dir + "/config/certs/vozi_agent_ca.pem");
  }
  ~agent_run() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      installation::wait_exit(pid, 5000);
    }
    platform::service_status st;
    services->control(kx_vozi_agent, platform::SERVICE_CONTROL_STOP, st);
    wait_for([&] { return services->query(kx_vozi_agent, st) != 0 || st.state == platform::SERVICE_STOPPED; }, 5000);
  }
  static constexpr const char* kx_vozi_agent = "KestrixVozi";

  void install_agent(uint16_t port) {
    platform::service_config cfg;
    cfg.name = cfg.display_name = kx_vozi_agent;
    cfg.argv = agent.argv(port);
    ASSERT_EQ(services->create(cfg), 0u);
  }
  void start() {
    pid = inst.spawn({"debug"}, out);
    ASSERT_GT(pid, 0);
  }
  // Ctrl-C; the exit status.
  int stop() {
    ::kill(pid, SIGINT);
    const int rc = installation::wait_exit(pid);
    pid = -1;
    return rc;
  }
  bool log_shows(const std::string& text, int ms = 30000) const {
    return wait_for([&] { return inst.log_has(text); }, ms);
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const nlohmann::json& e : agent.events())
      if (e.is_object()) out.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
    return out;
  }
};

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
    if (!run.log_shows("kx_vozi::InitVozi - Error - "))
      return void(failure = "no error line: " + run.inst.log() + read_all(run.out));
    EXPECT_TRUE(run.inst.log_has("KestrixVozi")) << run.inst.log();
    EXPECT_TRUE(run.files.ok);
    EXPECT_EQ(run.files.post("127.0.0.1:21410", kOneMetric), "OK");
    EXPECT_EQ(run.stop(), 0) << read_all(run.out);
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(failure, "");
}
