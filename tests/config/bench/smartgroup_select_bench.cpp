// The first run's fifteen SmartGroups over 50,000 monitors (5,000 devices of 10 in 50 groups): each
// one's selection as the list selection makes it now and as it made it before (the same run, after
// a check that both select the same records in the same order), and kx6_filter_obj::members.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"
#include "tests/config/first_run_smartgroup_text.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/regex.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/first_run_smartgroups.h"
#include "config/group_obj.h"
#include "config/list_attribute_aliases.h"
#include "config/list_select.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/smartgroup_obj.h"
#include "config/status_version.h"
#include "config/store_load.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"

namespace before {
#include "list_select_before.inc"
}  // namespace before

namespace {

// The fifty groups are made whatever this count is, and every device brings ten monitors. With 20
// devices, only groups 0 to 19 get one, as devices are dealt out by d % 50.
const int devices = kx_bench::sized(5000, 20);

using first_run_rule = first_run_smartgroup;
constexpr const first_run_smartgroup* rules = first_run_smartgroups;
// Counted from the array itself, so a new rule gets its record and its benchmark row unaided. One
// index serves throughout: rules[i] becomes the record with id 500 + i and the entry smart[i].
constexpr int rule_count = sizeof(first_run_smartgroups) / sizeof(first_run_smartgroups[0]);

std::string tree_text(const first_run_rule& r, int64_t id) {
  return "<filter><id>" + std::to_string(id) + "</id><typeid>3899979</typeid><nv><ui><name>" + r.name +
         "</name></ui></nv>" + kx_bench::first_run_smartgroup_text(r) + "</filter>";
}

// Builds, registers and links one container. The pointer returned is borrowed: r drops its
// reference on return and the record lives on through cfg_containers(), so it must stay registered
// while the pointer is used. The type must be a container type, as the result of config_as_group
// is used unchecked.
kx6_group_obj* container(uint32_t type, int64_t id, const std::string& body, kx6_group_obj* parent) {
  config_ref r(config_create_object(type, id));
  kx6_group_obj* g = config_as_group(r.get());
  g->attach_tree(xml_parse(("<group><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                            "</typeid>" + body + "</group>")
                               .c_str()),
                 true);
  cfg_containers().insert(g);
  // The link is set from both ends, the parent's list and the child's parent id. Only the root
  // comes without a parent.
  if (parent) {
    parent->adopt(g);
    g->set_parent_id(parent->id());
  }
  return g;
}

// Monitors of several kinds and states (one in 20 down, one in 50 in warning, a few suspended, in
// maintenance or disabled), devices of five kinds.
struct store {
  // Borrowed pointers in the order of the rules, which the benchmarks rely on when they use one
  // range value for both arrays.
  std::vector<kx6_filter_obj*> smart;
  store() {
    kx6_group_obj* root = container(config_typeid::root_group, 1, "<nv><ui><name>Root</name></ui></nv>", nullptr);
    cfg_root_group_id() = 1;
    kx6_group_obj* smart_parent = container(config_typeid::group, 2, "<nv><ui><name>Default</name></ui></nv>", root);
    std::vector<kx6_group_obj*> groups;
    for (int g = 0; g < 50; ++g)
      groups.push_back(container(config_typeid::group, 10 + g, "<nv><ui><name>group " + std::to_string(g) +
                                                                   "</name></ui></nv>", root));
    const char* kinds[] = {"router", "hub_sw", "server", "workstation", ""};
    // One entry for each monitor of a device, indexed by m below, so its length must match that
    // loop's bound of ten.
    const uint32_t types[] = {31, 31, 31, 31, 31, 31, 36, 35, 200, 16};
    // Runs on across devices: monitor m of device d has the id 1000000 + 10 * d + m. Kind, state
    // and enabling all follow from such numbers, so every run builds the same store.
    int64_t next = 1000000;
    for (int d = 0; d < devices; ++d) {
      // As 50 is a multiple of 5, all devices of one group share a kind: group 7 holds devices 7,
      // 57, 107 and so on, all "server" (7 % 5 = 2).
      kx6_group_obj* device = container(config_typeid::device, 10000 + d,
                                        "<nv><ui><name>device " + std::to_string(d) + "</name></ui></nv><props><type>" +
                                            kinds[d % 5] + "</type></props>",
                                        groups[d % 50]);
      for (int m = 0; m < 10; ++m, ++next) {
        const uint32_t type = types[m];
        // The first is 1000070 (97 * 10310), the first monitor of device 7.
        const bool disabled = next % 97 == 0;
        config_ref r(config_create_object(type, next));
        r->attach_tree(xml_parse(("<monitor><id>" + std::to_string(next) + "</id><typeid>" + std::to_string(type) +
                                  "</typeid><enabled>" + (disabled ? "false" : "true") +
                                  "</enabled><testing><up>60</up><warn>60</warn><down>60</down><lost>60</lost>"
                                  "</testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>10"
                                  "</maxtest><nv><ui><name>mon " +
                                  std::to_string(next) + "</name></ui><addr>10.0.0.1</addr></nv></monitor>")
                                     .c_str()),
                       true);
        auto* mon = static_cast<kx6_monitor_obj*>(r.get());
        // The first matching test wins: 1000001 leaves 1 by 50 and 2 by 333, and so is in warning,
        // not suspended. Ids go up by ten a device, so the down ones are the first monitors of
        // even devices. A disabled monitor keeps the state its load gave it.
        if (!disabled)
          mon->state = next % 20 == 0   ? MONITOR_DOWN
                       : next % 50 == 1 ? MONITOR_WARN
                       : next % 333 == 2 ? MONITOR_SUSPENDED
                       : next % 251 == 3 ? MONITOR_MAINTENANCE
                                         : MONITOR_UP;
        cfg_monitors().insert(mon);
        device->adopt(mon);
        mon->parentid = device->id();
      }
    }
    for (int i = 0; i < rule_count; ++i) {
      config_ref r(config_create_object(config_typeid::smart_group, 500 + i));
      r->attach_tree(xml_parse(tree_text(rules[i], 500 + i).c_str()), true);
      cfg_containers().insert(r.get());
      smart.push_back(static_cast<kx6_filter_obj*>(r.get()));
    }
    (void)smart_parent;
  }
};

// Built on first use and shared by all benchmarks here. Each asks for it before its timed loop, so
// the building is not measured.
store& the_store() {
  static store s;
  return s;
}

// Keeps the list's order, so comparing two results also finds a changed order. A null list gives
// no ids.
std::vector<int64_t> ids_of(tpl_object_list* list) {
  std::vector<int64_t> out;
  for (size_t i = 0; list && i < list->count(); ++i) out.push_back(list->at(i)->id());
  return out;
}

// Both selections agree for every rule, or the run stops.
void check_same() {
  // The static makes the comparison run once per process, however many benchmarks call it.
  static const bool checked = [] {
    for (kx6_filter_obj* s : the_store().smart) {
      tpl_list_store a, b;
      const std::vector<int64_t> now = ids_of(list_select_by_constraints(&a, s->tree()));
      const std::vector<int64_t> was = ids_of(before::select_into(&b, s->tree()));
      if (now != was) {
        std::fprintf(stderr, "SmartGroup %lld: %zu records now, %zu before, or another order\n",
                     static_cast<long long>(s->id()), now.size(), was.size());
        std::abort();
      }
    }
    return true;
  }();
  (void)checked;
}

template <bool now>
void BM_FirstRunSelection(benchmark::State& state) {
  kx6_filter_obj* s = the_store().smart[static_cast<size_t>(state.range(0))];
  check_same();
  size_t selected = 0;
  for (auto _ : state) {
    // Made anew in each pass, so filling and freeing the store are part of the time measured.
    tpl_list_store store;
    tpl_object_list* list =
        now ? list_select_by_constraints(&store, s->tree()) : before::select_into(&store, s->tree());
    selected = list->count();
    benchmark::DoNotOptimize(list);
  }
  state.SetLabel(std::string(rules[state.range(0)].name) + ", " + std::to_string(selected) + " selected");
}
BENCHMARK_TEMPLATE(BM_FirstRunSelection, false)
    ->Name("BM_FirstRunSelection/before")
    ->DenseRange(0, rule_count - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kx_bench::iterations(50));
BENCHMARK_TEMPLATE(BM_FirstRunSelection, true)
    ->Name("BM_FirstRunSelection/now")
    ->DenseRange(0, rule_count - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kx_bench::iterations(50));

// The fifteen SmartGroups' members, as the groups view asks for them after a write.
void BM_FirstRunMembers(benchmark::State& state) {
  store& s = the_store();
  check_same();
  for (auto _ : state) {
    for (kx6_filter_obj* g : s.smart) {
      // Marked before each request, so every pass measures a request after a change rather than a
      // repeated one.
      g->mark_stale();
      config_obj_array m = g->members(true, true);
      benchmark::DoNotOptimize(m.size());
    }
  }
}
BENCHMARK(BM_FirstRunMembers)->Unit(benchmark::kMillisecond)->Iterations(kx_bench::iterations(10));

// "Disabled Monitors" members (range 0) or the fifteen's (range 1) as a reader asks for them (under a
// read hold) after a monitor's state change (write = false) or after a write of the store (write =
// true), which large stores see many times a second and now and then.
template <bool write>
void BM_MembersAfterAChange(benchmark::State& state) {
  store& s = the_store();
  check_same();
  // If no rule bears that name, range 0 asks nobody and its label says 0 members.
  std::vector<kx6_filter_obj*> asked;
  for (int i = 0; i < rule_count; ++i)
    if (state.range(0) == 1 || std::strcmp(rules[i].name, "Disabled Monitors") == 0)
      asked.push_back(s.smart[static_cast<size_t>(i)]);
  size_t members = 0;
  for (auto _ : state) {
    if (write) config_status_advance();
    else config_status_advance_state();
    // Taken after the change and kept to the end of the pass: all the groups asked are read under
    // one hold, and it is released before the next change. Taking it is timed too.
    config_store_hold hold("bench", false);
    // Reset so that the label gives one pass's total, not the sum over all passes. A monitor
    // selected by several SmartGroups counts once for each.
    members = 0;
    for (kx6_filter_obj* g : asked) members += g->members(true, true).size();
  }
  state.SetLabel(std::string(state.range(0) == 1 ? "the fifteen, " : "Disabled Monitors, ") +
                 std::to_string(members) + " members");
}
BENCHMARK_TEMPLATE(BM_MembersAfterAChange, false)
    ->Name("BM_MembersAfterAChange/state")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kx_bench::iterations(50));
BENCHMARK_TEMPLATE(BM_MembersAfterAChange, true)
    ->Name("BM_MembersAfterAChange/write")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kx_bench::iterations(50));

}  // namespace
