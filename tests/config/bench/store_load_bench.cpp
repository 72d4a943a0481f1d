// Start-up load of a generated store: 10,000 monitors in 500 devices and 50 groups. Reports the
// load time and the resident memory the loaded monitors take, per monitor.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/xml.h"
#include "config/collection.h"
#include "config/record_file.h"
#include "config/store_load.h"

namespace {

const int groups = kx_bench::sized(50, 5), devices = kx_bench::sized(500, 10), monitors = kx_bench::sized(10000, 100);

// Resident bytes of this process.
long resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Forty monitor kinds in turn; the trap monitor (34) needs a filter of its own and is left out.
uint32_t monitor_type(int m) { return m % 40 == 34 ? 3 : static_cast<uint32_t>(m % 40); }

void write_record(int64_t id, uint32_t type, int64_t parent, const std::string& name, int children_from = 0,
                  int children = 0) {
  xml_ptr t(xml_new());
  xml_add_value(t.get(), "id", std::to_string(id).c_str());
  xml_add_value(t.get(), "typeid", std::to_string(type).c_str());
  xml_add_value(t.get(), "parentid", std::to_string(parent).c_str());
  xml_set_value_at_path(t.get(), "nv/ui/name", name.c_str());
  if (type < 1000000) {
    xml_set_value_at_path(t.get(), "nv/addr", ("10.0." + std::to_string(id % 250) + ".1").c_str());
    xml_add_value(t.get(), "enabled", "true");
    for (const char* path : {"testing/up", "testing/warn", "testing/down", "testing/lost"})
      xml_set_value_at_path(t.get(), path, "300");
    for (const char* name : {"notifyfailures", "maxalerts", "maxtest"}) xml_add_value(t.get(), name, "1");
    xml_set_value_at_path(t.get(), "nv/timeout", "10");
  }
  xml_obj* col = xml_add_new_child(t.get(), "col");
  for (int i = 0; i < children; ++i)
    xml_add_value(col, ("u" + std::to_string(i)).c_str(), std::to_string(children_from + i).c_str());
  config_write_object_file(std::move(t), id);
}

struct generated_store {
  std::string root;
  generated_store() {
    std::string t = (std::filesystem::temp_directory_path() / "kxbench.XXXXXX").string();
    root = ::mkdtemp(t.data()) ? t : std::string();
    std::filesystem::create_directories(root + "/config");
    config_set_store_root(root);
    const int64_t group0 = 100, device0 = 1000, monitor0 = 100000;
    write_record(1, 3899998, 0, "Global Group", group0, groups);
    for (int g = 0; g < groups; ++g)
      write_record(group0 + g, 3899997, 1, "group " + std::to_string(g), device0 + g * (devices / groups),
                   devices / groups);
    for (int d = 0; d < devices; ++d)
      write_record(device0 + d, 3899973, group0 + d / (devices / groups), "device " + std::to_string(d),
                   monitor0 + d * (monitors / devices), monitors / devices);
    for (int m = 0; m < monitors; ++m)
      write_record(monitor0 + m, monitor_type(m), device0 + m / (monitors / devices),
                   "monitor " + std::to_string(m));
  }
  // The registries are function-local statics created after this one, so they are gone by the time
  // this destructor runs: the benchmark empties them itself before returning.
  ~generated_store() {
    config_set_store_root(".");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

void BM_LoadMonitorsAndContainers(benchmark::State& state) {
  static generated_store store;
  long grown = 0;  // the first load's growth: later loads reuse the memory the earlier one freed
  for (auto _ : state) {
    state.PauseTiming();
    config_store_reset_for_tests();
    const long before = resident_bytes();
    state.ResumeTiming();
    config_load_monitors(nullptr);
    config_load_groups(nullptr);
    state.PauseTiming();
    grown = std::max(grown, resident_bytes() - before);
    if (cfg_monitors().count() != size_t(monitors)) {
      state.SkipWithError(("monitors loaded: " + std::to_string(cfg_monitors().count())).c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["bytes_per_monitor"] = static_cast<double>(grown) / monitors;
  state.counters["monitors"] = monitors;
  config_store_reset_for_tests();
}
BENCHMARK(BM_LoadMonitorsAndContainers)->Unit(benchmark::kMillisecond)->Iterations(kx_bench::iterations(5));

}  // namespace
