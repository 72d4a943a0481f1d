// The monitor's state machine (direct changes and test steps) and its availability figure.
#include <algorithm>
#include <ctime>

#include "base/log_line.h"
#include "config/monitor_obj.h"
#include "config/quirks.h"
#include "config/runtime_event_switches.h"
#include "config/smartgroup_obj.h"
#include "config/status_version.h"
#include "config/threshold_history.h"

namespace {

// What a change of a monitor's state moves: the status version, and the kept members of the
// SmartGroups that select by state. The probe run marks those only after tests that may end a
// failure, so a first pass, a pause or a maintenance window would leave them as they were.
void state_moved() {
  config_status_advance_state();
  if (quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).enabled()) config_mark_state_smartgroups_stale();
}

// Index of the "monchange" runtime-event category.
constexpr size_t monchange_switch = 3;

std::atomic<kx6_monitor_obj::clock_fn>& clock_slot() {
  static std::atomic<kx6_monitor_obj::clock_fn> clock{nullptr};
  return clock;
}

std::atomic<kx6_monitor_obj::schedule_fn>& schedule_slot() {
  static std::atomic<kx6_monitor_obj::schedule_fn> hook{nullptr};
  return hook;
}

bool is_frozen(uint32_t s) {
  return s == MONITOR_SUSPENDED || s == MONITOR_DISABLED || s == MONITOR_MAINTENANCE;
}

}  // namespace

void kx6_monitor_obj::set_clock(clock_fn clock) { clock_slot().store(clock); }

void kx6_monitor_obj::set_schedule_hook(schedule_fn hook) { schedule_slot().store(hook); }

uint32_t kx6_monitor_obj::now() {
  if (clock_fn clock = clock_slot().load()) return clock();
  return static_cast<uint32_t>(std::time(nullptr));
}

const char* kx6_monitor_obj::state_name(uint32_t s) {
  static const char* const names[] = {"up",       "warn",        "down",          "lost",     "suspended",
                                      "disabled", "maintenance", "uninitialized", "listening"};
  return s < sizeof names / sizeof names[0] ? names[s] : "unknown";
}

uint32_t kx6_monitor_obj::state_order_of(uint32_t s) {
  switch (s) {
    case MONITOR_LOST: return 0;
    case MONITOR_DOWN: return 1;
    case MONITOR_WARN: return 2;
    case MONITOR_SUSPENDED: return 3;
    case MONITOR_MAINTENANCE: return 4;
    case MONITOR_UNINITIALIZED: return 5;
    case MONITOR_UP:
    case MONITOR_LISTENING: return 6;
    case MONITOR_DISABLED: return 7;
    default: return 8;
  }
}

uint32_t kx6_monitor_obj::state_order() const { return state_order_of(state.load()); }

uint32_t kx6_monitor_obj::interval_of(uint32_t s) const {
  switch (s) {
    case MONITOR_UP: return interval_up.load();
    case MONITOR_WARN: return interval_warn.load();
    case MONITOR_DOWN: return interval_down.load();
    case MONITOR_LOST: return interval_lost.load();
    default: return 0;
  }
}

// ---- Availability ----

// The part of the current result span that has passed by `t` and is not folded in yet. Counting
// what was folded keeps a second accumulation over the same result from counting it twice.
uint32_t kx6_monitor_obj::covered_span_locked(uint32_t t) const {
  const uint32_t last = lastrun.load();
  if (last > t) return 0;
  const uint32_t span = std::min(t - last, result_span_);
  return span > folded_ ? span - folded_ : 0;
}

void kx6_monitor_obj::accumulate_locked(uint32_t t) {
  if (lastrun.load() > t) return;
  const uint32_t span = covered_span_locked(t);
  if (span == 0) return;
  const uint32_t old_len = avail_len_;
  // Saturate rather than wrap: a figure covering more than 136 years keeps its ratio.
  const uint32_t new_len = old_len > UINT32_MAX - span ? UINT32_MAX : old_len + span;
  const double part = static_cast<double>(new_len - old_len);
  avail_ = (last_passed_ ? 1.0 : 0.0) * part / new_len + static_cast<double>(old_len) / new_len * avail_;
  avail_len_ = new_len;
  folded_ += span;
}

