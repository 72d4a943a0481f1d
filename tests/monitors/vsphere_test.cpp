// The vSphere monitor: the catalogue lookups and the judgement of results, and whole probe runs
// against the telemetry agent double, whose publisher posts to a results listener of this process.
#include "monitors/vsphere_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "base/w32_exception.h"
#include "clients/vozi_grpc/vozi_listener_factory.h"
#include "config/quirks.h"
#include "config/vsphere_metric_info.h"
#include "harness/daemon_fixture.h"
#include "harness/vozi_agent_double.h"
#include "monitors/vsphere_evaluate.h"
#include "probe_test_util.h"
#include "runner_test_support.h"
#include "tests/clients/log_capture.h"

using kx_probe_test::entries;
using kx_probe_test::settings;
using kx_vozi::json;

namespace {

kx_vozi::VoziMetric metric(const std::string& ns, double data) {
  kx_vozi::VoziMetric m;
  m.namespace_ = metric_path(std::string_view(ns));
  m.data = data;
  return m;
}

// The result code of the evaluation (0 when it passed), and the entries it wrote.
std::pair<int64_t, std::string> judged(const char* min, const char* max, const kx_vozi::VoziMetricList& metrics) {
  monitor_result_buffer r;
  xml_ptr s = settings({{"nv/thold/avgmin", min}, {"nv/thold/avgmax", max}});
  try {
    vsphere_evaluate_metrics(s.get(), metrics, r);
  } catch (const kx::w32_exception& e) {
    return {e.code(), entries(r)};
  } catch (const std::out_of_range&) {
    return {-1, entries(r)};
  }
  return {0, entries(r, true)};
}

}  // namespace

TEST(VSphereCatalogue, LookupsFallBackAndLog) {
  kx_test::log_capture log;
  EXPECT_EQ(CVSphereMonitorInfo::GetMonitorMaxThreshold(metric_path(std::string_view("cpu/usage"))), 1e9);
  EXPECT_NE(log.text().find("CVSphereMonitorInfo::GetMonitorMaxThreshold - Namespace 'cpu/usage' isn't long enough to be able to find correct data"),
            std::string::npos) << log.text();
  EXPECT_EQ(CVSphereMonitorInfo::GetInternalMonitorType(metric_path(std::string_view("/p/cpu/[instance=aggr]/idle"))), 1013);
  EXPECT_EQ(CVSphereMonitorInfo::GetInternalMonitorType(metric_path(std::string_view("/p/cpu/[instance=aggr]/usage"))), 1001);
  EXPECT_EQ(CVSphereMonitorInfo::ConvertDataToSpecificUnit(3145728, metric_path(std::string_view("/p/mem/[instance=aggr]/consumed"))), 3);
  EXPECT_EQ(CVSphereMonitorInfo::ConvertDataToSpecificUnit(7, metric_path(std::string_view("x/y"))), 7);
}

TEST(VSphereEvaluation, AggregateValueAgainstThresholds) {
  const std::string cpu = "/q/vmware/vsphere/host/cpu/[instance=aggr]/usage";
  const std::string uptime = "/q/vmware/vsphere/host/other/[instance=instance]/uptime";
  const std::string nic = "/q/vmware/vsphere/host/net/[instance=vmnic0]/bytesRx";
  kx_vozi::VoziMetricList many;
  for (int i = 0; i < 62; ++i) many.push_back(metric(cpu, 1));
  struct row {
    const char* min;
    const char* max;
    kx_vozi::VoziMetricList metrics;
    int64_t code;
    const char* written;
  } rows[] = {
      {"0", "80", {metric(nic, 5), metric(cpu, 2500), metric(cpu, 9000)}, 0, "{1001,25}"},
      {"0", "80", {metric(cpu, 9000)}, 345, ""},
      {"0", "0", {metric(uptime, 0)}, 345, ""},
      {"0", "0", {metric(uptime, 172800)}, 0, "{1010,2}"},
      {"10", "10", {metric(uptime, 864000)}, 345, ""},
      {"10", "10", {metric(uptime, 9.99 * 86400)}, 0, "{1010,9}"},
      {"10", "10", {metric(uptime, 10.01 * 86400)}, 0, "{1010,10}"},
      {"25", "80", {metric(cpu, 2500)}, 0, "{1001,25}"},  // a bound itself passes
      {"0", "80", {}, 113, ""},
      {"0", "80", {metric(nic, 5)}, 113, ""},
      {"0", "80", many, -1, ""},
  };
  for (const row& r : rows) {
    auto [code, written] = judged(r.min, r.max, r.metrics);
    EXPECT_EQ(code, r.code) << r.min << "-" << r.max << " " << r.metrics.size();
    EXPECT_EQ(written, r.written) << r.min << "-" << r.max;
  }
}

