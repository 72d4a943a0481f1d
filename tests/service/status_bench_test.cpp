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

#include "base/xml.h"
#include "config/record_file.h"
#include "web_run_support.h"

using kxtest::free_port;
using kxtest::installation;
using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

constexpr int devices = 500, per_device = 10, rounds = 25;

void write_record(const std::string& text) {
  xml_ptr tree(xml_parse(text.c_str()));
  ASSERT_TRUE(tree) << text;
  const int64_t id = std::stoll(xml_get_text(tree.get(), "id", "0"));
  ASSERT_TRUE(config_write_object_file(std::move(tree), id));
}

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
  installation inst;
  const uint16_t port = free_port();
  kxtest::install_web_files(inst);
  write_file(inst.dir + "/config.xml",
             "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange><server><bind>127.0.0.1</bind>"
             "<port>" + std::to_string(port) + "</port><secure>false</secure></server></config>");
  // One account per session: a second login of an account ends its first session.
  for (int i = 0; i < sessions; ++i)
    write_file(inst.dir + "/config/users/" + std::to_string(6001 + i) + ".x",
               "<user><id>" + std::to_string(6001 + i) + "</id><typeid>3899996</typeid><password>pw</password><nv><ui>"
               "<name>Ada" + std::to_string(i) + "</name></ui></nv></user>");
  // Monitors of a closed port, tested once an hour: the store is what is measured, not the probes.
  const uint16_t closed = free_port();
  config_set_store_root(inst.dir);
  std::string root_col;
  for (int d = 0; d < devices; ++d) root_col += "<u" + std::to_string(d) + ">" + std::to_string(1000 + d) + "</u" + std::to_string(d) + ">";
  write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv><col>" + root_col +
               "</col></group>");
  for (int d = 0; d < devices; ++d) {
    const int64_t dev = 1000 + d;
    std::string col;
    for (int m = 0; m < per_device; ++m) {
      const int64_t id = 100000 + d * per_device + m;
      col += "<u" + std::to_string(m) + ">" + std::to_string(id) + "</u" + std::to_string(m) + ">";
      write_record("<monitor><id>" + std::to_string(id) + "</id><typeid>31</typeid><enabled>true</enabled><testing>"
                   "<up>3600</up><warn>3600</warn><down>3600</down><lost>3600</lost></testing><notifyfailures>" +
                   std::to_string(1 + m % 3 * 50) + "</notifyfailures><maxalerts>" + std::to_string(m % 2) +
                   "</maxalerts><maxtest>5</maxtest><nv><ui><name>mon " + std::to_string(id) +
                   "</name></ui><addr>127.0.0.1</addr><port>" + std::to_string(closed) + "</port></nv><parentid>" +
                   std::to_string(dev) + "</parentid></monitor>");
    }
    write_record("<device><id>" + std::to_string(dev) + "</id><typeid>3899973</typeid><nv><ui><name>device " +
                 std::to_string(dev) + "</name></ui><addr>127.0.0.1</addr></nv><parentid>1</parentid><col>" + col +
                 "</col></device>");
  }
  config_set_store_root(".");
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
