// Disabling, then enabling, a device of 5,000 monitors through `monitors`/`disable`: every record
// file is written while the write lock is held. The first benchmark times the two requests of an
// iteration; the second times the write-lock hold of one switch over all monitors (the same work,
// timed inside the lock).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "web/pages/monitors/monitor_actions.h"
#include "web/web_test_support.h"

namespace {

constexpr int monitor_count = 5000;
constexpr int64_t device_id = 2;

struct store {
  std::string dir = (std::filesystem::temp_directory_path() / "kx_disable_bench").string();
  config_ref device;
  store() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    config_set_store_root(dir);
    device.reset(config_create_object(config_typeid::device, device_id));
    device->attach_tree(xml_parse("<device><id>2</id><typeid>3899973</typeid></device>"), true);
    cfg_containers().insert(device.get());
    for (int i = 0; i < monitor_count; ++i) {
      const int64_t id = 1000 + i;
      config_ref r(config_create_object(16, id));
      auto* m = static_cast<kx6_monitor_obj*>(r.get());
      const std::string t = "<monitor><id>" + std::to_string(id) +
                            "</id><typeid>16</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn>"
                            "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1"
                            "</maxalerts><maxtest>10</maxtest><nv><ui><name>m</name></ui><addr>127.0.0.1</addr>"
                            "</nv></monitor>";
      m->attach_tree(xml_parse(t.c_str()), true);
      cfg_monitors().insert(m);
      config_as_group(device.get())->adopt(m);
      m->parentid = device_id;
      config_write_object_file(m->copy_for_save(), id);
    }
  }
  ~store() {
    config_as_group(device.get())->children().clear();
    cfg_monitors().clear();
    cfg_containers().clear();
    config_set_store_root(".");
    std::filesystem::remove_all(dir);
  }
};

bool request(kx6_viewstate_obj* session, bool enable) {
  xml_ptr r(xml_parse("<r><verb>post</verb><sid>1</sid></r>"));
  webtest::socket_pair sp;
  const cgi_fields query{{"enable", enable ? "true" : "false"}};
  const cgi_fields body{{"id", std::to_string(device_id)}};
  cgi_monitors_disable(*sp.c, r.get(), true, query, body, session, nullptr);
  return !sp.read(60000).empty();
}

}  // namespace

static void BM_DisableThenEnableADevice(benchmark::State& state) {
  store s;
  config_ref session(new kx6_viewstate_obj(1));
  session->attach_tree(xml_parse("<vs></vs>"), true);
  auto* vs = static_cast<kx6_viewstate_obj*>(session.get());
  for (auto _ : state) {
    benchmark::DoNotOptimize(request(vs, false));
    benchmark::DoNotOptimize(request(vs, true));
  }
}
BENCHMARK(BM_DisableThenEnableADevice)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_LockHoldOfOneSwitch(benchmark::State& state) {
  store s;
  std::vector<kx6_monitor_obj*> all;
  for (config_obj* r : cfg_monitors().get_all()) all.push_back(static_cast<kx6_monitor_obj*>(r));
  bool enable = false;
  for (auto _ : state) {
    config_lock_guard guard("bench");
    guard.lock_write();
    const auto start = std::chrono::steady_clock::now();
    for (kx6_monitor_obj* m : all) monitor_set_enabled(m, enable);
    const auto held = std::chrono::steady_clock::now() - start;
    guard.unlock();
    state.SetIterationTime(std::chrono::duration<double>(held).count());
    enable = !enable;
  }
}
BENCHMARK(BM_LockHoldOfOneSwitch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
