// Every page route of the two CGI tables and every SOAP read over 5,000 and 50,000 monitors
// (devices of 10 in 300 groups below the root, the first run's SmartGroups, one record of each other
// kind), called as the administrator on the record of its area. Eight figures per route: the first
// request (a fresh session after a write of the store), a second (the same session, nothing
// changed), the request after a monitor's state change and the request after a write of a
// monitor's name (the same session; once as an unknown write, once noted in the edit journal); and
// three after a monitor switched by the list's command, the mass edit and SOAP's edit. CPU time of
// the handler's thread per request, the reply's bytes as a counter. Routes that change what they read (deletes, clones,
// enable and disable, log rolls, sign-out), that wait or reach the network (wait pages, tests of
// alerts and credentials, SNMP tools, update checks, scans) and the stand-ins of pages not built
// are left out: their cost is not the view's.
//
// The store of one size is built once and kept for every route of that size (rebuilt when the
// size changes, cleared by BM_RouteSweepEnd, registered last).
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"
#include "tests/config/first_run_smartgroup_text.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#if __has_include("config/edit_journal.h")
#include "config/edit_journal.h"
#endif
#include "config/first_run_smartgroups.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/status_version.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "harness/test_paths.h"
#include "web/bench/bench_store.h"
#include "web/bench/page_request.h"
#include "web/pages/cgi_routes.h"
#include "web/pages/massedit/massedit_save.h"
#include "web/pages/monitors/monitor_actions.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "web/soap/soap_appliers.h"
#include "web/soap/soap_listings.h"
#include "web/soap/soap_status.h"