void kx6_monitor_obj::accumulate_availability(uint32_t t) {
  std::lock_guard<std::mutex> g(run_lock_);
  accumulate_locked(t);
}

bool kx6_monitor_obj::availability_at(uint32_t t, double& ratio) const {
  std::lock_guard<std::mutex> g(run_lock_);
  const uint32_t span = covered_span_locked(t);
  const double total = static_cast<double>(avail_len_) + span;
  if (total == 0) {
    ratio = 0.0;
    return false;
  }
  ratio = (last_passed_ ? 1.0 : 0.0) * span / total + avail_len_ / total * avail_;
  return true;
}

uint32_t kx6_monitor_obj::availability_length_at(uint32_t t) const {
  std::lock_guard<std::mutex> g(run_lock_);
  const uint32_t span = covered_span_locked(t);
  return avail_len_ > UINT32_MAX - span ? UINT32_MAX : avail_len_ + span;
}

// ---- Guarded run state ----

monitor_result_buffer kx6_monitor_obj::results() const {
  monitor_result_buffer r;
  std::lock_guard<std::mutex> g(run_lock_);
  r.count = static_cast<uint32_t>(results_.size());
  std::copy(results_.begin(), results_.end(), r.entries);
  return r;
}

void kx6_monitor_obj::set_results(const monitor_result_buffer& results) {
  const uint32_t n = std::min(results.count, monitor_result_buffer::capacity);
  std::lock_guard<std::mutex> g(run_lock_);
  // The same number of entries as the last set, as usual: no allocation.
  results_.assign(results.entries, results.entries + n);
}

double kx6_monitor_obj::avail() const {
  std::lock_guard<std::mutex> g(run_lock_);
  return avail_;
}

uint32_t kx6_monitor_obj::avail_len() const {
  std::lock_guard<std::mutex> g(run_lock_);
  return avail_len_;
}

uint32_t kx6_monitor_obj::result_span() const {
  std::lock_guard<std::mutex> g(run_lock_);
  return result_span_;
}

bool kx6_monitor_obj::last_passed() const {
  std::lock_guard<std::mutex> g(run_lock_);
  return last_passed_;
}

// ---- Runtime event ----

void kx6_monitor_obj::log_state_change(uint32_t from, uint32_t to) const {
  if (!runtime_event_switch_on(monchange_switch)) return;
  log_line line("monitor state change");
  line.add_field("from", state_name(from));
  line.add_field("to", state_name(to));
  // The plain tree values, not the ".mon." keys.
  sz_ptr name, type, id;
  if (base_get_property("nv/ui/name", name)) line.add_field("name", name.get());
  if (base_get_property("type", type)) line.add_field("type", type.get());
  if (base_get_property("id", id)) line.add_field("id", id.get());
  line.emit();
}

// ---- Journal ----

std::shared_ptr<monitor_journal> kx6_monitor_obj::journal() const {
  std::lock_guard<std::mutex> g(run_lock_);
  return journal_;
}

std::shared_ptr<monitor_journal> kx6_monitor_obj::journal_for_write() {
  std::lock_guard<std::mutex> g(run_lock_);
  if (!journal_) journal_ = std::make_shared<monitor_journal>();
  return journal_;
}

void kx6_monitor_obj::journal_state_change(uint32_t time, uint32_t from, uint32_t to, bool from_test) {
  if (from == to) return;
  std::shared_ptr<monitor_journal> j = journal();
  if (!j) {
    // The first state after loading is where the history starts, not a change of it.
    if (from == MONITOR_UNINITIALIZED) return;
    j = journal_for_write();
  }
  std::string cause;
  if (from_test) {
    sz_ptr status;
    if (get_property(".mon.status", status) && status) cause = status.get();
  }
  j->add_state_change(time, from, to, cause);
}

// ---- Direct change ----

