// The duration of a whole tactic job pool (every planned item, default limits) against the test
// LAN's h1 and against an address of the LAN where nothing answers. One run each: the time is the
// device's, not the code's.
#include <benchmark/benchmark.h>

#include "discovery/tactics/access_checks.h"
#include "discovery/tactics/tactic_pool.h"
#include "discovery/tactics/work_plan.h"
#include "harness/lan_fixture.h"
#include "harness/program_installation.h"
#include "monitors/probe_table.h"

// The drive space tactic's SMB share listing goes through libsmbclient, which loses a copy of its
// log file name per client context inside libtalloc.
extern "C" const char* __lsan_default_suppressions() { return "leak:debug_set_logfile\nleak:libtalloc.so\n"; }

namespace {

void whole_pool(benchmark::State& state, const char* target) {
  install_probe_table();
  kx_test::lan_fixture& lan = kx_test::shared_lan();
  if (!lan.available()) {
    state.SkipWithError(lan.why().c_str());
    return;
  }
  for (auto _ : state) {
    lan.run_in_lan([&] {
      tactic_pool* pool = tactic_pool::make();
      pool->add_ref();
      pool->add_target(target);
      pool->add_community("wrong", 0);
      pool->add_community("public", 0);
      pool->prestep = [](tactic_pool& p, xml_obj* tree) { return tactics_check_windows_access(&p, tree); };
      pool->planner = tactic_plan_items;
      if (pool->plan()) {
        pool->add_ref();
        pool->run(nullptr);
      }
      kx_test::wait_for([&] { return pool->pending() == 0 && pool->references() == 1; }, 600000);
      pool->release();
    });
  }
}

void BM_PoolAgainstH1(benchmark::State& state) { whole_pool(state, kx_test::lan_fixture::h1); }
void BM_PoolAgainstSilentAddress(benchmark::State& state) { whole_pool(state, "10.80.0.99"); }

}  // namespace

BENCHMARK(BM_PoolAgainstH1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolAgainstSilentAddress)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
