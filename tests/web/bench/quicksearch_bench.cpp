// filters/quickload with "by" "all" over 5,000 monitors (50 devices of 100), then the monitor list
// data of the session's search (ajax/proto). Reports p50 and p95 of each step over the iterations.
// BM_ListDataOfOneDevice: the list data of one device at 5,000 and 50,000 monitors;
// BM_ListDataOfTheDefaultObject: the same without an object (the root group's); BM_PickerStep: one
// step of a monitor picker's walk.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "web/pages/smartgroups/list_search.h"
#include "web/pages/json/json_view_request.h"
#include "web/pages/monitors/list_page_data.h"
#include "web/pages/status/status_data.h"
#include "web/bench/bench_store.h"
#include "web/web_test_support.h"

namespace {

namespace T = config_typeid;
using clock_type = std::chrono::steady_clock;

config_ref make_container(uint32_t type, int64_t id, config_obj* parent) {
  return kx_bench::container(type, id, "dev" + std::to_string(id), parent);
}

// `devices` devices of 100 monitors below the root group, or spread over `groups` groups below it.
void build_store(int devices = 50, int groups = 0) {
  config_ref root = make_container(T::root_group, 1, nullptr);
  config_as_group(root.get())->set_parent_id(1);
  cfg_root_group_id() = 1;
  std::vector<config_ref> parents;
  for (int g = 0; g < groups; ++g)
    parents.push_back(kx_bench::placed_container(T::group, 10 + g, "group" + std::to_string(g), root.get()));
  const char* words[] = {"web", "mail", "db", "dns", "ntp"};
  for (int d = 0; d < devices; ++d) {
    config_ref device = make_container(T::device, 1000 + d, groups ? parents[d % groups].get() : root.get());
    for (int m = 0; m < 100; ++m) {
      const int64_t id = 100000 + d * 100 + m;
      config_ref r(config_create_object(1, id));
      const std::string text = "<monitor><id>" + std::to_string(id) +
                               "</id><typeid>1</typeid><enabled>false</enabled><testing><up>60</up><warn>60</warn>"
                               "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1"
                               "</maxalerts><maxtest>10</maxtest><nv><ui><name>" + words[m % 5] + "-" +
                               std::to_string(id) + "</name></ui><addr>10.0." + std::to_string(d) + "." +
                               std::to_string(m) + "</addr></nv><tags><t0><name>env</name><value>prod</value></t0>"
                               "</tags></monitor>";
      r->attach_tree(xml_parse(text.c_str()), true);
      static_cast<kx6_monitor_obj*>(r.get())->parentid = device->id();
      cfg_monitors().insert(r.get());
      config_as_group(device.get())->adopt(r.get());
    }
  }
}

using kx_bench::clear_store;
using kx_bench::quantile;

void BM_QuickSearchAllThenListData(benchmark::State& state) {
  build_store();
  const kx_bench::admin_session login;
  auto* session = login.vs();
  auto* user = login.user();
  xml_ptr request(xml_parse("<r><verb>post</verb><sid>77</sid><fields><field><name>Host</name><value>h</value>"
                            "</field></fields></r>"));
  std::vector<double> search_ms, list_ms;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    {
      webtest::socket_pair sp;
      cgi_filters_quickload(*sp.c, request.get(), true, {}, {{"qfkey", "web-1"}, {"by", "all"}}, session, user);
    }
    const auto t1 = clock_type::now();
    std::string data;
    {
      config_lock_guard guard("bench");
      guard.lock_write();
      ajax_proto_prepare({{"q", "77"}}, {}, session, user);
      guard.unlock();
      guard.lock_read();
      ajax_proto_text({{"q", "77"}}, {}, session, user, data);
      guard.unlock();
    }
    const auto t2 = clock_type::now();
    bytes = data.size();
    search_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    list_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  state.counters["quickload_p50_ms"] = quantile(search_ms, 0.5);
  state.counters["quickload_p95_ms"] = quantile(search_ms, 0.95);
  state.counters["listdata_p50_ms"] = quantile(list_ms, 0.5);
  state.counters["listdata_p95_ms"] = quantile(list_ms, 0.95);
  state.counters["listdata_bytes"] = double(bytes);
  clear_store();
}

// The list data of one device of 100 monitors among Arg(0) devices of 100: what the device page asks
// for. Its rows are the device's; the tree is the root's devices, collapsed.
void BM_ListDataOfOneDevice(benchmark::State& state) {
  build_store(static_cast<int>(state.range(0)));
  const kx_bench::admin_session login;
  std::string data;
  for (auto _ : state) {
    config_lock_guard guard("bench");
    guard.lock_read();
    ajax_proto_text({{"q", "1000"}, {"tree", "false"}}, {}, login.vs(), login.user(), data);
    guard.unlock();
  }
  state.counters["bytes"] = double(data.size());
  clear_store();
}

// The list data without an object, as the device page asks for it first: the root group's rows (50
// groups of Arg(0) devices between them) and the root's state over every monitor.
void BM_ListDataOfTheDefaultObject(benchmark::State& state) {
  build_store(static_cast<int>(state.range(0)), 50);
  const kx_bench::admin_session login;
  // The first run's columns of the details view.
  std::string cols = "<vs><ui><cols><detail>";
  for (const char* v : {"name", "mon.parent.name", "state.text", "type", "status.text", "mon.avail", "mon.avail.len",
                        "mon.duration"})
    cols += std::string("<c><name>") + v + "</name><kind>p</kind><value>" + v + "</value><width>5</width></c>";
  login.session->attach_tree(xml_parse((cols + "</detail></cols></ui></vs>").c_str()), true);
  std::string data;
  for (auto _ : state) {
    config_lock_guard guard("bench");
    guard.lock_read();
    ajax_proto_text({}, {}, login.vs(), login.user(), data);
    guard.unlock();
  }
  state.counters["bytes"] = double(data.size());
  clear_store();
}

// One step of a monitor picker's walk: the rows of one container as the picker asks ajax/json for
// them (the route's text, with the kept judgments of the containers), the root (first argument 0:
// its 50 groups) or a device (1: its 100 monitors), among 500 devices; with the second argument 1
// as a choice of a group or device asks, with each row's kind.
void BM_PickerStep(benchmark::State& state) {
  build_store(500, 50);
  const kx_bench::admin_session login;
  cgi_fields body = {{"q", state.range(0) ? "1000" : "1"}, {"nohide", "true"}, {"c", "p(\"name\")"}};
  if (state.range(1)) body.emplace_back("c", "p(\"typeid\")");
  std::string data;
  for (auto _ : state) {
    config_lock_guard guard("bench");
    guard.lock_read();
    ajax_json_view_text({}, body, login.vs(), login.user(), data);
    guard.unlock();
  }
  state.counters["bytes"] = double(data.size());
  clear_store();
}

}  // namespace

BENCHMARK(BM_PickerStep)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDataOfTheDefaultObject)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDataOfOneDevice)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickSearchAllThenListData)->Unit(benchmark::kMillisecond)->Iterations(kx_bench::iterations(40));