namespace {

namespace T = config_typeid;

// The records the routes are called on.
constexpr int64_t k_group = 10, k_device = 1000, k_monitor = 1000000, k_profile = 500, k_action = 501,
                  k_maint = 600, k_user = 502, k_report = 800, k_rtemplate = 801, k_cred = 12, k_smartgroup = 903;

// Verbs whose GET changes the store, waits, or reaches outside the process.
bool left_out(const cgi_route_row& r) {
  static const char* const verbs[] = {"del",      "clone",     "logout",   "roll",       "enable",     "disable",
                                      "suspend",  "setmap",    "setbg",    "clearbg",    "assign",     "link",
                                      "test",     "wait",      "wait2",    "wait3",      "wait4",      "waitjs",
                                      "waitdiscover", "scan2", "scanfwd",  "snmptree",   "snmpinfo",   "snmplist",
                                      "snmpjson", "updateinfo", "updatetips", "updates", "email",      "import",
                                      "backup",   "uichange",  "new",      "control",    "debug",      "simulator"};
  if (r.handler == cgi_route_not_built) return true;
  for (const char* v : verbs)
    if (std::strcmp(r.verb, v) == 0) return true;
  return false;
}

// The record a route of `area` is called on: its own kind's, else the group.
std::vector<int64_t> records_of(const std::string& area) {
  if (area == "monitors") return {k_monitor};
  if (area == "groups") return {k_group, k_device};
  if (area == "alerts") return {k_profile, k_action};
  if (area == "maints") return {k_maint};
  if (area == "users") return {k_user};
  if (area == "reports") return {k_report};
  if (area == "rtemplates") return {k_rtemplate};
  if (area == "creds") return {k_cred};
  if (area == "filters") return {k_smartgroup};
  if (area == "stats" || area == "ajax" || area == "dashboard" || area == "recent" || area == "maps")
    return {k_monitor, k_device, k_group};
  return {0};
}

struct route {
  std::string name;
  cgi_handler handler;  // null: a SOAP read
  cgi_fields query;
  int soap = -1;
};

std::vector<route> cgi_routes() {
  std::vector<route> out;
  for (int table = 0; table < 2; ++table)
    for (const cgi_route_row& r : table ? cgi_stats_route_rows() : cgi_cfg_route_rows()) {
      if (left_out(r)) continue;
      for (int64_t id : records_of(r.area)) {
        route x{std::string(table ? "stats " : "cfg ") + r.area + "/" + r.verb, r.handler,
                {{"area", r.area}, {"action", r.verb}}};
        if (id) {
          x.name += " id=" + std::to_string(id);
          x.query.push_back({"id", std::to_string(id)});
        }
        out.push_back(std::move(x));
      }
    }
  return out;
}

// The SOAP reads: listings, record views and the status service.
struct soap_read {
  const char* name;
  int kind;  // 0: id listing, 1: item listing, 2: record view, 3..6: status
  int which;
  int64_t id;
};
const soap_read soap_reads[] = {
    {"GroupList", 0, int(soap_listing::containers), 0},
    {"GroupListDesc", 1, int(soap_listing::containers), 0},
    {"MonitorList", 0, int(soap_listing::monitors), 0},
    {"MonitorListDesc", 1, int(soap_listing::monitors), 0},
    {"ProfileList", 0, int(soap_listing::profiles), 0},
    {"ProfileListDesc", 1, int(soap_listing::profiles), 0},
    {"MaintenanceList", 0, int(soap_listing::maints), 0},
    {"MaintenanceListDesc", 1, int(soap_listing::maints), 0},
    {"ReportList", 0, int(soap_listing::reports), 0},
    {"ReportListDesc", 1, int(soap_listing::reports), 0},
    {"GroupListMembers group", 0, int(soap_listing::children), k_group},
    {"GroupListMembersDesc group", 1, int(soap_listing::children), k_group},
    {"GroupListMembersDesc device", 1, int(soap_listing::children), k_device},
    {"GroupListDepends group", 0, int(soap_listing::depends), k_group},
    {"GroupListDependsDesc group", 1, int(soap_listing::depends), k_group},
    {"ProfileListMembers", 0, int(soap_listing::profile_members), k_profile},
    {"ProfileListMembersDesc", 1, int(soap_listing::profile_members), k_profile},
    {"ProfileListBehalfof", 0, int(soap_listing::profile_behalfof), k_profile},
    {"ProfileListBehalfofDesc", 1, int(soap_listing::profile_behalfof), k_profile},
    {"MaintenanceListMembers", 0, int(soap_listing::maint_members), k_maint},
    {"MaintenanceListMembersDesc", 1, int(soap_listing::maint_members), k_maint},
    {"ReportListMonitors", 0, int(soap_listing::report_monitors), k_report},
    {"ReportListMonitorsDesc", 1, int(soap_listing::report_monitors), k_report},
    {"ReportListGroups", 0, int(soap_listing::report_groups), k_report},
    {"ReportListGroupsDesc", 1, int(soap_listing::report_groups), k_report},
    {"GroupView group", 2, int(soap_view::container), k_group},
    {"GroupView device", 2, int(soap_view::container), k_device},
    {"MonitorView", 2, int(soap_view::monitor), k_monitor},
    {"AlertView", 2, int(soap_view::alert), k_action},
    {"ProfileView", 2, int(soap_view::profile), k_profile},
    {"MaintenanceView", 2, int(soap_view::maint), k_maint},
    {"ReportView", 2, int(soap_view::report), k_report},
    {"GetGroups", 3, 0, 0},
    {"GetGroup group", 4, 0, k_group},
    {"GetMonitors group", 5, 0, k_group},
    {"GetMonitors device", 5, 0, k_device},
    {"GetMonitor", 6, 0, k_monitor},
};

const std::vector<route>& routes() {
  static const std::vector<route> all = [] {
    std::vector<route> v = cgi_routes();
    for (int i = 0; i < int(std::size(soap_reads)); ++i) v.push_back({std::string("soap ") + soap_reads[i].name, nullptr, {}, i});
    return v;
  }();
  return all;
}

config_ref add_record(uint32_t type, int64_t id, const std::string& text) {
  config_ref r(config_create_object(type, id));
  r->attach_tree(xml_parse(text.c_str()), true);
  return r;
}

// The store of `monitors` monitors and one record of each other kind; the templates loaded.
struct sweep_store {
  int monitors = 0;
  std::unique_ptr<kx_bench::admin_session> login;

  void clear() {
    if (!monitors) return;
    for (config_obj* p : cfg_profiles().get_all()) static_cast<kx6_profile_obj*>(p)->alerts.clear();
    cfg_profiles().clear();
    cfg_alerts().clear();
    cfg_maints().clear();
    cfg_reports().clear();
    cfg_rtemplates().clear();
    cfg_users().clear();
    cfg_credentials().clear();
    kx_bench::clear_store();
    tpl_registry_reset();
    login.reset();
    monitors = 0;
  }

