// The live status views' data request (ajax/json) over 5,000 monitors in 500 devices, as the
// status page asks for it: the groups view (every container) and the detail view of one device
// and of one group (its devices), the reply made without the sending; the kept replies beside the
// same worked out at every request and after a state change before every request. The CPU time per request
// is the figure (the server's whole path beside nginx is scripts/bench_web.sh). With
// KX_STATUS_JSON_REPLY naming a file, the replies (time zeroed) are written there, so two builds'
// files compare byte for byte.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/collection.h"
#include "config/monitor_obj.h"
#include "web/bench/bench_store.h"
#include "web/pages/status/status_data.h"
#include "web/pages/status/status_rows_memo.h"

namespace {

const cgi_fields groups_view = {{"preset", "groups"}, {"k", "groups"}};
const cgi_fields device_detail = {{"preset", "detail"}, {"q", "1000"}, {"c", "p(\"name\")"}, {"c", "p(\"state.text\")"}};
const cgi_fields group_detail = {{"preset", "detail"}, {"q", "10"}, {"c", "p(\"name\")"}, {"c", "p(\"state.text\")"}};
const cgi_fields every_monitor = {{"k", "monitors"}, {"c", "p(\"name\")"}, {"c", "p(\"state.text\")"}};

uint32_t fixed_clock() { return 1700000000; }

struct store {
  store() {
    kx6_monitor_obj::set_clock(fixed_clock);
    kx_bench::build_device_store(kx6_monitor_obj::now());
  }
  ~store() {
    kx_bench::clear_store();
    kx6_monitor_obj::set_clock(nullptr);
  }
};

std::string zero_time(std::string s) {
  const std::string key = "\"UTC\":";
  const size_t at = s.find(key);
  if (at == std::string::npos) return s;
  const size_t from = at + key.size();
  return s.replace(from, s.find_first_not_of("0123456789", from) - from, "0");
}

void run_view(benchmark::State& state, const cgi_fields& query) {
  const store data;
  const kx_bench::admin_session login;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    if (!ajax_json_text(query, {}, login.vs(), login.user(), text)) state.SkipWithError("refused");
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["reply_bytes"] = double(bytes);
  if (const char* path = std::getenv("KX_STATUS_JSON_REPLY")) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    std::string text;
    ajax_json_text(query, {}, login.vs(), login.user(), text);
    out << zero_time(text) << "\n";
  }
}

void BM_GroupsView(benchmark::State& state) { run_view(state, groups_view); }
// The reference: the rows worked out at every request, as before they were kept.
void BM_GroupsViewWithNothingKept(benchmark::State& state) {
  status_rows_memo_enable(false);
  run_view(state, groups_view);
  status_rows_memo_enable(true);
}
// A monitor changes state before every request, so nothing kept can be answered.
void run_after_state_changes(benchmark::State& state, const cgi_fields& query) {
  const store data;
  const kx_bench::admin_session login;
  auto* m = cfg_monitors().count() ? dynamic_cast<kx6_monitor_obj*>(cfg_monitors().entries().front().record) : nullptr;
  if (!m) state.SkipWithError("no monitor");
  bool down = false;
  for (auto _ : state) {
    if (m) m->change_state((down = !down) ? MONITOR_DOWN : MONITOR_UP);
    std::string text;
    if (!ajax_json_text(query, {}, login.vs(), login.user(), text)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(text.data());
  }
}
void BM_GroupsViewAfterEveryStateChange(benchmark::State& state) { run_after_state_changes(state, groups_view); }
void BM_DetailViewOfADevice(benchmark::State& state) { run_view(state, device_detail); }
// The reference: the reply worked out at every request.
void BM_DetailViewOfADeviceWithNothingKept(benchmark::State& state) {
  status_rows_memo_enable(false);
  run_view(state, device_detail);
  status_rows_memo_enable(true);
}
void BM_DetailViewOfADeviceAfterEveryStateChange(benchmark::State& state) {
  run_after_state_changes(state, device_detail);
}
void BM_DetailViewOfAGroup(benchmark::State& state) { run_view(state, group_detail); }
void BM_EveryMonitor(benchmark::State& state) { run_view(state, every_monitor); }
BENCHMARK(BM_GroupsView)->Unit(benchmark::kMicrosecond)->Iterations(kx_bench::iterations(2000));
BENCHMARK(BM_GroupsViewWithNothingKept)->Unit(benchmark::kMicrosecond)->Iterations(kx_bench::iterations(2000));
BENCHMARK(BM_GroupsViewAfterEveryStateChange)->Unit(benchmark::kMicrosecond)->Iterations(kx_bench::iterations(2000));
BENCHMARK(BM_DetailViewOfADevice)->Unit(benchmark::kMicrosecond)->Iterations(kx_bench::iterations(20000));
BENCHMARK(BM_DetailViewOfADeviceWithNothingKept)->Unit(benchmark::kMicrosecond)->Iterations(kx_bench::iterations(20000));
BENCHMARK(BM_DetailViewOfADeviceAfterEveryStateChange)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kx_bench::iterations(20000));
BENCHMARK(BM_DetailViewOfAGroup)->Unit(benchmark::kMicrosecond)->Iterations(kx_bench::iterations(20000));
BENCHMARK(BM_EveryMonitor)->Unit(benchmark::kMicrosecond)->Iterations(kx_bench::iterations(200));

}  // namespace
