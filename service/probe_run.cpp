#include "service/probe_run.h"

#include "base/crash_record.h"
#include "base/log_line.h"
#include "base/strutil.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/contentgen_obj.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/quirks.h"
#include "config/smartgroup_obj.h"
#include "config/runtime_event_switches.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "service/alert_dispatch.h"
#include "service/due_queue.h"
#include "service/monitor_thresholds.h"
#include "service/scheduler.h"
#include "service/stats_log.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

namespace {

// The monitors whose failures currently go without an alert (the condition is logged at its start
// and end only: a down monitor is tested again and again).
struct unalerted_set {
  std::mutex lock;
  std::unordered_set<int64_t> ids;  // guarded by lock
  bool enter(int64_t id) {
    std::lock_guard<std::mutex> g(lock);
    return ids.insert(id).second;
  }
  bool leave(int64_t id) {
    std::lock_guard<std::mutex> g(lock);
    return ids.erase(id) != 0;
  }
};
unalerted_set& unalerted_monitors() {
  static unalerted_set s;
  return s;
}

constexpr size_t monfail_switch = 1;
constexpr size_t monrecover_switch = 2;

// The start times of the previous and of this test, for the types that compute rates from them.
bool wants_start_times(uint32_t type_id) { return type_id == 24 || type_id == 37; }

// The number of distinct monitors, other than this one, that a holding container depends on and
// that are down or lost.
uint32_t failed_dependencies(const config_obj_array& containers, int64_t self) {
  std::unordered_set<int64_t> failed;
  for (config_obj* c : containers) {
    kx6_group_obj* g = config_as_group(c);
    if (!g) continue;
    for (const auto& d : g->dependencies().entries()) {
      auto* m = dynamic_cast<kx6_monitor_obj*>(d.record);
      if (!m || d.id == self) continue;
      const uint32_t s = m->state.load();
      if (s == MONITOR_DOWN || s == MONITOR_LOST) failed.insert(d.id);
    }
  }
  return static_cast<uint32_t>(failed.size());
}

// A ".mon." key through the monitor's own keys; a plain tree path through the base lookup (the
// monitor answers no plain path itself, so its name would come out empty).
std::string property_text(config_obj& r, const char* key) {
  sz_ptr text;
  const bool found = key[0] == '.' ? r.get_property(key, text) : r.base_get_property(key, text);
  if (!found || !text) return {};
  return text.get();
}

void log_recovered(kx6_monitor_obj& m) {
  if (!runtime_event_switch_on(monrecover_switch)) return;
  log_line line("monitor recovered");
  line.add_field("name", property_text(m, "nv/ui/name"));
  line.add_field("type", std::to_string(m.type_id()));
  line.add_field("id", std::to_string(m.id()));
}

void log_failed(kx6_monitor_obj& m, bool critical) {
  if (!runtime_event_switch_on(monfail_switch)) return;
  log_line line("monitor test failed");
  line.add_field("critical", critical ? "true" : "false");
  sz_ptr status;
  if (m.get_property(".mon.status", status) && status) {
    std::string e = status.get();
    while (!e.empty() && (e.back() == ' ' || e.back() == '\t')) e.pop_back();
    line.add_field("error", e);
  }
  line.add_field("device", property_text(m, ".mon.parent.nv/ui/name"));
  line.add_field("name", property_text(m, "nv/ui/name"));
  line.add_field("type", std::to_string(m.type_id()));
  line.add_field("id", std::to_string(m.id()));
}

uint32_t interval_for(const kx6_monitor_obj& m, uint32_t state) {
  switch (state) {
    case MONITOR_WARN: return m.interval_warn.load();
    case MONITOR_DOWN: return m.interval_down.load();
    case MONITOR_LOST: return m.interval_lost.load();
    default: return m.interval_up.load();
  }
}

}  // namespace

void probe_thread_main(std::unique_ptr<probe_holder> holder) {
  fatal_guard guard("probe");
  if (holder && holder->monitor) {
    guard.set_field("id", holder->monitor->id());
    guard.set_field("type", static_cast<int64_t>(holder->monitor->type_id()));
  }
  guard.set_exception_code_field("ExCode");
  monitor_probe_run(std::move(holder));
}

