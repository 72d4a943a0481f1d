// The read pass's fold set alone, on the month report's shape: one share's objects, each with the
// table's month window (availability and response time) and a chart's buckets of 12,231 s
// (availability), tested every 300 s over March, the objects' tests interleaved as in the store's
// files. Items are tests: the month report folds 8.9 M of them.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/stats_window.h"
#include "harness/bench_short.h"
#include "reporting/data/report_fold.h"

namespace {

struct sink final : kx8_stat_parser_recv {
  double sum = 0;
  void receive(void*, int, int, const stats_aggregate& a) override { sum += a.value; }
};

void BM_FoldMonthShape(benchmark::State& state) {
  const auto objects = static_cast<uint32_t>(state.range(0));
  const uint32_t tests = kx_bench::sized<uint32_t>(8928, 200);
  const uint32_t start = 1709251200, step = 300, month = 31 * 86400;
  for (auto _ : state) {
    state.PauseTiming();
    report_fold_set folds;
    std::vector<sink> receivers(objects * 2);
    for (uint32_t k = 0; k < objects; ++k) {
      std::vector<report_fold_set::window_setup> windows(2);
      for (uint32_t w = 0; w < 2; ++w) {
        windows[w].base = start;
        windows[w].length = w == 0 ? month : 12231;
        windows[w].accept_from = start;
        windows[w].accept_to = start + month;
        windows[w].metrics = {stats_metric_availability, stats_metric_response};
        windows[w].feeds_response = w == 0;
        windows[w].receiver = &receivers[k * 2 + w];
      }
      folds.add_object(windows);
    }
    state.ResumeTiming();
    for (uint32_t i = 0; i < tests; ++i)
      for (uint32_t k = 0; k < objects; ++k) {
        const uint32_t t = start + i * step + (k * 7) % step;
        // The store's durations, failures and missing response times (grid_reference.py's test
        // i + shift), each object with its own shift: a share's monitors come in no order of
        // their shifts, so the fold's branches meet them as unpredictably as in a render.
        const uint32_t n = i + (k * 0x9E3779B1u >> 16);
        const uint32_t duration = n % 5 == 3 ? step - 10 : n % 11 == 0 ? step : step - 3;
        const bool passed = !(n % 7 == 2 || n % 13 == 5);
        const uint32_t response = n % 9 == 4 ? 0xFFFFFFFF : 10 + (n * 37) % 200;
        folds.test(k, t, uint64_t{t} + duration, passed, response);
      }
    folds.finish(start + month);
    benchmark::DoNotOptimize(receivers.data());
  }
  state.SetItemsProcessed(state.iterations() * tests * objects);  // tests
}
BENCHMARK(BM_FoldMonthShape)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
