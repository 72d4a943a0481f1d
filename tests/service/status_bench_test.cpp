// A measurement, not a check of behaviour: ajax/json of the groups and detail views over 5,000
// monitors in 500 devices, 20 signed-in sessions polling at once over loopback. Prints p50, p95
// and replies per second for each view against the goal p95 <= 150 ms. Runs only when
// KX_STATUS_BENCH is set (it needs a minute and a quiet machine).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/bench/service_run.h"
#include "web_run_support.h"

using kxtest::installation;
using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

constexpr int devices = 500, per_device = 10, rounds = 25;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

TEST(StatusBench, JsonRepliesOf5000MonitorsTo20Sessions) {
  if (!std::getenv("KX_STATUS_BENCH")) GTEST_SKIP() << "set KX_STATUS_BENCH to measure";
  // KX_STATUS_BENCH_SESSIONS changes the number of sessions polling at once (20).
  const char* n = std::getenv("KX_STATUS_BENCH_SESSIONS");
  const int sessions = std::clamp(n ? std::atoi(n) : 20, 1, 100);
  // One account per session (a second login of an account ends its first session); monitors of a
  // closed port, tested once an hour: the store is what is measured, not the probes.
  kx_bench::service_installation setup(sessions, devices, per_device);
  installation& inst = setup.inst;
  const uint16_t port = setup.port;
  const std::string out = inst.tmp.path + "/out.txt";
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(wait_for([&] { return sh("curl -s -o /dev/null -w '%{http_code}' --max-time 2 " + base + "/") == "200"; },
                       120000))
      << read_all(out);
  std::vector<std::string> sids;
  for (int i = 0; i < sessions; ++i) {
    const std::string jar = inst.tmp.path + "/jar" + std::to_string(i);
    const std::string page =
        sh("curl -s --max-time 20 -c " + jar + " -b " + jar + " --data 'user=Ada" + std::to_string(i) + "&pass=pw' " + base + "/login_form.htm");
    const size_t end = page.find("&amp;area=self&amp;action=firstpage");
    const size_t at = end == std::string::npos ? end : page.rfind("sid=", end);
    ASSERT_NE(at, std::string::npos) << page;
    sids.push_back(page.substr(at + 4, end - at - 4));
  }
  // Each session is one curl run over its list of requests (one connection kept alive), so the
  // times are those of the replies, read from curl's own timing.
  const std::string views[2] = {"&preset=groups&k=groups", "&preset=detail&q=1000&c=p(name)&c=p(state.text)"};
  std::vector<double> lat[2];
  std::mutex m;
  std::atomic<int> failures{0};
  std::vector<std::string> configs;
  for (int i = 0; i < sessions; ++i) {
    std::string cfg;
    for (int r = 0; r < rounds * 2; ++r)
      cfg += "url = \"" + base + "/cfg/cgi?sid=" + sids[size_t(i)] + "&area=ajax&action=json" + views[(r + i) % 2] +
             "\"\noutput = \"/dev/null\"\n";
    configs.push_back(inst.tmp.path + "/urls" + std::to_string(i));
    write_file(configs.back(), cfg);
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; ++i)
    threads.emplace_back([&, i] {
      std::istringstream in(sh("curl -s --max-time 300 -b " + inst.tmp.path + "/jar" + std::to_string(i) +
                               " -w '%{http_code} %{time_total}\\n' -K " + configs[size_t(i)]));
      int r = 0;
      for (std::string code, t; in >> code >> t; ++r) {
        if (code != "200") ++failures;
        std::lock_guard<std::mutex> g(m);
        lat[(r + i) % 2].push_back(std::stod(t) * 1000);
      }
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::kill(pid, SIGTERM);
  installation::wait_exit(pid, 30000);
  EXPECT_EQ(failures.load(), 0);
  const char* names[2] = {"groups", "detail"};
  for (int v = 0; v < 2; ++v) {
    std::printf("ajax/json %s: %zu replies, p50 %.1f ms, p95 %.1f ms (goal p95 <= 150 ms)\n", names[v], lat[v].size(),
                percentile(lat[v], 0.5), percentile(lat[v], 0.95));
    RecordProperty(std::string(names[v]) + "_p95_ms", static_cast<int>(percentile(lat[v], 0.95)));
  }
  std::printf("%d sessions, %.0f replies per second overall\n", sessions,
              static_cast<double>(lat[0].size() + lat[1].size()) / seconds);
}