  void build(int n) {
    if (monitors == n) return;
    clear();
    tpl_registry_reset();
    tpl_startup_load((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
    kx_bench::build_named_store(n / 10, 300);
    int64_t id = 900;
    for (const first_run_smartgroup& r : first_run_smartgroups)
      kx_bench::placed_container(T::smart_group, id++, r.name, cfg_containers().peek(1),
                                 kx_bench::first_run_smartgroup_text(r));
    login = std::make_unique<kx_bench::admin_session>();
    cfg_users().insert(login->admin.get());
    cfg_users().insert(add_record(T::user, k_user,
                                  "<user><id>502</id><typeid>3899995</typeid><password>p</password><nv><ui><name>Pat"
                                  "</name></ui></nv></user>")
                           .get());
    config_ref profile = add_record(T::alert_profile, k_profile,
                                    "<profile><id>500</id><typeid>3899990</typeid><nv><ui><name>Web</name><enabled>"
                                    "true</enabled></ui></nv></profile>");
    cfg_profiles().insert(profile.get());
    config_ref action = add_record(1000006, k_action,
                                   "<alert><id>501</id><typeid>1000006</typeid><parentid>500</parentid><nv><ui><name>"
                                   "Log</name></ui><file>a.kx_log</file></nv></alert>");
    cfg_alerts().insert(action.get());
    static_cast<kx6_profile_obj*>(profile.get())->alerts.insert(action.get());
    cfg_maints().insert(add_record(T::maintenance, k_maint,
                                   "<maint><id>600</id><typeid>3899987</typeid><nv><ui><name>Nightly</name></ui>"
                                   "<actiontype>wait</actiontype></nv><type>daily</type><activefrom>1700000000"
                                   "</activefrom><until><type>never</type></until><start><hours>1</hours></start>"
                                   "<duration><hours>1</hours></duration><daily><recurrence>1</recurrence></daily>"
                                   "</maint>")
                            .get());
    cfg_reports().insert(add_record(T::email_report, k_report,
                                    "<report><id>800</id><typeid>3899992</typeid><subtype>legacy</subtype><nv><ui>"
                                    "<name>Weekly</name></ui></nv></report>")
                             .get());
    cfg_rtemplates().insert(add_record(T::report_template, k_rtemplate,
                                       "<rtemplate><id>801</id><typeid>3899977</typeid><nv><ui><name>Uptime</name>"
                                       "</ui></nv></rtemplate>")
                                .get());
    cfg_credentials().insert(add_record(T::credential, k_cred,
                                        "<credential><id>12</id><typeid>3899989</typeid><parentid>5</parentid><nv><ui>"
                                        "<name>cred12</name></ui></nv></credential>")
                                 .get());
    monitors = n;
  }
};

sweep_store& store() {
  static sweep_store s;
  return s;
}

size_t soap_request(const soap_read& s, const kx6_user_obj* user) {
  xml_ptr tree;
  switch (s.kind) {
    case 0: return soap_list_ids(soap_listing(s.which), s.id).size() * sizeof(int64_t);
    case 1: tree = soap_list_items(soap_listing(s.which), s.id); break;
    case 2: tree = soap_view_record(soap_view(s.which), s.id, user); break;
    case 3: tree = soap_groups_status(); break;
    case 4: soap_group_status(tree, s.id); break;
    case 5: tree = soap_group_monitors_status(false, s.id, user); break;
    case 6: soap_monitor_status(tree, s.id, user); break;
  }
  return tree ? xml_to_string(tree.get(), "r", true, 0).size() : 0;
}

// One request of the route; answers the reply's length.
size_t request(const route& r, kx6_viewstate_obj* session, kx6_user_obj* user) {
  if (!r.handler) return soap_request(soap_reads[r.soap], user);
  return kx_bench::page_request(r.handler, r.query, session, user);
}

config_ref fresh_session() {
  config_ref s(new kx6_viewstate_obj(77));
  s->attach_tree(xml_parse("<vs></vs>"), true);
  return s;
}

enum class phase { first, second, after_state, after_rename, after_noted_rename, after_switch, after_mass_edit,
                   after_soap_edit };

// A write of one monitor's name, as its settings page saves it: the records version moves, no
// registry or container gains or loses a record. `noted`: the write says what it changed in the
// edit journal (a build without the journal writes the same and says nothing).
void rename_a_monitor(bool noted = false) {
  static int n = 0;
  config_store_hold hold("bench rename", true);
  config_obj* m = cfg_monitors().peek(1000000);
  if (m) xml_set_value(xml_find_path(m->tree(), "nv/ui", nullptr, nullptr, false), "name", (n++ % 2 ? "mon a" : "mon b"));
#if __has_include("config/edit_journal.h")
  if (noted) {
    config_journal_touched(m);
    config_journal_vouch();
  }
#else
  (void)noted;
#endif
}

// A write of one monitor's switch through one of its writers' own handlers: the list's command, the
// mass edit, SOAP's edit. Their record files go to a folder of their own, off the timed part.
void switch_a_monitor(phase p, kx6_user_obj* user) {
  static int n = 0;
  static const std::string dir = [] {
    const std::string d = (std::filesystem::temp_directory_path() / "kx_sweep_bench_writes").string();
    std::filesystem::remove_all(d);
    return d;
  }();
  const bool enable = n++ % 2 != 0;
  const std::string id = std::to_string(k_monitor);
  config_set_store_root(dir);
  if (p == phase::after_switch) {
    xml_ptr r(xml_parse("<r><verb>post</verb><sid>77</sid></r>"));
    webtest::socket_pair sp;
    cgi_monitors_disable(*sp.c, r.get(), true, {{"enable", enable ? "true" : "false"}}, {{"id", id}}, nullptr, user);
    sp.read(60000);
  } else if (p == phase::after_mass_edit) {
    massedit_save(massedit_read_fields({{"c0", "x(enabled)"}, {id + ":0", enable ? "true" : "false"}}), user);
  } else {
    xml_ptr def;
    {
      config_store_hold hold("bench soap", false);
      def = cfg_monitors().peek(k_monitor)->copy_for_save();
    }
    xml_set_value(def.get(), "enabled", enable ? "true" : "false");
    soap_edit_monitor(def.get(), user);
  }
  config_set_store_root(".");
}

// range(0): monitors; range(1): the route.
template <phase p>
void BM_RouteSweep(benchmark::State& state) {
  sweep_store& s = store();
  s.build(static_cast<int>(state.range(0)));
  const route& r = routes()[state.range(1)];
  config_ref session = fresh_session();
  auto* vs = static_cast<kx6_viewstate_obj*>(session.get());
  size_t bytes = 0;
  if (p != phase::first) bytes = request(r, vs, s.login->user());  // the session's first request, untimed
  for (auto _ : state) {
    if (p == phase::first) {
      state.PauseTiming();
      session = fresh_session();
      vs = static_cast<kx6_viewstate_obj*>(session.get());
      config_status_advance();
      state.ResumeTiming();
    }
    if (p == phase::after_state) config_status_advance_state();
    if (p == phase::after_rename || p == phase::after_noted_rename) {
      state.PauseTiming();
      rename_a_monitor(p == phase::after_noted_rename);
      state.ResumeTiming();
    }
    if (p == phase::after_switch || p == phase::after_mass_edit || p == phase::after_soap_edit) {
      state.PauseTiming();
      switch_a_monitor(p, s.login->user());
      state.ResumeTiming();
    }
    bytes = request(r, vs, s.login->user());
  }
  state.counters["bytes"] = double(bytes);
  state.SetLabel(r.name);
}

void BM_RouteSweepEnd(benchmark::State& state) {
  for (auto _ : state) store().clear();
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int monitors : kx_bench::short_run() ? std::vector<int>{100} : std::vector<int>{5000, 50000})
    for (int i = 0; i < int(routes().size()); ++i) b->Args({monitors, i});
  if (kx_bench::short_run()) b->Iterations(1);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_RouteSweep, phase::first)->Name("BM_RouteSweep/first")->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RouteSweep, phase::second)->Name("BM_RouteSweep/second")->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RouteSweep, phase::after_state)
    ->Name("BM_RouteSweep/afterstate")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RouteSweep, phase::after_rename)
    ->Name("BM_RouteSweep/afterrename")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RouteSweep, phase::after_noted_rename)
    ->Name("BM_RouteSweep/afternotedrename")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RouteSweep, phase::after_switch)
    ->Name("BM_RouteSweep/afterswitch")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RouteSweep, phase::after_mass_edit)
    ->Name("BM_RouteSweep/aftermassedit")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RouteSweep, phase::after_soap_edit)
    ->Name("BM_RouteSweep/aftersoapedit")
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RouteSweepEnd)->Iterations(1);
