// Disabling, then enabling, a device of 5,000 monitors through `monitors`/`disable`. The first
// benchmark times the two requests of an iteration and the slowest single switch, and reports a
// reader's waits for the configuration lock while they run (p50, p95 and the longest over every
// take, and over the takes that met the writer), beside the same reader's longest wait while
// nothing writes (the machine's scheduling delay at that moment). The second times the write-lock
// hold of one switch over all monitors (the same work, timed inside the lock), the copying of the
// files' images under a read lock and the writing of the files after it. The files go below
// TMPDIR, which must be on the disk for the figures to count (a tmpfs flushes nothing); the label
// says where they were.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/vfs.h>
#include <vector>

#include "base/file_replace.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_batch.h"
#include "config/record_file.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "web/bench/lock_probe.h"
#include "web/pages/monitors/monitor_actions.h"
#include "web/web_test_support.h"

namespace {

const int monitor_count = kx_bench::sized(5000, 200);
constexpr int64_t device_id = 2;

struct store {
  std::string dir = (std::filesystem::temp_directory_path() / "kx_disable_bench").string();
  config_ref device;
  store() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    config_set_store_root(dir);
    config_record_batch files;  // one flush for all: the set-up is not what is measured
    files.reserve(monitor_count);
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
      files.add(m->copy_for_save(), id);
    }
    files.write();
  }
  ~store() {
    config_as_group(device.get())->children().clear();
    cfg_monitors().clear();
    cfg_containers().clear();
    config_set_store_root(".");
    file_replace_drop_spares();  // else their background deletion races the folder's removal
    std::filesystem::remove_all(dir);
  }
  // Where the files were: the disk's flushes are most of the cost.
  std::string where() const {
    struct statfs fs;
    constexpr long tmpfs_magic = 0x01021994;
    const bool memory = ::statfs(dir.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == tmpfs_magic;
    return (memory ? "files on tmpfs, not the disk: " : "files on the disk: ") + dir;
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
  std::vector<double> waits;
  double slowest_switch_ms = 0;
  for (auto _ : state) {
    kx_bench::lock_probe probe;
    for (bool enable : {false, true}) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(request(vs, enable));
      slowest_switch_ms = std::max(
          slowest_switch_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    probe.stop();
    waits.insert(waits.end(), probe.waits().begin(), probe.waits().end());
  }
  // The reference: the same reader while nothing writes, for as long as the last iteration took.
  // What it waits here is the machine's scheduling, not the lock.
  double idle_max_ms = 0;
  {
    const auto window = std::chrono::duration<double, std::milli>(std::max(200.0, slowest_switch_ms * 2));
    kx_bench::lock_probe idle;
    std::this_thread::sleep_for(window);
    idle_max_ms = idle.stop();
  }
  state.counters["idle_reader_wait_max_ms"] = idle_max_ms;
  std::sort(waits.begin(), waits.end());
  auto at = [&waits](double q) { return waits.empty() ? 0.0 : waits[size_t(q * double(waits.size() - 1))]; };
  state.counters["reader_wait_p50_ms"] = at(0.50);
  state.counters["reader_wait_p95_ms"] = at(0.95);
  state.counters["reader_wait_max_ms"] = at(1.0);
  // The takes that met the writer's hold (the others are the reader's own lock round, ~0).
  std::vector<double> blocked;
  for (double w : waits)
    if (w >= 0.05) blocked.push_back(w);
  state.counters["blocked_takes"] = double(blocked.size());
  state.counters["blocked_wait_p50_ms"] = blocked.empty() ? 0.0 : blocked[blocked.size() / 2];
  state.counters["blocked_wait_p95_ms"] = blocked.empty() ? 0.0 : blocked[size_t(0.95 * double(blocked.size() - 1))];
  state.counters["one_switch_max_ms"] = slowest_switch_ms;
  state.SetLabel(s.where());
}
BENCHMARK(BM_DisableThenEnableADevice)->Unit(benchmark::kMillisecond)->Iterations(kx_bench::iterations(3));

static void BM_LockHoldOfOneSwitch(benchmark::State& state) {
  store s;
  std::vector<kx6_monitor_obj*> all;
  std::vector<int64_t> ids;
  for (config_obj* r : cfg_monitors().get_all()) {
    all.push_back(static_cast<kx6_monitor_obj*>(r));
    ids.push_back(r->id());
  }
  bool enable = false;
  double copies_ms = 0, files_ms = 0;
  using ms = std::chrono::duration<double, std::milli>;
  for (auto _ : state) {
    config_record_batch files;
    config_lock_guard guard("bench");
    guard.lock_write();
    const auto start = std::chrono::steady_clock::now();
    for (kx6_monitor_obj* m : all) monitor_switch_in_memory(m, enable);
    const auto held = std::chrono::steady_clock::now() - start;
    guard.unlock();
    // As the request does: the files' images are copied under a read lock, then written unlocked.
    guard.lock_read();
    const auto copy_start = std::chrono::steady_clock::now();
    monitor_add_save_images(ids, files);
    const auto copied = std::chrono::steady_clock::now();
    guard.unlock();
    files.write();
    copies_ms = std::max(copies_ms, ms(copied - copy_start).count());
    files_ms = std::max(files_ms, ms(std::chrono::steady_clock::now() - copied).count());
    state.SetIterationTime(std::chrono::duration<double>(held).count());
    enable = !enable;
  }
  state.counters["copies_under_read_ms"] = copies_ms;
  state.counters["files_after_ms"] = files_ms;
  state.SetLabel(s.where());
}
BENCHMARK(BM_LockHoldOfOneSwitch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kx_bench::iterations(4));
