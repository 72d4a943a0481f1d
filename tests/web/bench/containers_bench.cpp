// hierarchy/del with "forcedel" and groups/clone over one group of 100 devices with 20 monitors
// each (2,000 monitors), record files in a temporary folder. Reports the request time and the
// longest wait of a reader for the configuration lock during the request (the write-lock hold).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "base/xml.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/devices/hierarchy_actions.h"
#include "web/bench/bench_store.h"
#include "web/bench/lock_probe.h"
#include "web/web_test_support.h"

namespace {

namespace T = config_typeid;

// The name is derived from the id, so group 10 is "c10". This goes through `container` and not
// `placed_container`, so the parent adopts the new object but the object's own parent id is not
// set here.
config_ref make_container(uint32_t type, int64_t id, config_obj* parent) {
  return kx_bench::container(type, id, "c" + std::to_string(id), parent);
}

// Root (1) > orphans (2), group 10 > devices 1000.. > monitors 100000..; answers the group's id.
int64_t build_store() {
  config_ref root = make_container(T::root_group, 1, nullptr);
  // The root is its own parent. It is the one container here whose parent id is set explicitly.
  config_as_group(root.get())->set_parent_id(1);
  cfg_root_group_id() = 1;
  config_ref orphans = make_container(T::orphaned_group, 2, root.get());
  cfg_singleton_set(T::orphaned_group, orphans.get());
  config_ref group = make_container(T::group, 10, root.get());
  for (int d = 0; d < 100; ++d) {
    config_ref device = make_container(T::device, 1000 + d, group.get());
    for (int m = 0; m < 20; ++m) {
      // Each device has a block of 100 ids and uses the first 20, so ids cannot collide: device 3,
      // monitor 7 is 100307, and the last one is 109919.
      const int64_t id = 100000 + d * 100 + m;
      // Type 1 has to yield a monitor object, because the static_cast below is unchecked.
      config_ref r(config_create_object(1, id));
      const std::string text = "<monitor><id>" + std::to_string(id) +
                               "</id><typeid>1</typeid><enabled>false</enabled><testing><up>60</up><warn>60</warn>"
                               "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1"
                               "</maxalerts><maxtest>10</maxtest><nv><ui><name>m" + std::to_string(id) +
                               "</name></ui><addr>10.0.0.1</addr></nv></monitor>";
      r->attach_tree(xml_parse(text.c_str()), true);
      // The record text holds no parent id, so the link up to the device is set here and the link
      // down by `adopt`.
      static_cast<kx6_monitor_obj*>(r.get())->parentid = device->id();
      cfg_monitors().insert(r.get());
      config_as_group(device.get())->adopt(r.get());
    }
  }
  return 10;
}

using kx_bench::clear_store;

// Runs the handler once while a reader probes the lock; answers the longest reader wait in ms.
double timed_request(bool (*handler)(wsTcp&, xml_obj*, bool, const cgi_fields&, const cgi_fields&, kx6_viewstate_obj*,
                                     kx6_user_obj*),
                     const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  // The probe runs from before the request is built until `stop`, so it covers the whole handler
  // call. The handler's result is dropped; a request that changed nothing shows up only in the
  // counters of `run`.
  kx_bench::lock_probe probe;
  xml_ptr request(xml_parse("<r><verb>post</verb><sid>77</sid><fields><field><name>Host</name><value>h</value>"
                            "</field></fields></r>"));
  webtest::socket_pair sp;
  handler(*sp.c, request.get(), true, query, body, session, user);
  return probe.stop();
}

// Both handlers change the store, so each iteration starts from a freshly built one, with the
// clearing and building kept out of the measured time. The time does include starting and stopping
// the probe, parsing the request and opening the socket pair.
void run(benchmark::State& state, bool clone) {
  const std::string dir = (std::filesystem::temp_directory_path() / "kx_containers_bench").string();
  std::filesystem::create_directories(dir);
  config_set_store_root(dir);
  const kx_bench::admin_session login;
  double hold = 0;
  for (auto _ : state) {
    state.PauseTiming();
    clear_store();
    const int64_t group = build_store();
    state.ResumeTiming();
    auto* s = login.vs();
    auto* u = login.user();
    if (clone)
      hold = timed_request(cgi_groups_clone, {}, {{"member", std::to_string(group)}, {"parent", "1"}}, s, u);
    else
      hold = timed_request(cgi_hierarchy_del, {{"forcedel", "true"}},
                           {{"context", "1"}, {"id", std::to_string(group)}}, s, u);
  }
  // `hold` is overwritten in each iteration, so this is the value of the last one, not a maximum
  // or mean.
  state.counters["write_lock_hold_ms"] = hold;
  // Read before the store is cleared; 2000 would mean the request left the number of monitors as
  // built.
  state.counters["monitors_after"] = double(cfg_monitors().count());
  clear_store();
  // The store root is moved off the temporary folder before that folder is deleted.
  config_set_store_root(".");
  std::filesystem::remove_all(dir);
}

void BM_HierarchyForcedDelete(benchmark::State& state) { run(state, false); }
void BM_GroupClone(benchmark::State& state) { run(state, true); }

}  // namespace

// The count is fixed because the library would otherwise choose it from the measured time alone,
// which leaves out the rebuilding of 2,000 monitors per iteration.
BENCHMARK(BM_HierarchyForcedDelete)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GroupClone)->Unit(benchmark::kMillisecond)->Iterations(3);
