// The scan message feed under load: 40 sessions long-poll devices/msgs (each asking again at once
// with the position it got) while a poster adds 1,000 job records a second for 10 s. Each record
// carries its post time; a reply's delay per record is the time from the post to the reply. The
// counters are the delay's p50 and p95 (ms) and the replies per second. Not a ctest test.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/job_queue.h"
#include "config/hierarchy_link.h"
#include "config/record_file.h"
#include "config/store_init.h"
#include "config/store_load.h"
#include "discovery/pages/scan_feed.h"
#include "harness/temp_folder.h"
#include "web/web_test_support.h"

namespace {

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BM_FeedUnderLoad(benchmark::State& state) {
  kx_test::temp_folder dir;
  std::filesystem::create_directories(dir.path + "/config");
  config_set_store_root(dir.path);
  config_store_reset_for_tests();
  uint32_t build = 0;
  config_store_init(nullptr, build);
  config_link_hierarchy();
  constexpr int sessions = 40;
  constexpr int rate = 1000;
  const int seconds = kx_bench::sized(10, 1);
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<long> replies{0};
    std::mutex lock;
    std::vector<double> delays_ms;
    std::vector<std::thread> clients;
    const uint32_t start = job_queue_global().end_sequence();
    for (int i = 0; i < sessions; ++i)
      clients.emplace_back([&] {
        uint32_t pos = start;
        std::vector<double> mine;
        while (!stop.load()) {
          webtest::socket_pair sp;
          xml_ptr request(xml_parse("<r><verb>get</verb><sid>1</sid></r>"));
          cgi_devices_msgs(*sp.c, request.get(), false, {{"msgpos", std::to_string(pos)}}, {}, nullptr, nullptr);
          // The handler has written the whole reply when it returns: take what is there.
          std::string reply;
          char buf[65536];
          for (ssize_t n; (n = ::recv(sp.peer, buf, sizeof buf, MSG_DONTWAIT)) > 0;) reply.append(buf, size_t(n));
          const int64_t at = now_us();
          replies.fetch_add(1);
          for (size_t p = reply.find("state:'"); p != std::string::npos; p = reply.find("state:'", p + 7))
            mine.push_back((at - std::stoll(reply.substr(p + 7))) / 1000.0);
          const size_t m = reply.find("pos:");
          if (m != std::string::npos) pos = static_cast<uint32_t>(std::stoul(reply.substr(m + 4)));
        }
        std::lock_guard<std::mutex> g(lock);
        delays_ms.insert(delays_ms.end(), mine.begin(), mine.end());
      });
    const int64_t began = now_us();
    for (int n = 0; n < rate * seconds; ++n) {
      const int64_t due = began + int64_t(n) * 1000000 / rate;
      while (now_us() < due) std::this_thread::sleep_for(std::chrono::microseconds(200));
      job_queue_post_named(4, std::to_string(now_us()).c_str(), 0);
      if (n % 1000 == 0) job_queue_trim();
    }
    const double elapsed = (now_us() - began) / 1e6;
    // The last waiters end with the next post or their time-out.
    stop.store(true);
    job_queue_post_named(4, std::to_string(now_us()).c_str(), 0);
    for (auto& t : clients) t.join();
    std::sort(delays_ms.begin(), delays_ms.end());
    auto at = [&](double q) { return delays_ms.empty() ? 0.0 : delays_ms[size_t(q * (delays_ms.size() - 1))]; };
    state.counters["delay_p50_ms"] = at(0.50);
    state.counters["delay_p95_ms"] = at(0.95);
    state.counters["replies_per_s"] = replies.load() / elapsed;
    state.counters["records_seen"] = double(delays_ms.size());
  }
  config_store_reset_for_tests();
  config_set_store_root(".");
}

}  // namespace

BENCHMARK(BM_FeedUnderLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
