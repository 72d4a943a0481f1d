// The lists and pages a person opens in a large installation, at 5,000 and 50,000 monitors (devices
// of 10 in 300 groups below the root, the first run's SmartGroups): each page's handler called as a
// request, its reply read beside it. Time per request, the reply's bytes as a counter, after a
// monitor's state change where the page shows states (the version advanced alone, or a monitor
// turned up or down), and after a write of the store.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"
#include "tests/config/first_run_smartgroup_text.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/first_run_smartgroups.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/status_version.h"
#include "config/type_ids.h"
#include "harness/test_paths.h"
#include "web/bench/bench_store.h"
#include "web/bench/page_request.h"
#include "web/pages/alerts/alert_profile_pages.h"
#include "web/pages/devices/container_pages.h"
#include "web/pages/logs/log_pages.h"
#include "web/pages/maintenance/maint_pages.h"
#include "web/pages/massedit/massedit_pages.h"
#include "web/pages/monitors/list_page_data.h"
#include "web/pages/reports/report_publishers.h"
#include "web/pages/self/self_settings.h"
#include "web/pages/smartgroups/list_search.h"
#include "web/pages/smartgroups/smartgroup_pages.h"
#include "web/pages/tags/tag_pages.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "web/web_test_support.h"

namespace {

struct page {
  const char* name;
  cgi_handler handler;
  cgi_fields query;
};

// The SmartGroups of the first run below the root, as kxConfig makes them (ids from 900).
void add_smartgroups() {
  int64_t id = 900;
  for (const first_run_smartgroup& r : first_run_smartgroups)
    kx_bench::placed_container(config_typeid::smart_group, id++, r.name, cfg_containers().peek(1),
                               kx_bench::first_run_smartgroup_text(r));
}

// One request of the page; answers the reply's length.
size_t request(const page& p, kx6_viewstate_obj* session, kx6_user_obj* user) {
  return kx_bench::page_request(p.handler, p.query, session, user);
}

const page pages[] = {
    {"alerts/list", alerts_list_page, {}},
    {"maints/list", cgi_maints_list, {}},
    {"reports/list", cgi_reports_list, {}},
    {"monitors/tags", cgi_tags, {}},
    {"logs/list", cgi_logs_list, {}},
    {"self/edit (My Settings)", cgi_self_edit, {}},
    {"filters/sublist (SmartGroups)", cgi_filters_sublist, {}},
    {"groups/sublist (root)", cgi_groups_sublist, {{"id", "1"}}},
    {"monitors/massedit (picker)", cgi_monitors_massedit, {}},
    {"filters/quickload (search \"device 1\")", cgi_filters_quickload, {{"by", "name"}, {"text", "device 1"}}},
    {"ajax/proto of Disabled Monitors", ajax_proto_request, {{"id", "903"}}},
};
constexpr int page_count = sizeof(pages) / sizeof(pages[0]);

enum class change_before { none, state, write, monitor_state };

// Monitors spread over the store whose states the benchmark turns between up and down, one a request.
std::vector<kx6_monitor_obj*> monitors_to_turn() {
  std::vector<kx6_monitor_obj*> out;
  size_t i = 0;
  for (const config_obj_collection::entry& e : cfg_monitors().entries())
    if (i++ % 997 == 0)
      if (auto* m = dynamic_cast<kx6_monitor_obj*>(e.record)) out.push_back(m);
  return out;
}

// range(0): monitors; range(1): the page; `change`: what changes before each request.
template <change_before change>
void BM_ListPage(benchmark::State& state) {
  tpl_registry_reset();
  tpl_startup_load((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  kx_bench::build_named_store(static_cast<int>(state.range(0)) / 10, 300);
  add_smartgroups();
  const kx_bench::admin_session login;
  const page& p = pages[state.range(1)];
  size_t bytes = 0;
  const std::vector<kx6_monitor_obj*> turned = monitors_to_turn();
  size_t next_turn = 0;
  for (auto _ : state) {
    if (change == change_before::state) config_status_advance_state();
    if (change == change_before::monitor_state) {
      kx6_monitor_obj* m = turned[next_turn++ % turned.size()];
      m->state = m->state == MONITOR_DOWN ? MONITOR_UP : MONITOR_DOWN;
      config_status_advance_state();
    }
    if (change == change_before::write) config_status_advance();
    bytes = request(p, login.vs(), login.user());
  }
  state.counters["bytes"] = double(bytes);
  state.SetLabel(p.name);
  kx_bench::clear_store();
  tpl_registry_reset();
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int monitors : kx_bench::short_run() ? std::vector<int>{100} : std::vector<int>{5000, 50000})
    for (int i = 0; i < page_count; ++i) b->Args({monitors, i});
}

}  // namespace

BENCHMARK_TEMPLATE(BM_ListPage, change_before::none)->Name("BM_ListPage")->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ListPage, change_before::state)
    ->Name("BM_ListPageAfterAStateChange")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ListPage, change_before::monitor_state)
    ->Name("BM_ListPageAfterAMonitorTurnsUpOrDown")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ListPage, change_before::write)
    ->Name("BM_ListPageAfterAWrite")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond);
