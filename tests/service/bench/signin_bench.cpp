// Signing in beside 20 sessions, over 5,000 monitors (devices of 10) that test a listener of this
// process every 10 s. Arg 0: while 20 signed-in sessions poll the groups, detail, NOC and dashboard
// views, one more browser signs in through the form over and over. Arg 1: 20 browsers each sign in,
// read the four views and sign in again, all at once. A sign-in is the form's POST, then the first
// page its answer leads to (its redirects followed); the benchmark reports p50/p95/p99 of the whole
// and the p95 of its two steps (goal: the whole p95 <= 100 ms). KX_BENCH_SERVICE runs another
// build (service_run.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/bench_short.h"
#include "service_run.h"

namespace {

using clock_type = std::chrono::steady_clock;

const int sessions = kx_bench::sized(20, 2), sign_ins = kx_bench::sized(200, 5);

constexpr const char* views[] = {
    "area=ajax&action=json&preset=groups&k=groups",
    "area=ajax&action=json&preset=detail&q=1000&c=p(name)&c=p(state.text)",
    "area=ajax&action=json&preset=noc&q=",
    "area=ajax&action=dashboard",
};

using kx_bench::ms_since;
using kx_bench::percentile;

// The form's POST, then the first page (a browser follows its redirects); false when either failed.
bool sign_in_once(uint16_t port, const std::string& name, kx_bench::session& s, double& form_ms, double& page_ms) {
  const auto t0 = clock_type::now();
  s = kx_bench::sign_in(port, name, "pw");
  form_ms = ms_since(t0);
  const auto t1 = clock_type::now();
  std::string page = s.sid.empty() ? "" : s.get(port, "area=self&action=firstpage");
  for (int hops = 0; hops < 3 && page.rfind("HTTP/1.1 303", 0) == 0; ++hops) {
    const size_t at = page.find("\r\nLocation: ");
    const size_t end = at == std::string::npos ? at : page.find("\r\n", at + 12);
    if (end == std::string::npos) break;
    std::string where = page.substr(at + 12, end - at - 12);
    if (const size_t host = where.find("://"); host != std::string::npos) where = where.substr(where.find('/', host + 3));
    page = kx_bench::http_exchange(port, "GET " + where + " HTTP/1.0\r\nHost: 127.0.0.1\r\nCookie: " + s.cookies + "\r\n\r\n");
  }
  page_ms = ms_since(t1);
  if (!s.sid.empty() && kx_bench::answered_ok(page)) return true;
  std::fprintf(stderr, "sign-in %s: %.300s\n", s.sid.empty() ? "without a session" : "first page", page.c_str());
  return false;
}

void BM_SignInBeside20Sessions(benchmark::State& state) {
  const bool all_sign_in = state.range(0) != 0;
  const int devices = static_cast<int>(state.range(1));
  kx_bench::accept_loop target;
  kx_bench::service_installation setup(sessions + 1, devices, 10, target.port(), 10);
  const pid_t pid = setup.start();
  for (int waited = 0; waited < 180000 && kx_bench::http_exchange(setup.port, "GET / HTTP/1.0\r\n\r\n", 2000).empty();
       waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<kx_bench::session> signed_in;
  for (int i = 0; i < sessions; ++i) signed_in.push_back(kx_bench::sign_in(setup.port, "Ada" + std::to_string(i), "pw"));
  for (const auto& s : signed_in)
    if (s.sid.empty()) {
      state.SkipWithError(("sign-in failed\n" + kx_test::read_all(setup.out)).c_str());
      kx_bench::service_installation::stop(pid);
      return;
    }
  std::mutex m;
  std::vector<double> whole, form, first_page;
  std::atomic<int> failures{0};
  const auto note = [&](double form_ms, double page_ms) {
    std::lock_guard<std::mutex> g(m);
    form.push_back(form_ms);
    first_page.push_back(page_ms);
    whole.push_back(form_ms + page_ms);
  };
  for (auto _ : state) {
    std::atomic<bool> polling{true};
    std::vector<std::thread> pollers;
    const int rounds = std::max(1, sign_ins / sessions);
    for (int i = 0; i < sessions; ++i)
      pollers.emplace_back([&, i] {
        if (all_sign_in) {
          for (int n = 0; n < rounds; ++n) {
            kx_bench::session s;
            double form_ms = 0, page_ms = 0;
            if (!sign_in_once(setup.port, "Ada" + std::to_string(i), s, form_ms, page_ms)) {
              ++failures;
              continue;
            }
            note(form_ms, page_ms);
            for (const char* v : views)
              if (!kx_bench::answered_ok(s.get(setup.port, v))) ++failures;
          }
          return;
        }
        for (int r = i; polling.load(); ++r)
          if (!kx_bench::answered_ok(signed_in[size_t(i)].get(setup.port, views[r % std::size(views)]))) ++failures;
      });
    if (!all_sign_in) {
      // The sessions' first round of views worked out before the sign-ins are timed.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const std::string signer = "Ada" + std::to_string(sessions);
      for (int n = 0; n < sign_ins; ++n) {
        kx_bench::session s;
        double form_ms = 0, page_ms = 0;
        if (sign_in_once(setup.port, signer, s, form_ms, page_ms))
          note(form_ms, page_ms);
        else
          ++failures;
        // Signing out is not what is measured: the sessions end by their time-out.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    polling.store(false);
    for (auto& t : pollers) t.join();
  }
  kx_bench::service_installation::stop(pid);
  if (failures.load() != 0) state.SkipWithError(("failed requests: " + std::to_string(failures.load())).c_str());
  state.counters["signin_p50_ms"] = percentile(whole, 0.50);
  state.counters["signin_p95_ms"] = percentile(whole, 0.95);
  state.counters["signin_p99_ms"] = percentile(whole, 0.99);
  state.counters["form_p95_ms"] = percentile(form, 0.95);
  state.counters["firstpage_p95_ms"] = percentile(first_page, 0.95);
  state.counters["sign_ins"] = double(whole.size());
  double load[1] = {0};
  state.counters["load_avg"] = ::getloadavg(load, 1) == 1 ? load[0] : 0;
  state.counters["monitors"] = devices * 10;
}
BENCHMARK(BM_SignInBeside20Sessions)
    ->Args({0, kx_bench::sized(500, 5)})
    ->Args({1, kx_bench::sized(500, 5)})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
