// The scan list's import of a discovery run, a second time: a topology of 5,000 nodes in 200
// subnets imported over the 5,000 entries its first import made (every node finds its entry, every
// subnet its record). The counter is the import's time in milliseconds. A named "serverscan" of the
// benchmark's own stands for a running server scan, so the import starts none. Not a ctest test.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "config/config_lock.h"
#include "config/hierarchy_link.h"
#include "config/networkscan_obj.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/store_init.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "discovery/manager/engine_client.h"
#include "discovery/pages/scan_list.h"
#include "harness/temp_folder.h"
#include "platform/event.h"
#include "platform/layer_root.h"

namespace {

std::string big_topology(int subnets, int per_subnet) {
  std::string text = "<topology><nodes>";
  for (int s = 0; s < subnets; ++s) {
    const std::string net = "10." + std::to_string(s / 200) + "." + std::to_string(s % 200) + ".";
    text += "<subnet id='" + std::to_string(100000 + s) + "' hop='0' timestamp='500' start='" + net + "0' end='" + net +
            "255'/>";
    for (int n = 1; n <= per_subnet; ++n) {
      const int id = s * per_subnet + n;
      text += "<node id='" + std::to_string(id) + "' name='host" + std::to_string(id) + "' fqdname='host" +
              std::to_string(id) + ".lan' flags='0' timestamp='500'><addresses primaryIP='" + net + std::to_string(n) +
              "'/></node>";
    }
  }
  return text + "</nodes></topology>";
}

void BM_SecondImport(benchmark::State& state) {
  kx_test::temp_folder dir;
  std::filesystem::create_directories(dir.path + "/config");
  const std::string saved_root = platform::layer_root();
  platform::set_layer_root(dir.path + "/layer");
  config_set_store_root(dir.path);
  config_store_reset_for_tests();
  uint32_t build = 0;
  config_store_init(nullptr, build);
  config_link_hierarchy();
  auto running = platform::event::create_named("serverscan", true, false);
  xml_ptr topology = bstr_to_xml_tree(big_topology(200, 25));
  xml_ptr vs(xml_parse("<vs><wiz><discover><manual>false</manual></discover></wiz><config><scanstart_utc>0"
                       "</scanstart_utc></config></vs>"));
  auto* list = dynamic_cast<kx6_networkscan_obj*>(cfg_singleton_get(config_typeid::network_scan).get());
  config_lock_wait_write();
  scan_list_import(list, vs.get(), topology.get());
  config_lock_done_writing();
  for (auto _ : state) {
    config_lock_wait_write();
    const auto start = std::chrono::steady_clock::now();
    const int counted = scan_list_import(list, vs.get(), topology.get());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    config_lock_done_writing();
    state.counters["import_ms"] = ms;
    state.counters["entries"] = counted;
  }
  running.reset();
  config_store_reset_for_tests();
  config_set_store_root(".");
  platform::set_layer_root(saved_root);
}
BENCHMARK(BM_SecondImport)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
