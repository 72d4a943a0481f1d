// A session's first home dashboard request through a running service, beside its later ones:
// 5,000 monitors in 500 devices, 1 or 20 threads (the argument) that each sign a fresh session in through the form
// several times over, open the dashboard's page (the first page once the start wizard is done;
// following its redirects) and then fetch the dashboard's program six times, each request on its own connection. The sessions
// of the 20 threads overlap, so first requests meet other sessions' later ones. Reported: p50 /
// p95 / p99 of the sign-in, of the first page, of each session's first dashboard request and of
// its later ones (goal: first p95 <= 50 ms and no more than the later ones'), and the machine's
// load average at the start (the goal holds up to twice the cores).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/bench_short.h"
#include "service_run.h"

namespace {

using clock_type = std::chrono::steady_clock;

using kx_bench::ms_since;
using kx_bench::percentile;

// The Location of a redirect answer as a request path ("" when the answer is no redirect).
std::string redirect_target(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 30", 0) != 0 && answer.rfind("HTTP/1.0 30", 0) != 0) return "";
  const size_t head_end = answer.find("\r\n\r\n");
  const size_t at = answer.find("\r\nLocation: ");
  if (at == std::string::npos || at > head_end) return "";
  std::string loc = answer.substr(at + 12, answer.find("\r\n", at + 12) - at - 12);
  if (const size_t scheme = loc.find("://"); scheme != std::string::npos) {
    const size_t path = loc.find('/', scheme + 3);
    loc = path == std::string::npos ? "/" : loc.substr(path);
  }
  return loc;
}

// GET of `path` with the session's cookies, following up to four redirects; the last answer.
std::string get_following(uint16_t port, const kx_bench::session& s, std::string path) {
  std::string answer;
  for (int hop = 0; hop < 5; ++hop) {
    answer = kx_bench::http_exchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nCookie: " + s.cookies +
                                               "\r\n\r\n");
    const std::string next = redirect_target(answer);
    if (next.empty()) break;
    path = next;
  }
  return answer;
}

double load_average() {
  double l[1] = {0};
  return ::getloadavg(l, 1) == 1 ? l[0] : 0;
}

void BM_HomeDashboardFirstRequestThroughTheService(benchmark::State& state) {
  const int threads = kx_bench::sized(int(state.range(0)), 2), rounds = kx_bench::sized(5, 1), later = 5;
  static kx_bench::service_installation setup(kx_bench::sized(20, 2), kx_bench::sized(500, 5), 10);
  const pid_t pid = setup.start();
  for (int waited = 0; waited < 180000 && kx_bench::http_exchange(setup.port, "GET / HTTP/1.0\r\n\r\n", 2000).empty();
       waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // One session signed in and its dashboard fetched before the measurement: the service's own
  // first render (its caches, the templates) is not a session's first request.
  const kx_bench::session warm = kx_bench::sign_in(setup.port, "Ada0", "pw");
  if (warm.sid.empty() || !kx_bench::answered_ok(warm.get(setup.port, "area=ajax&action=dashboard"))) {
    state.SkipWithError(("sign-in failed\n" + kx_test::read_all(setup.out)).c_str());
    kx_bench::service_installation::stop(pid);
    return;
  }
  std::vector<double> sign_ins, pages, firsts, laters;
  std::atomic<int> failures{0};
  const double load = load_average();
  for (auto _ : state) {
    std::mutex m;
    std::vector<std::thread> clients;
    for (int i = 0; i < threads; ++i)
      clients.emplace_back([&, i] {
        for (int r = 0; r < rounds; ++r) {
          auto t0 = clock_type::now();
          const kx_bench::session s = kx_bench::sign_in(setup.port, "Ada" + std::to_string(i), "pw");
          const double sign_in_ms = ms_since(t0);
          if (s.sid.empty()) {
            ++failures;
            continue;
          }
          t0 = clock_type::now();
          const std::string page = get_following(setup.port, s, "/cfg/cgi?sid=" + s.sid + "&area=dashboard&action=view");
          const double page_ms = ms_since(t0);
          if (!kx_bench::answered_ok(page)) ++failures;
          double times[1 + later];
          for (double& t : times) {
            t0 = clock_type::now();
            if (!kx_bench::answered_ok(s.get(setup.port, "area=ajax&action=dashboard"))) ++failures;
            t = ms_since(t0);
          }
          std::lock_guard<std::mutex> g(m);
          sign_ins.push_back(sign_in_ms);
          pages.push_back(page_ms);
          firsts.push_back(times[0]);
          laters.insert(laters.end(), times + 1, times + 1 + later);
        }
      });
    for (auto& t : clients) t.join();
  }
  kx_bench::service_installation::stop(pid);
  if (failures.load() != 0) state.SkipWithError(("failed requests: " + std::to_string(failures.load())).c_str());
  const std::pair<const char*, const std::vector<double>*> sets[] = {
      {"signin", &sign_ins}, {"page", &pages}, {"first", &firsts}, {"later", &laters}};
  for (const auto& [name, v] : sets) {
    const std::string n = name;
    state.counters[n + "_p50_ms"] = percentile(*v, 0.50);
    state.counters[n + "_p95_ms"] = percentile(*v, 0.95);
    state.counters[n + "_p99_ms"] = percentile(*v, 0.99);
  }
  state.counters["load"] = load;
}
BENCHMARK(BM_HomeDashboardFirstRequestThroughTheService)->Arg(1)->Arg(20)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