void kx6_monitor_obj::change_state(uint32_t s) {
  const uint32_t t = now();
  if (listener && s == MONITOR_UNINITIALIZED) {
    s = MONITOR_LISTENING;
    std::lock_guard<std::mutex> g(run_lock_);
    lastrun = t;
    folded_ = 0;
    fail_utc = 0;
    up_utc = t;
  }
  const uint32_t old = state.load();
  if (s != old && !(old == MONITOR_UNINITIALIZED && s == MONITOR_DISABLED)) log_state_change(old, s);

  const bool resets = is_frozen(s) || s == MONITOR_UNINITIALIZED;
  if (resets) {
    std::lock_guard<std::mutex> g(run_lock_);
    accumulate_locked(t);
    lastrun = t;
    fail_utc = t;
    up_utc = 0;
    result_span_ = 0;
    folded_ = 0;
    last_passed_ = false;
    failures = 0;
    critfailures = 0;
    alertssent = 0;
    alert_level = 0;
    results_ = std::vector<result_entry>{};
  }
  state = s;
  if (s != old) {
    state_moved();
    journal_state_change(t, old, s, false);
  }

  // A running probe sets nextrun itself when it ends.
  if (inprogress.load() == 0) {
    switch (s) {
      case MONITOR_UP:
      case MONITOR_WARN:
      case MONITOR_DOWN:
      case MONITOR_LOST: nextrun = lastrun.load() + interval_of(s); break;
      case MONITOR_UNINITIALIZED: nextrun = 0; break;
      default: nextrun = MONITOR_TIME_NEVER; break;
    }
  }

  // The threshold history starts afresh; taken without the record's own lock held.
  if (resets) threshold_history_drop(id_);
  if (schedule_fn hook = schedule_slot().load()) hook(*this);
}

// ---- Test step ----

uint32_t kx6_monitor_obj::change_state_from_test(bool passed, bool counts, uint32_t test_time, uint32_t span,
                                                 monitor_state_snapshot& snapshot) {
  const uint32_t t = now();
  const uint32_t old = state.load();
  std::unique_lock<std::mutex> g(run_lock_);
  snapshot = monitor_state_snapshot{};
  snapshot.lastrun = lastrun;
  snapshot.state = old;
  snapshot.nextrun = nextrun;
  snapshot.fail_utc = fail_utc;
  snapshot.avail = avail_;
  snapshot.avail_len = avail_len_;
  snapshot.result_span = result_span_;
  snapshot.last_passed = last_passed_;
  snapshot.failures = failures;
  snapshot.critfailures = critfailures;
  snapshot.alertssent = alertssent;
  snapshot.alert_level = alert_level;

  accumulate_locked(test_time);
  if (is_frozen(old)) return MONITOR_STEP_FROZEN;

  result_span_ = span;
  folded_ = 0;
  lastrun = test_time;
  last_passed_ = passed;
  uint32_t result = MONITOR_STEP_NONE;
  uint32_t next_state;
  if (passed) {
    if (failures != 0 || up_utc == 0) up_utc = test_time;
    if (alert_level != 0 && maxalerts > 0) result = MONITOR_STEP_RECOVERED;
    next_state = MONITOR_UP;
    fail_utc = 0;
    failures = 0;
    critfailures = 0;
    alertssent = 0;
    alert_level = 0;
  } else {
    if (failures == 0) fail_utc = test_time;
    if (counts) ++critfailures;
    ++failures;
    const uint32_t per_step = notifyfailures;
    const uint32_t step = per_step == 0 ? critfailures.load() : critfailures / per_step;
    if (counts && step > alert_level) {
      alert_level = step;
      result = alertssent < maxalerts ? MONITOR_STEP_ALERT : MONITOR_STEP_NONE;
    }
    up_utc = 0;
    if (step == 0) next_state = MONITOR_WARN;
    else if (alertssent < maxalerts) next_state = MONITOR_DOWN;
    else next_state = MONITOR_LOST;
  }
  g.unlock();

  nextrun = t + interval_of(next_state);
  if (next_state != old && !(old == MONITOR_UNINITIALIZED && next_state == MONITOR_UP))
    log_state_change(old, next_state);
  state = next_state;
  if (next_state != old) {
    state_moved();
    // The results of this test are the record's already: their text is what caused the change.
    journal_state_change(test_time, old, next_state, true);
  }
  return result;
}
