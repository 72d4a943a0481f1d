// A status-page rendering: one part iterating 5,000 monitor records with ten ".sel." properties
// each. Reports the time per rendering and the bytes allocated per rendering (the baseline for the
// status pages).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/config_obj.h"
#include "config/tpl_list_store.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_list_provider.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"

namespace {
std::atomic<uint64_t> g_allocated{0};
}

void* operator new(size_t n) {
  g_allocated.fetch_add(n, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The nothrow form too (temporary buffers of the sorts use it), so every release below matches.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  g_allocated.fetch_add(n, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
// The replacement pair allocates with malloc, so free is the matching release here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

static void BM_RenderStatusRows(benchmark::State& state) {
  const std::string dir = (std::filesystem::temp_directory_path() / "kx_tpl_bench").string();
  std::filesystem::create_directories(dir);
  std::string row = "row=<tr>";
  for (int k = 0; k < 10; ++k) row += "<td><%.sel.nv/p" + std::to_string(k) + "%></td>";
  row += "</tr>\r\n";
  std::ofstream(dir + "/bench.t", std::ios::binary) << row << "page=<table><%.sel.foreach_items(\"bench.row\")%></table>\r\n";
  tpl_registry_reset();
  tpl_load_files((dir + "\\*.t").c_str());

  std::vector<config_ref> records;
  for (int i = 0; i < 5000; ++i) {
    config_ref r(new config_obj(i + 1, 1));
    xml_obj* t = xml_new();
    for (int k = 0; k < 10; ++k)
      xml_set_value_at_path(t, ("nv/p" + std::to_string(k)).c_str(), ("value " + std::to_string(i * 10 + k)).c_str());
    r->attach_tree(t, true);
    records.push_back(std::move(r));
  }
  uint64_t bytes = 0, out_bytes = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocated.load();
    tpl_list_store store;
    for (auto& r : records) store.current_list()->add(r.get());
    tpl_context ctx;
    ctx.add_provider(tpl_list_provider, &store);
    ctx.add_provider(tpl_template_provider, nullptr);
    MemQ out;
    char expr[] = "bench.page";
    ctx.eval(expr, out, 0);
    out_bytes = out.count();
    bytes += g_allocated.load() - before;
  }
  state.counters["bytes_allocated_per_rendering"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  state.counters["output_bytes"] = static_cast<double>(out_bytes);
  tpl_registry_reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RenderStatusRows)->Unit(benchmark::kMillisecond);