namespace {

// An agent double and a results manager of this process listening on a free port, the double's
// publisher pointed there, the agent port modifier at the double and one stored credential.
class VSphereProbeRun : public ::testing::Test {
 protected:
  static constexpr int64_t k_monitor = 4242;
  static constexpr uint64_t k_ssl_credential = 71, k_plain_credential = 72;

  void SetUp() override {
    ASSERT_TRUE(files_.ok);
    saved_trust_ = kx_vozi::vozi_agent_trust_file();
    kx_vozi::vozi_agent_trust_file() = files_.ca;
    ASSERT_TRUE(agent_.start());
    quirk(QUIRK_VOZI_AGENT_PORT).value = agent_.port();
    quirk(QUIRK_VOZI_AGENT_PORT).set = true;
    const uint16_t port = kx_test::free_port();
    manager_ = std::make_shared<kx_vozi::VoziResultsManager>();
    manager_->SetListener(kx_vozi::VoziResultsListenerFactoryGRPC(port, "127.0.0.1").CreateListener(*manager_));
    manager_->Start();
    kx_vozi::vozi_install_results_manager(manager_);
    kx_vozi::VoziAgentRestApi(agent_.port()).SetPluginConfig(
        kx_vozi::VoziAgentRestApi(agent_.port()).base_address() + "/plugins/kxmon", json{{"grpc-target", "127.0.0.1:" + std::to_string(port)}});
    store_.add(k_ssl_credential, "esx-user", "s3cret-\xe9", 0x1);
    store_.add(k_plain_credential, "esx-user", "s3cret", 0x4);
  }
  void TearDown() override {
    manager_->Shutdown();
    kx_vozi::vozi_install_results_manager(nullptr);
    quirks_reset_for_tests();
    kx_vozi::vozi_agent_trust_file() = saved_trust_;
  }

  xml_ptr monitor(const std::string& metric, uint64_t credential = k_ssl_credential) {
    return settings({{"id", std::to_string(k_monitor)}, {"nv/vozi/metric", metric}, {"nv/vozi/target", "esx1.example"},
                     {"nv/cred/monitoring", std::to_string(credential)}, {"nv/thold/avgmin", "0"}, {"nv/thold/avgmax", "80"}});
  }
  monitor_result_buffer run(xml_ptr s) {
    monitor_result_buffer r = kx_probe_test::stale_buffer();
    mon_vsphere_probe(s, 60, r);
    return r;
  }
  // The agent calls after the plug-in configuration of SetUp.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const json& e : agent_.events()) {
      std::string c = e["method"].get<std::string>() + " " + e["path"].get<std::string>();
      if (!e["query"].get<std::string>().empty()) c += "?" + e["query"].get<std::string>();
      // The double's own posts run beside the calls; the plug-in set-up is SetUp's.
      if (c.find("/plugins/") == std::string::npos && e["method"] != "GRPC") out.push_back(c);
    }
    return out;
  }
  void post_on_start(const std::string& metrics) { agent_.control(R"({"post_on_start": )" + metrics + "}"); }

  kx_test::vozi_agent_files files_;
  kx_test::vozi_agent_double agent_{files_};
  std::shared_ptr<kx_vozi::VoziResultsManager> manager_;
  kx_runner_test::current_store store_;
  std::string saved_trust_;
};

const char* kCpu = "/cpu/[instance=aggr]/usage";

}  // namespace

