#include "service/periodic_tasks.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error_text.h"
#include "base/impersonation.h"
#include "base/job_queue.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/seconds_setting.h"
#include "base/socket.h"
#include "base/taskman.h"
#include "base/tlogcommit_value.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_logon.h"
#include "config/maintenance_obj.h"
#include "config/monitor_obj.h"
#include "config/netscan_pending.h"
#include "config/networkscan_obj.h"
#include "config/quirks.h"
#include "config/singletons.h"
#include "config/task_routines.h"
#include "config/threshold_history.h"
#include "monitors/runner_launch.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/waitable.h"
#include "service/report_link.h"
#include "service/service_recovery.h"
#include "service/stats_log.h"
#include "web/server/web_session.h"

namespace {

using store_hold = config_store_hold;

std::atomic<platform::event*>& shutdown_event() {
  static std::atomic<platform::event*> e{nullptr};
  return e;
}

uint32_t now_seconds() {
  if (uint32_t (*f)() = periodic_task_hooks_table().now) return f();
  return static_cast<uint32_t>(std::time(nullptr));
}

// Waits `ms` on the shutdown event; true when it was set (or when there is no event and no wait).
bool wait_shutdown(uint32_t ms) {
  platform::event* e = shutdown_event().load();
  if (!e) {
    if (ms) ::usleep(ms >= 4294967 ? 0xFFFFFFFFu : ms * 1000u);
    return false;
  }
  return platform::wait_for_single(*e, ms) == platform::WAIT_OBJECT_0;
}
bool shutdown_requested() {
  platform::event* e = shutdown_event().load();
  return e && e->is_set();
}

std::atomic<uint32_t>& flush_runs() {
  static std::atomic<uint32_t> n{0};
  return n;
}
std::atomic<uint32_t>& commit_day() {
  static std::atomic<uint32_t> d{0};
  return d;
}

struct membership {
  std::mutex lock;
  std::unordered_map<int64_t, uint32_t> counts;  // guarded by lock
};
membership& maint_table() {
  static membership m;
  return m;
}

// The data of each schedule's open window (from its start until its finish step), by schedule id;
// under the store's write lock.
std::unordered_map<int64_t, maintenance_task_data*>& open_windows() {
  static std::unordered_map<int64_t, maintenance_task_data*> w;
  return w;
}

// The monitors held from the service's start for windows already open then, by schedule id, until
// the window's task begins (and holds them itself) or finishes; under the store's write lock.
std::unordered_map<int64_t, std::unique_ptr<MemQ>>& start_holds() {
  static std::unordered_map<int64_t, std::unique_ptr<MemQ>> h;
  return h;
}

void release_start_hold(int64_t schedule_id);

void set_monitor_state_for(int64_t id, bool entering) {
  config_ref r = cfg_monitors().find(id);
  auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
  if (!m) return;
  m->change_state(m->enabled ? (entering ? 6u : 7u) : 5u);
}

bool digits_only(const char* s) {
  if (!s || !*s) return false;
  for (const char* p = s; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

void noop_task(void*) {}

// The statistics roll's follow-up runs (a retry while it could not be asked for, the first run
// after the next UTC midnight) are queued only once the service's plan is queued.
std::atomic<bool>& roll_follow_ups() {
  static std::atomic<bool> on{false};
  return on;
}
constexpr int64_t roll_follow_up_key = 0x64627261;  // one follow-up queued at a time

// KX_ROLL_RETRY_SECONDS shortens the retry for tests that must see a window pass without a request.
uint32_t roll_retry_seconds() {
  static const uint32_t seconds =
      seconds_setting("KX_ROLL_RETRY_SECONDS", roll_retry_default, "the statistics roll is tried again after a failed try in");
  return seconds;
}

// KX_STATS_FLUSH_SECONDS (1 to 10; for tests) shortens the statistics flush's period, so a test
// need not outwait ten seconds for its records to be on disk.
uint32_t statistics_flush_seconds() {
  static const uint32_t seconds =
      seconds_setting("KX_STATS_FLUSH_SECONDS", statistics_flush_period, "the statistics are flushed every");
  return seconds;
}

// The task clock is the real clock; the follow-up's due time is the task clock's offset from it.
void queue_roll_follow_up(uint32_t seconds_from_now) {
  if (!roll_follow_ups()) return;
  const uint32_t due = static_cast<uint32_t>(std::time(nullptr)) + seconds_from_now;
  dyntask_lock();
  dyntask_schedule("dbrollnext", statistics_roll_task, nullptr, nullptr, due, 0, false, roll_follow_up_key);
  dyntask_unlock();
}

std::atomic<int64_t>& test_clock_offset() {
  static std::atomic<int64_t> s{0};
  return s;
}
uint32_t offset_clock() { return static_cast<uint32_t>(std::time(nullptr) + test_clock_offset().load()); }

// KX_TEST_CLOCK_OFFSET (signed seconds) moves the clock of these tasks, so a test can run the
// service across a UTC midnight of its choosing.
void install_test_clock() {
  roll_retry_seconds();  // an override is logged at the start, whether or not a retry comes
  const char* text = std::getenv("KX_TEST_CLOCK_OFFSET");
  if (!text || !*text || periodic_task_hooks_table().now) return;
  char* end = nullptr;
  errno = 0;
  const long long offset = std::strtoll(text, &end, 10);
  if (errno || *end) return;
  test_clock_offset() = offset;
  periodic_task_hooks_table().now = offset_clock;
  service_logger()->warn("the periodic tasks' clock runs {} s from the system clock (KX_TEST_CLOCK_OFFSET)", offset);
}

// The ids in the task data's queue, 8 bytes each, low half first.
std::vector<int64_t> queued_ids(const MemQ* q) {
  std::vector<int64_t> ids;
  if (!q) return ids;
  for (uint32_t off = 0; off + 8 <= q->count(); off += 8) {
    unsigned char b[8];
    q->peek(b, 8, off);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    ids.push_back(static_cast<int64_t>(v));
  }
  return ids;
}

// Window start shared by both bodies, under the store's write lock: monitors in, schedule active,
// run counted. False when the schedule is gone.
bool window_enter(maintenance_task_data* data, kx6_maintenance_obj*& schedule, config_ref& hold) {
  hold = cfg_maints().find(data->schedule_id);
  schedule = dynamic_cast<kx6_maintenance_obj*>(hold.get());
  if (!schedule) return false;
  auto ids = std::make_unique<MemQ>();
  schedule->collect_monitor_ids(ids.get());
  for (int64_t id : queued_ids(ids.get())) maintenance_monitor_enter(id);
  release_start_hold(data->schedule_id);  // after the window's own hold: a monitor in both stays held
  data->monitor_ids = ids->empty() ? nullptr : std::move(ids);
  open_windows()[data->schedule_id] = data;
  schedule->active = true;
  if (schedule->until_kind == kx6_maintenance_obj::until_runs && !schedule->window_counted()) schedule->save_state();
  return true;
}

void release_start_hold(int64_t schedule_id) {
  auto held = start_holds().find(schedule_id);
  if (held == start_holds().end()) return;
  for (int64_t id : queued_ids(held->second.get())) maintenance_monitor_leave(id);
  start_holds().erase(held);
}

// The services of an action item: an element of names, or a text of names separated by commas.
xml_ptr service_list(const xml_obj* item) {
  if (xml_obj* list = xml_find_child(item, "services")) return xml_ptr(xml_clone(list));
  const char* text = xml_value_text(item, "services");
  if (!text || !*text) return nullptr;
  xml_ptr list(xml_new());
  std::string all(text);
  int n = 0;
  for (size_t p = 0; p <= all.size();) {
    size_t e = all.find(',', p);
    if (e == std::string::npos) e = all.size();
    std::string name = all.substr(p, e - p);
    const size_t b = name.find_first_not_of(" \t"), l = name.find_last_not_of(" \t");
    if (b != std::string::npos) xml_add_value(list.get(), ("s" + std::to_string(n++)).c_str(), name.substr(b, l - b + 1).c_str());
    p = e + 1;
  }
  return n ? std::move(list) : nullptr;
}

// One "restart" or "stop" item; skipped when its credential cannot be used.
void run_service_item(const xml_obj* item, bool restart) {
  const char* target = xml_value_text(item, "target");
  xml_ptr list = service_list(item);
  if (!target || !list) return;
  const char* creds = xml_value_text(item, "creds");
  credential_logon logon(digits_only(creds) ? std::strtoull(creds, nullptr, 10) : 0);
  int32_t result = 0;
  uint32_t win_error = 0;
  bool is_win = false;
  if (!logon.impersonate(result, win_error, is_win)) return;
  const char* where = maintenance_target_is_local(target) ? nullptr : target;
  if (restart)
    service_recovery_restart(where, list.get());
  else
    service_recovery_stop(where, list.get());
}

// A reboot item: the machine restarts (when it can) and the log says so either way.
void reboot_item(const xml_obj* item) {
  const char* target = xml_value_text(item, "target");
  const std::string where = target && *target ? target : "localhost";
  if (server_reboot(where.c_str(), xml_value_text(item, "creds"))) {
    service_logger()->info("maintenance reboot of {} initiated", where);
    service_logger()->flush();
  } else {
    service_logger()->error("maintenance reboot of {} failed - {}", where, win32_error_text(platform::last_error()));
  }
}

}  // namespace

periodic_task_hooks& periodic_task_hooks_table() {
  static periodic_task_hooks h;
  return h;
}

void periodic_tasks_set_shutdown_event(platform::event* shutdown) { shutdown_event() = shutdown; }

std::vector<periodic_task_row> periodic_task_plan(uint32_t now) {
  return {
      {"fileflush", fileflush_task, (now / 120 + 2) * 120, 120},
      {"bridge", rpt_link_thread, 0, 60},
      {"dbroll", statistics_roll_task, (now / 3600) * 3600 + 1, 3600},
      {"msghubflush", msghub_flush_task, (now / 60 + 2) * 60, 60},
      {"updaterecs", netscan_checkcount_update, 0, 15},
      {"statsflush", statistics_flush_task, now + statistics_flush_first_delay, statistics_flush_seconds()},
  };
}

bool periodic_tasks_queue(uint32_t now, platform::event* shutdown) {
  install_test_clock();
  roll_follow_ups() = true;
  bool all = true;
  for (const periodic_task_row& r : periodic_task_plan(now)) {
    void* user = r.task == rpt_link_thread ? static_cast<void*>(shutdown) : nullptr;
    dyntask_lock();
    all = dyntask_schedule(r.name, r.task, nullptr, user, r.first_run, r.period, false, 0) && all;
    dyntask_unlock();
  }
  return all;
}

uint32_t fileflush_run_count() { return flush_runs(); }

void logon_cache_limits(uint32_t& idle, uint32_t& max_age) {
  auto read = [](const char* name, int64_t def) {
    int64_t v = def;
    if (!quirks_get(name, v)) v = def;
    return static_cast<uint32_t>(v < 0 ? 0 : v > 86400 ? 86400 : v);
  };
  idle = read("monitoring.logins.keepalive", 900);
  max_age = read("monitoring.logins.maxlife", 14400);
}

void statistics_flush_task(void*) {
  // Every run writes what is queued, so a killed service loses at most one period of records; a
  // log that could not be opened (full disk) is opened again here.
  // (Not while the service stops: the stop closes the log for good.)
  kx::critical_section_lock hold(stats_log_lock());
  if (stats_log_is_open())
    stats_log_roll(1, 33554432);
  else if (!shutdown_requested())
    stats_log_open();
}

void fileflush_task(void*) {
  std::fflush(stdout);
  flush_runs().fetch_add(1);
  statistics_flush_task(nullptr);
  {
    std::unordered_set<int64_t> keep;
    store_hold hold_("fileflush", false);
    if (hold_.held) {
      for (const auto& e : cfg_monitors().entries()) keep.insert(e.id);
      hold_.release();
      threshold_history_prune_except(keep);
    }
  }
  web_session_expire_task(nullptr);
  uint32_t idle = 0, age = 0;
  logon_cache_limits(idle, age);
  impersonation_cache_sweep(idle, age);
  wmi_runner_hosts_sweep(now_seconds());
}

void msghub_flush_task(void*) { job_queue_trim(); }

void netscan_checkcount_update(void*) {
  for (int pass = 0; pass < 10; ++pass) {
    if (pass && wait_shutdown(100)) return;
    {
      // Nothing pending (nearly every run) is seen under a read hold: an empty write hold would
      // still end a store write and void every text kept for reuse across requests.
      store_hold look("updaterecs", false);
      if (!look.held) return;
      const std::unordered_set<int64_t>* pending = netscan_pending_updates();
      if (!pending || pending->empty()) return;
    }
    store_hold hold_("updaterecs", true);
    if (!hold_.held) return;
    std::unordered_set<int64_t>* pending = netscan_pending_updates();
    if (!pending || pending->empty()) return;
    const int64_t id = *pending->begin();
    pending->erase(pending->begin());
    config_ref scan = cfg_singleton_get(KX6_NETWORKSCAN_TYPEID);
    xml_obj* entries = scan ? xml_find_child(scan->tree(), "entries") : nullptr;
    const std::string file = std::to_string(id);
    // The list's entries keep their file id as a value; "@file" is its attribute form.
    xml_obj* entry = entries ? xml_find_child_with_value(entries, "entry", "file", file.c_str(), false) : nullptr;
    if (!entry && entries) entry = xml_find_child_with_value(entries, "entry", "@file", file.c_str(), false);
    auto recommend = periodic_task_hooks_table().monrec_recommend_for_address;
    if (!entry || !recommend) continue;
    const int n = recommend(file.c_str(), entry);
    if (n >= 0) xml_set_value(entry, "checkcount", std::to_string(n).c_str());
  }
}

uint32_t tlogcommit_day() { return commit_day(); }
void set_tlogcommit_day(uint32_t day) { commit_day() = day; }

void statistics_roll_task(void*) {
  if (commit_day() == 0) {
    platform::reg_key k;
    platform::reg_value v;
    uint32_t day = 0;
    // Only a DWORD counts; the reporting service keeps the value, this installation's own.
    constexpr const char* key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrix\\Kestrix8";
    if (platform::reg_key::open(key, true, k) == 0 && tlogcommit_query(key, ".", v) == 0 &&
        v.type == platform::REG_DWORD && v.as_dword(day) && day < 23741)
      commit_day() = day;
  }
  const uint32_t now = now_seconds(), today = now / 86400;
  // Whatever this run does, the first run after the coming midnight asks for that day's roll, so a
  // service restarted more often than hourly still asks once a day.
  const uint32_t to_midnight = (today + 1) * 86400 + 1 - now;
  if (commit_day() >= today) return queue_roll_follow_up(to_midnight);
  rpt_bridge_session* link = rpt_link_acquire();
  if (!link) {
    // At start-up this run comes before the report link is up: tried again soon, not an hour later.
    return queue_roll_follow_up(std::min(roll_retry_seconds(), to_midnight));
  }
  {
    kx::critical_section_lock hold(stats_log_lock());
    if (stats_log_is_open())
      stats_log_roll(0, 0);
    else if (!shutdown_requested())
      stats_log_open();
  }
  rpt_link_release(link);
  if (rpt_send_nowait("db.roll.1", nullptr)) {
    commit_day() = today;
    queue_roll_follow_up(to_midnight);
  } else {
    queue_roll_follow_up(std::min(roll_retry_seconds(), to_midnight));
  }
}

// ------------------------------------------------------------------------------------ maintenance

bool maintenance_monitor_enter(int64_t id) {
  if (id == 0) return false;
  bool inserted = false;
  {
    std::lock_guard<std::mutex> hold(maint_table().lock);
    if (maint_table().counts.empty()) maint_table().counts.reserve(64);
    uint32_t& n = maint_table().counts[id];
    inserted = n == 0;
    if (n < 0xFFFFFFFFu) ++n;
  }
  if (inserted) set_monitor_state_for(id, true);
  return true;
}

void maintenance_monitor_leave(int64_t id) {
  if (id == 0) return;
  {
    std::lock_guard<std::mutex> hold(maint_table().lock);
    auto it = maint_table().counts.find(id);
    if (it == maint_table().counts.end()) return;
    if (it->second > 1) {
      --it->second;
      return;
    }
    maint_table().counts.erase(it);
  }
  set_monitor_state_for(id, false);
}

uint32_t maintenance_monitor_count(int64_t id) {
  std::lock_guard<std::mutex> hold(maint_table().lock);
  auto it = maint_table().counts.find(id);
  return it == maint_table().counts.end() ? 0 : it->second;
}

void maintenance_window_begin(void* user) {
  auto* data = static_cast<maintenance_task_data*>(user);
  if (!data) return;
  uint32_t end = 0;
  {
    store_hold hold_("maintdowait", true);
    if (!hold_.held) return;
    kx6_maintenance_obj* schedule = nullptr;
    config_ref hold;
    if (!window_enter(data, schedule, hold)) return;
    end = schedule->window_end;
  }
  dyntask_lock();
  dyntask_rebind_current(noop_task, end, nullptr, nullptr, data->schedule_id, false);
  dyntask_unlock();
}

void maintenance_window_actions(void* user) {
  auto* data = static_cast<maintenance_task_data*>(user);
  if (!data) return;
  xml_ptr copy;
  {
    store_hold hold_("maintdoaction", true);
    if (hold_.held) {
      kx6_maintenance_obj* schedule = nullptr;
      config_ref hold;
      if (window_enter(data, schedule, hold)) {
        schedule->actions_running = true;
        if (schedule->tree()) copy.reset(xml_clone(schedule->tree()));
      }
    }
  }
  xml_obj* actions = copy ? xml_find_path(copy.get(), "nv/actions", nullptr, nullptr, true) : nullptr;
  xml_iter it{actions};
  const char* name = nullptr;
  xml_obj* item = nullptr;
  xml_value* value = nullptr;
  while (actions && xml_iter_next(it, &name, &item, &value)) {
    if (!item) continue;
    if (shutdown_requested()) break;
    const char* action = xml_value_text(item, "action");
    if (!action) continue;
    if (::strcasecmp(action, "reboot") == 0) {
      reboot_item(item);
    } else if (::strcasecmp(action, "restart") == 0 || ::strcasecmp(action, "stop") == 0) {
      run_service_item(item, ::strcasecmp(action, "restart") == 0);
    } else if (::strcasecmp(action, "pause") == 0) {
      uint32_t ms = 0;
      if (maintenance_pause_ms(xml_value_text(item, "minutes"), xml_value_text(item, "seconds"), ms) &&
          wait_shutdown(ms))
        break;
    }
  }
  wait_shutdown(5000);
}

void maintenance_window_finish(void* user) {
  auto* data = static_cast<maintenance_task_data*>(user);
  if (!data) return;
  bool rearm = false;
  uint32_t start = 0;
  int32_t mode = 0;
  {
    store_hold hold_("maintfinish", true);
    config_ref hold = cfg_maints().find(data->schedule_id);
    auto* schedule = dynamic_cast<kx6_maintenance_obj*>(hold.get());
    if (auto open = open_windows().find(data->schedule_id); open != open_windows().end() && open->second == data)
      open_windows().erase(open);
    // While the service stops, its probes run on until the scheduler ends: a monitor let go here
    // would be tested, and alert, inside its window. It stays held until the process ends.
    if (!shutdown_requested()) {
      for (int64_t id : queued_ids(data->monitor_ids.get())) maintenance_monitor_leave(id);
      release_start_hold(data->schedule_id);  // a window cancelled before it began
    }
    data->monitor_ids.reset();
    if (schedule && dyntask_reschedule_allowed() && !shutdown_requested()) {
      schedule->active = false;
      schedule->actions_running = false;
      const uint32_t now = now_seconds();
      schedule->create_time_window(now % 60 ? now - now % 60 + 60 : now);
      if (!schedule->expired && schedule->window_start) {
        rearm = true;
        start = schedule->window_start;
        mode = schedule->mode;
      }
    } else if (schedule) {
      schedule->active = false;
      schedule->actions_running = false;
    }
  }
  if (rearm) {
    dyntask_lock();
    rearm = dyntask_rebind_current(mode == 1 ? maintenance_window_actions : maintenance_window_begin, start, nullptr,
                                   nullptr, data->schedule_id, false);
    dyntask_unlock();
  }
  if (!rearm) delete data;
}

void maintenance_hold_open_windows(uint32_t now) {
  store_hold hold_("maintstart", true);
  if (!hold_.held) return;
  for (const auto& e : cfg_maints().entries()) {
    auto* schedule = dynamic_cast<kx6_maintenance_obj*>(e.record);
    if (!schedule || schedule->expired || schedule->active || start_holds().count(e.id) || !schedule->window_start ||
        schedule->window_start > now || now >= schedule->window_end)
      continue;
    auto ids = std::make_unique<MemQ>();
    schedule->collect_monitor_ids(ids.get());
    for (int64_t id : queued_ids(ids.get())) maintenance_monitor_enter(id);
    start_holds()[e.id] = std::move(ids);
  }
}

void maintenance_window_retarget(int64_t schedule_id) {
  store_hold hold_("mainttargets", true);
  auto open = open_windows().find(schedule_id);
  if (open == open_windows().end()) return;
  maintenance_task_data* data = open->second;
  config_ref hold = cfg_maints().find(schedule_id);
  auto* schedule = dynamic_cast<kx6_maintenance_obj*>(hold.get());
  if (!schedule) return;
  auto ids = std::make_unique<MemQ>();
  schedule->collect_monitor_ids(ids.get());
  // The new set is held before the old one is let go, so a monitor in both never leaves maintenance.
  for (int64_t id : queued_ids(ids.get())) maintenance_monitor_enter(id);
  for (int64_t id : queued_ids(data->monitor_ids.get())) maintenance_monitor_leave(id);
  data->monitor_ids = ids->empty() ? nullptr : std::move(ids);
}

void periodic_tasks_install_routines() {
  config_task_routines& r = config_task_routines_table();
  r.maintenance_targets_changed = maintenance_window_retarget;
  r.maintenance_window_begin = maintenance_window_begin;
  r.maintenance_window_actions = maintenance_window_actions;
  r.maintenance_window_finish = maintenance_window_finish;
}

bool maintenance_pause_ms(const char* minutes, const char* seconds, uint32_t& ms) {
  if (!digits_only(minutes) || !digits_only(seconds)) return false;
  auto value = [](const char* s) -> uint64_t {
    uint64_t v = 0;
    for (const char* p = s; *p; ++p) {
      v = v * 10 + static_cast<uint64_t>(*p - '0');
      if (v > 0xFFFFFFFFull) return 0xFFFFFFFFull;
    }
    return v;
  };
  const uint64_t total = value(minutes) * 60000ull + value(seconds) * 1000ull;
  ms = total >= platform::INFINITE ? platform::INFINITE - 1 : static_cast<uint32_t>(total);
  return true;
}

bool maintenance_target_is_local(const char* target) {
  std::string t = target ? target : "";
  if (t.starts_with("\\\\")) t.erase(0, 2);
  if (t.empty() || t == "." || ::strcasecmp(t.c_str(), "localhost") == 0) return true;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    if (::strcasecmp(t.c_str(), host) == 0) return true;
    const char* dot = std::strchr(host, '.');
    if (dot && t.size() == static_cast<size_t>(dot - host) && ::strncasecmp(t.c_str(), host, t.size()) == 0) return true;
  }
  return is_local_address(t.c_str());
}