void monitor_probe_run(std::unique_ptr<probe_holder> holder) {
  config_ref ref = holder ? std::move(holder->monitor) : config_ref();
  holder.reset();
  auto* m = dynamic_cast<kx6_monitor_obj*>(ref.get());
  if (!m) {
    probe_run_ended();
    return;
  }

  // 1-2. The run record and the probe's copy of the settings, under the read lock.
  auto run = std::make_unique<monitor_run_record>();
  run->start = kx6_monitor_obj::now();
  xml_ptr probe_settings;
  {
    config_lock_guard guard("probe");
    guard.lock_read();
    run->results = m->results();
    probe_settings = m->copy_for_save();
    run->id = m->id();
    run->type_id = m->type_id();
    run->state_before = static_cast<int32_t>(m->state.load());
    guard.unlock();
  }

  // 3. The probe, without any lock.
  xml_ptr info;
  if (!m->probe) {
    run->results.clear();
    run->results.append(0, 0.0);
    run->results.append(1, 4294967295.0);  // -1: this object is not ready for execution
  } else {
    if (wants_start_times(run->type_id)) {
      run->results.set(58, static_cast<double>(m->lastrun.load()));
      run->results.set(59, static_cast<double>(run->start));
    }
    info = m->probe(probe_settings, static_cast<int32_t>(m->maxtest.load()), run->results);
  }
  const uint32_t end = kx6_monitor_obj::now();

  // 5.
  bool pass = run->results.passed();
  const uint32_t up = m->interval_up.load();
  const uint32_t span = (end - run->start) + 1 + up;
  run->span = span;

  // 6-13. Under the configuration lock (for writing when SmartGroups keep cached memberships).
  int32_t state_after = run->state_before;
  bool record_stats = false;
  bool removed = false;
  do {
    config_lock_guard guard("probe");
    const bool smartgroup_cache = quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).enabled();
    if (smartgroup_cache)
      guard.lock_write();
    else
      guard.lock_read();

    // 4. A monitor removed (or replaced) while its probe ran: nothing more happens. The store
    // deletes under the write lock, so this check and the state change below cannot be split.
    if (cfg_monitors().find(run->id).get() != m) {
      removed = true;
      guard.unlock();
      break;
    }

    // 7. Thresholds, then the results become the monitor's. They read the record's own tree under
    // this lock: the probe may have changed or freed its copy.
    monitor_thresholds_apply(run->type_id, m->tree(), pass, *run);
    m->set_results(run->results);

    // 8. Containers and failed dependencies.
    config_obj_array containers;
    uint32_t failed = 0;
    const uint32_t state_now = m->state.load();
    // A pass that can end a failure needs them for its recovery alerts: one from up or untested
    // cannot, unless it carries the alert step of a failure from before the start.
    if (pass && (state_now == MONITOR_UP || state_now == MONITOR_UNINITIALIZED) && m->alert_level.load() == 0) {
      if (info) containers = config_containers_holding(run->id);
    } else {
      // Memberships that follow monitor states are computed afresh after this test.
      if (smartgroup_cache) config_mark_state_smartgroups_stale();
      containers = config_containers_holding(run->id);
      failed = failed_dependencies(containers, run->id);
    }

    // 9-10.
    monitor_state_snapshot before;
    const uint32_t result = m->change_state_from_test(pass, failed == 0, run->start, span, before);
    state_after = static_cast<int32_t>(m->state.load());
    if (state_after == MONITOR_WARN || state_after == MONITOR_DOWN || state_after == MONITOR_LOST)
      run->span = span + interval_for(*m, static_cast<uint32_t>(state_after)) - up;

    // 11. Alerts.
    if (result == MONITOR_STEP_ALERT) {
      // Said once when a monitor's failures start to go without alerts, and once when that ends.
      if (!alert_dispatch_bad(*m, containers)) {
        if (unalerted_monitors().enter(run->id))
          std::printf("[%u] no alerts were sent for monitor %lld\n", kx6_monitor_obj::now(),
                      static_cast<long long>(run->id));
      } else if (unalerted_monitors().leave(run->id)) {
        std::printf("[%u] alerts are sent again for monitor %lld\n", kx6_monitor_obj::now(),
                    static_cast<long long>(run->id));
      }
    } else if (result == MONITOR_STEP_RECOVERED) {
      if (unalerted_monitors().leave(run->id))
        std::printf("[%u] monitor %lld is up again; no alerts were sent while it was down\n", kx6_monitor_obj::now(),
                    static_cast<long long>(run->id));
      if (!alert_dispatch_recovery(*m, before, containers))
        std::printf("[%u] no recovery alerts were sent for monitor %lld\n", kx6_monitor_obj::now(),
                    static_cast<long long>(run->id));
    }

    // 12. Runtime events.
    if (pass && result == MONITOR_STEP_RECOVERED) log_recovered(*m);
    // A down monitor is tested again and again: its failure is said when its state changes.
    if (!pass && static_cast<int32_t>(before.state) != state_after) log_failed(*m, failed == 0);

    // 13. Info alerts.
    if (info) {
      // The matches become readable texts, one value each: the info alerts send one per text.
      const config_ref generator = cfg_singleton_get(config_typeid::content_generator);
      kx6_contentgen_obj::add_alert_messages(generator.get(), info.get(), m);
      alert_dispatch_info(*m, info.get(), containers);
      info.reset();
    }
    containers.release();
    m->inprogress.store(0);
    due_queue_touch(*m);  // due again at its next run
    record_stats = m->stats_enabled.load();
    guard.unlock();
  } while (false);

  // 14. The statistics lock only after the configuration lock is released.
  if (record_stats && !removed) stats_log_append(run->state_before, state_after, *run);
  // Everything is freed before the count falls: a stop that waits for it finds nothing running.
  info.reset();
  ref.reset();
  run.reset();
  probe_settings.reset();
  probe_run_ended();
}