TEST_F(VSphereProbeRun, OneTaskPerRunJudgedAndRemoved) {
  kx_test::log_capture log;
  post_on_start(R"([{"namespace":"/quorvel/vmware/vsphere/host/cpu/[instance=aggr]/usage","unit":"%","data":2500}])");
  monitor_result_buffer r = run(monitor(kCpu));
  EXPECT_EQ(entries(r), "{1001,25} {0,1} {2,t}") << log.text();
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /v2/tasks", "PUT /v2/tasks/task-1?action=start", "GET /v2/tasks/task-1",
                                               "PUT /v2/tasks/task-1?action=stop", "DELETE /v2/tasks/task-1"}));
  json posted;
  for (const json& e : agent_.events())
    if (e["method"] == "POST") posted = json::parse(e["body"].get<std::string>());
  const json want = json::parse(R"({"version":2,"schedule":{"type":"simple","interval":"35s"},"max-failures":10,"plugins":[{
      "plugin_name":"vsphere","binary_name":"vozi-plugin-collector-vsphere.exe",
      "metrics":["/quorvel/vmware/vsphere/host/cpu/[instance=aggr]/usage"],
      "config":{"url":"https://esx1.example/sdk","insecure":true,"username":"esx-user","password":"s3cret-\u00e9"},
      "tags":{"taskid":"4242"},
      "publish":[{"plugin_name":"kxmon","binary_name":"vozi-plugin-publisher-kxmon.exe","config":{"grpc-target":"localhost:21410"}}]}]})");
  EXPECT_EQ(posted, want);
  EXPECT_NE(log.text().find("\"password\":\"******\""), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
}

TEST_F(VSphereProbeRun, FailuresBeforeAndAfterTheTask) {
  post_on_start(R"([{"namespace":"/h/net/[instance=vmnic0]/bytesRx","unit":"u","data":1}])");
  EXPECT_EQ(entries(run(monitor(""))), "{0,0} {1,101}");
  EXPECT_EQ(entries(run(monitor(kCpu, k_plain_credential))), "{0,0} {1,152}");
  EXPECT_EQ(entries(run(monitor(kCpu, 0))), "{0,0} {1,101}");
  EXPECT_EQ(entries(run(monitor(kCpu, 999))), "{0,0} {1,145}");
  xml_ptr no_max = monitor(kCpu);
  xml_set_value_at_path(no_max.get(), "nv/thold/avgmax", "");
  EXPECT_EQ(entries(run(std::move(no_max))), "{0,0} {1,101}");
  EXPECT_EQ(calls(), std::vector<std::string>{});

  // Only per-instance selectors.
  EXPECT_EQ(entries(run(monitor(kCpu))), "{0,0} {1,113}");
  EXPECT_EQ(calls().back(), "DELETE /v2/tasks/task-1");

  // 62 metrics.
  std::string many = "[";
  for (int i = 0; i < 62; ++i) many += std::string(i ? "," : "") + R"({"namespace":"/h/cpu/[instance=aggr]/usage","unit":"u","data":1})";
  post_on_start(many + "]");
  EXPECT_EQ(entries(run(monitor(kCpu))), "{0,0} {1,-2147467259}");

  // CreateTask refused: its code, no clean-up calls.
  const size_t before = calls().size();
  agent_.control(R"({"responses":[{"method":"POST","path":"/v2/tasks","status":422,"body":"bad task"}]})");
  EXPECT_EQ(entries(run(monitor(kCpu))), "{0,0} {1,422}");
  EXPECT_EQ(calls().size(), before + 1);
}

TEST_F(VSphereProbeRun, AResultLeftFromAnEarlierRunIsNotTaken) {
  // What a run that gave up would have left: a value over the thresholds under the monitor's tag.
  kx_vozi::VoziMetricList stale;
  stale.push_back(kx_vozi::VoziMetric{});
  stale.back().namespace_ = metric_path(std::string_view("/h/cpu/[instance=aggr]/usage"));
  stale.back().data = 9000;
  manager_->PostResults(std::to_string(k_monitor), std::move(stale));
  post_on_start(R"([{"namespace":"/h/cpu/[instance=aggr]/usage","unit":"%","data":2500}])");
  EXPECT_EQ(entries(run(monitor(kCpu))), "{1001,25} {0,1} {2,t}");
}

// The wait, read once by the process, is set before any test runs: 3 s instead of 30.
const bool k_short_result_wait = ::setenv("KX_VSPHERE_RESULT_WAIT_SECONDS", "3", 1) == 0;

TEST_F(VSphereProbeRun, NoResultTimesOutAndRemovesTheTask) {
  ASSERT_TRUE(k_short_result_wait);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(entries(run(monitor(kCpu))), "{0,0} {1,104}");
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::seconds(18));
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /v2/tasks", "PUT /v2/tasks/task-1?action=start", "GET /v2/tasks/task-1",
                                               "PUT /v2/tasks/task-1?action=stop", "DELETE /v2/tasks/task-1"}));
}
