// One mass edit save of 1,000 and of 5,000 TCP monitors with three columns (name, port, address)
// against 1,000 single saves of the same three settings on the edit page, record files in a
// temporary folder.
// Reports the request time and the longest wait of a reader for the configuration lock (the
// write-lock hold). The reader also counts, under each of its holds, the monitors that carry the
// new name: a view of some but not all of them is a "partial_views" count; at its first view of
// all of them it reads every record file, and a file still without the new name counts in
// "files_after_release" (the files are written after the hand-over's hold, so this counts how far
// the disk was behind at that moment; "partial_views" stays 0).
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "web/bench/bench_store.h"
#include "web/bench/lock_probe.h"
#include "web/pages/massedit/massedit_pages.h"
#include "web/pages/monitors/monitor_edit.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "web/web_test_support.h"
#include "harness/test_paths.h"

namespace {

int monitor_count = 1000;  // set by each benchmark before its store is made
constexpr int64_t first_id = 1000;
constexpr uint32_t tcp_type = 31;

struct store : kx_bench::admin_session {
  std::string dir = (std::filesystem::temp_directory_path() / "kx_massedit_bench").string();
  store() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/config/monitors");
    config_set_store_root(dir);
    tpl_registry_reset();
    tpl_startup_load((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
    cfg_sessions().insert(session.get());
    for (int i = 0; i < monitor_count; ++i) {
      const int64_t id = first_id + i;
      config_ref r(config_create_object(tcp_type, id));
      const std::string t = "<monitor><id>" + std::to_string(id) + "</id><typeid>31</typeid><enabled>false</enabled>"
                            "<testing><up>60</up><warn>60</warn><down>60</down><lost>60</lost></testing>"
                            "<notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>10</maxtest><nv><ui>"
                            "<name>m" + std::to_string(id) + "</name></ui><addr>127.0.0.1</addr><port>80</port></nv>"
                            "</monitor>";
      r->attach_tree(xml_parse(t.c_str()), true);
      cfg_monitors().insert(r.get());
      config_write_object_file(r->copy_for_save(), id);
    }
  }
  ~store() {
    cfg_monitors().clear();
    cfg_sessions().clear();
    tpl_registry_reset();
    config_set_store_root(".");
    std::filesystem::remove_all(dir);
  }
  std::string file_of(int64_t id) const { return dir + "/config/monitors/" + std::to_string(id) + ".x"; }
};

// The name a run gives every monitor.
std::string name_of(int run, int64_t id) { return "r" + std::to_string(run) + "-" + std::to_string(id); }

// Under the reader's hold: how many monitors carry the run's names.
int renamed(int run) {
  int n = 0;
  for (int i = 0; i < monitor_count; ++i) {
    const config_ref m = cfg_monitors().find(first_id + i);
    if (m && name_of(run, first_id + i) == xml_get_text(m->tree(), "nv/ui/name", "")) ++n;
  }
  return n;
}

// The probe's check over one run: views of some but not all new names, and, at the first view of
// all, the files that do not hold theirs yet.
struct visibility {
  int run = 0;
  std::atomic<int> partial{0}, late_files{0};
  bool seen_all = false;
  const store* s = nullptr;
  void operator()() {
    const int n = renamed(run);
    if (n > 0 && n < monitor_count) ++partial;
    if (n != monitor_count || seen_all) return;
    seen_all = true;
    for (int i = 0; i < monitor_count; ++i) {
      const std::string want = name_of(run, first_id + i);
      int64_t rid = 0;
      uint32_t type = 0;
      const char* error = nullptr;
      xml_ptr t = config_read_object_file(s->file_of(first_id + i), &rid, &type, &error);
      if (!t || want != xml_get_text(t.get(), "nv/ui/name", "")) ++late_files;
    }
  }
};

void BM_MassEditSave(benchmark::State& state) {
  monitor_count = int(state.range(0));
  store s;
  int run = 0;
  double hold = 0;
  int partial = 0, late = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++run;
    cgi_fields body{{"c0", "x(nv/ui/name)"}, {"c1", "x(nv/port)"}, {"c2", "x(nv/addr)"}};
    for (int i = 0; i < monitor_count; ++i) {
      const std::string id = std::to_string(first_id + i);
      body.emplace_back(id + ":0", name_of(run, first_id + i));
      body.emplace_back(id + ":1", std::to_string(1000 + run));
      body.emplace_back(id + ":2", "127.0.0." + std::to_string(1 + run % 200));
    }
    visibility seen;
    seen.run = run;
    seen.s = &s;
    state.ResumeTiming();
    {
      kx_bench::lock_probe probe([&seen] { seen(); });
      xml_ptr request(xml_parse("<r><verb>post</verb><sid>77</sid><fields><field><name>Host</name><value>h</value>"
                                "</field></fields></r>"));
      webtest::socket_pair sp;
      cgi_monitors_massedit(*sp.c, request.get(), true, {{"ajax", "true"}}, body, s.vs(), s.user());
      const std::string reply = sp.read(60000);
      if (reply.find("\"err\":[]") == std::string::npos) state.SkipWithError(("refused: " + reply).c_str());
      hold = std::max(hold, probe.stop());
    }
    partial += seen.partial.load();
    late += seen.late_files.load();
  }
  state.counters["write_lock_hold_ms"] = hold;
  state.counters["partial_views"] = partial;
  state.counters["files_after_release"] = late;
}
BENCHMARK(BM_MassEditSave)->Arg(kx_bench::sized(1000, 50))->Arg(kx_bench::sized(5000, 100))->Unit(benchmark::kMillisecond)->Iterations(kx_bench::iterations(3));

void BM_1000SingleEditSaves(benchmark::State& state) {
  monitor_count = kx_bench::sized(1000, 50);
  store s;
  int run = 0;
  double hold = 0;
  for (auto _ : state) {
    ++run;
    kx_bench::lock_probe probe;
    for (int i = 0; i < monitor_count; ++i) {
      const int64_t id = first_id + i;
      const cgi_fields query{{"id", std::to_string(id)}};
      const cgi_fields saving{{"id", std::to_string(id)}, {"save", "true"}};
      const cgi_fields body{{"object/nv/ui/name", name_of(run, id)},
                            {"object/nv/port", std::to_string(1000 + run)},
                            {"object/nv/addr", "127.0.0." + std::to_string(1 + run % 200)}};
      // The page first (it copies the monitor for the session), then the save.
      {
        xml_ptr request(xml_parse("<r><verb>get</verb><sid>77</sid><fields><field><name>Host</name><value>h</value>"
                                  "</field></fields></r>"));
        webtest::socket_pair sp;
        cgi_monitors_edit(*sp.c, request.get(), true, query, {}, s.vs(), s.user());
      }
      xml_ptr request(xml_parse("<r><verb>post</verb><sid>77</sid><fields><field><name>Host</name><value>h</value>"
                                "</field></fields></r>"));
      webtest::socket_pair sp;
      cgi_monitors_edit(*sp.c, request.get(), true, saving, body, s.vs(), s.user());
    }
    hold = std::max(hold, probe.stop());
    state.PauseTiming();
    state.counters["renamed"] = renamed(run);
    state.ResumeTiming();
  }
  state.counters["write_lock_hold_ms"] = hold;
}
BENCHMARK(BM_1000SingleEditSaves)->Unit(benchmark::kMillisecond)->Iterations(kx_bench::iterations(3));

}  // namespace
