// The monitor record: one monitor's settings (its property tree) and the run state that the
// scheduler, its probe thread and the pages share while the service runs.
//
// `kx6_monitor_obj` is built by the record factory with the probe routine of its type id and lives
// in `cfg_monitors` for the life of the service. Settings (the tree and the fields read from it) are
// read under the configuration read lock and changed under the write lock (config_lock.h), like
// every record. The run state is different: the scheduler reads it without the lock and the probe
// thread writes it under the read lock only. So:
//   - every 32-bit run field and the flags are std::atomic: any thread may read one whole;
//   - the availability figures (avail, avail_len, result span, last passed) and the last result set
//     are guarded by the record's own small lock (`run_lock_`) and read through the accessors below,
//     which answer a consistent copy;
//   - the state operations (change_state, change_state_from_test) are still called with the
//     configuration lock held; only one probe thread runs per monitor (inprogress), so the test step
//     never races with itself.
// Run fields are never stored in the record: they start from their defaults with every service
// start (only a failing monitor's failure and alert counters are carried over a stop or a crash, see
// config/alerting_state.h), and a reload of the tree keeps them except for the enabled handling of
// attach_tree.
//
// Times are unsigned 32-bit seconds since 1970 (UTC); every comparison of times is unsigned.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config_obj.h"
#include "config/monitor_journal.h"
#include "config/monitor_result.h"
#include "config/state_changes.h"

class MemQ;

// Monitor states (`state`); `kx6_monitor_obj::state_name` gives the name texts and keys use.
enum monitor_state : uint32_t {
  MONITOR_UP = 0,
  MONITOR_WARN = 1,
  MONITOR_DOWN = 2,
  MONITOR_LOST = 3,
  MONITOR_SUSPENDED = 4,
  MONITOR_DISABLED = 5,
  MONITOR_MAINTENANCE = 6,
  MONITOR_UNINITIALIZED = 7,
  MONITOR_LISTENING = 8,
};

// Results of `kx6_monitor_obj::change_state_from_test`.
enum monitor_step_result : uint32_t {
  MONITOR_STEP_NONE = 0,       // nothing to send
  MONITOR_STEP_FROZEN = 1,     // suspended, disabled or maintenance: only availability advanced
  MONITOR_STEP_ALERT = 2,      // a bad alert is due
  MONITOR_STEP_RECOVERED = 3,  // passing again after an alert step was reached
};

inline constexpr uint32_t MONITOR_TIME_NEVER = 0xFFFFFFFFu;

// The run state as it was before a test step; filled by change_state_from_test for the probe run,
// which hands it to the alert selection. Plain data, owned by the caller.
struct monitor_state_snapshot {
  uint32_t lastrun = 0;
  uint32_t state = 0;
  uint32_t nextrun = 0;
  uint32_t fail_utc = 0;
  double avail = 0.0;
  uint32_t avail_len = 0;
  uint32_t result_span = 0;
  bool last_passed = false;
  uint32_t failures = 0;
  uint32_t critfailures = 0;
  uint32_t alertssent = 0;
  uint32_t alert_level = 0;
};

class kx6_monitor_obj : public config_obj {
 public:
  // `probe` is the test routine of the type (null for a listener or a type without one). The SNMP
  // trap record passes type id 34, no probe and listener true; the factory passes false.
  kx6_monitor_obj(int64_t id, uint32_t type_id, probe_function probe, bool listener);
  ~kx6_monitor_obj() override;

  // Validates the tree ("id", "typeid", the four intervals, "notifyfailures", "maxalerts",
  // "maxtest", "enabled"), takes it (adopted, or a copy), reads the settings fields, applies the
  // enabled handling (state disabled, or uninitialized/listening) and upgrades the old threshold
  // settings of some types; the bandwidth upgrade is written back to the record file when it changed
  // anything. A refused tree is freed when adopted; the record keeps its previous tree and state.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // The base image with "parentid" set to the parentid field (signed decimal).
  xml_ptr copy_for_save() const override;
  // Those two steps on a copy of the tree: true.
  bool finish_save_image(xml_obj* copy) const override;
  // A ".mon." key answers the text through get_property; any other key is a tree path ("?" is any
  // element name) that matches when a value it reaches exists and matches the program (any value
  // when the program is null).
  bool property_matches(const char* key, const regex_program* program) override;
  bool property_matches_by_text(const char* key) const override;

  // True for the types that log on with a stored credential (resource types only over WMI or RPC).
  bool needs_credential() const;
  // Appends the address description of the type ("addr:port", a URL, a file, "n/a" ...). Always true.
  bool describe_address(MemQ& out, bool short_form);

  // ---- State machine ----
  // Direct change to a state an outside event decides (load, enable, suspend, maintenance ...).
  // Writes the "monitor state change" event, resets the counters and the result set for the frozen
  // states and uninitialized, and sets nextrun unless a probe thread is running.
  void change_state(uint32_t new_state);
  // Applies the outcome of one test started at `test_time` whose result stands for `span` seconds.
  // `counts`: the failure counts toward alerting (no monitor this one depends on is down or lost).
  // Clears and fills `snapshot` with the state before the step. Answers a monitor_step_result.
  uint32_t change_state_from_test(bool passed, bool counts, uint32_t test_time, uint32_t span,
                                  monitor_state_snapshot& snapshot);
  // Folds the part of the current result span that has passed by `t` into the availability ratio.
  void accumulate_availability(uint32_t t);
  // Availability including the current result up to `t`, without changing the record. False (ratio
  // 0) when no time is covered yet.
  bool availability_at(uint32_t t, double& ratio) const;
  // Seconds that the availability covers at `t`: avail_len plus the passed part of the result span.
  uint32_t availability_length_at(uint32_t t) const;
  // Sort order of the current state, worst first (lost 0 ... disabled 7, unknown 8).
  uint32_t state_order() const;
  static uint32_t state_order_of(uint32_t state);
  // "up", "warn", ... "listening"; "unknown" for any other value. Never null.
  static const char* state_name(uint32_t state);

  // ---- Status text and metric values (defined with the status text) ----
  // The value of a resource metric kind (metric_kind_from_name) from the last result set; false
  // when not found. `applicable` tells whether the kind makes sense for the type at all. Units as
  // stored: memory and drive amounts in MB, bandwidth in KB/s, "avail" a ratio 0..1, percentages
  // 0..100. A size derived from 0 % free has no value (false).
  bool metric_value(int kind, double& value, bool& applicable) const;

  // ---- Guarded run state: consistent copies under the record's lock ----
  monitor_result_buffer results() const;
  // Stores the result set of the last test (the probe run, after the thresholds).
  void set_results(const monitor_result_buffer& results);
  double avail() const;
  uint32_t avail_len() const;
  uint32_t result_span() const;
  bool last_passed() const;
  // The journal of the monitor's recent state changes and alerts; null while it has none. A holder
  // keeps it after the monitor is gone (an alerting thread still reporting).
  std::shared_ptr<monitor_journal> journal() const;
  // The journal, made on first use.
  std::shared_ptr<monitor_journal> journal_for_write();

  // ---- Settings (from the tree; written by attach_tree under the write lock) ----
  std::atomic<bool> enabled{false};
  const bool listener;  // polls nothing, waits for traps (the scheduler's "event driven")
  std::atomic<bool> stats_enabled{false};
  std::atomic<uint32_t> interval_up{300};
  std::atomic<uint32_t> interval_warn{300};
  std::atomic<uint32_t> interval_down{300};
  std::atomic<uint32_t> interval_lost{300};
  std::atomic<uint32_t> maxtest{120};
  std::atomic<uint32_t> notifyfailures{3};
  std::atomic<uint32_t> maxalerts{3};

  // ---- Run state (never stored) ----
  std::atomic<uint32_t> lastrun{0};  // start of the last test, or the last direct change
  monitor_state_cell state{MONITOR_UNINITIALIZED};  // every change logged (config/state_changes.h)
  std::atomic<uint32_t> nextrun{0};  // 0 at once, MONITOR_TIME_NEVER never
  std::atomic<uint32_t> resetat{MONITOR_TIME_NEVER};  // end of a suspension
  std::atomic<uint32_t> inprogress{0};  // set by the scheduler, cleared by the probe run
  std::atomic<uint32_t> not_before{0};  // no test before this time (set by edits through the API)
  const probe_function probe;
  int64_t parentid = 0;  // the container holding the monitor; under the configuration lock
  std::atomic<uint32_t> up_utc{0};    // passing since (0 while failing)
  std::atomic<uint32_t> fail_utc{0};  // failing since (0 while passing)
  std::atomic<uint32_t> failures{0};      // consecutive failed tests
  std::atomic<uint32_t> critfailures{0};  // those of them that count toward alerting
  std::atomic<uint32_t> alertssent{0};    // raised by the alert selection, reset on recovery
  std::atomic<uint32_t> alert_level{0};   // highest alert step reached in the current failure

  // The clock of the state operations and time keys: seconds since 1970. Tests install their own;
  // null restores the system clock. Set it before monitors are used.
  using clock_fn = uint32_t (*)();
  static void set_clock(clock_fn clock);
  static uint32_t now();

  // Told after every change_state (which may make the monitor due at once, or never), so the
  // scheduler's due-time queue can move the monitor; called with the configuration lock held as
  // the change itself is, and must not take it. Null: nobody listens.
  using schedule_fn = void (*)(kx6_monitor_obj& m);
  static void set_schedule_hook(schedule_fn hook);

 protected:
  const char* class_property(const char* key, bool for_write, std::string& scratch,
                             bool& handled) const override;
  // The logon and recovery credentials.
  unsigned credential_uses() const override;

 private:
  uint32_t interval_of(uint32_t state) const;
  // Under run_lock_.
  void accumulate_locked(uint32_t t);
  uint32_t covered_span_locked(uint32_t t) const;
  // The "monitor state change" runtime event, when its category is on.
  void log_state_change(uint32_t from, uint32_t to) const;
  // Adds the change to the journal, except the first state after loading of a monitor without
  // history (so starting 50,000 monitors, up or down, makes no journal).
  void journal_state_change(uint32_t time, uint32_t from, uint32_t to, bool from_test);
  // The old-settings upgrades of attach_tree; the bandwidth step writes the tree back when changed.
  void upgrade_settings();
  const char* mon_property(const char* rest, std::string& scratch) const;
  void address_text(MemQ& out, bool short_form) const;
  const char* parent_property(const char* key, std::string& scratch) const;

  mutable std::mutex run_lock_;
  double avail_ = 0.0;          // running availability ratio, 0 to 1
  uint32_t avail_len_ = 0;      // seconds the ratio covers
  uint32_t result_span_ = 0;    // how long the last result counts for availability
  uint32_t folded_ = 0;         // seconds of the current result span already in avail_len_
  bool last_passed_ = false;    // outcome of the last test
  // The entries in use of the last result set: most tests set a few of the buffer's 64, and a
  // whole buffer in every record would be a kilobyte a monitor.
  std::vector<result_entry> results_;
  std::shared_ptr<monitor_journal> journal_;
};

// Appends the one-line status text of a monitor's result set: the result text, then its figures
// separated by "; ". `tree` holds the monitor's settings (threshold units, averaging spans); the
// server settings record decides the bandwidth unit. Call under the configuration read lock; takes
// the threshold lock for the averages.
void monitor_status_text(MemQ& out, const kx6_monitor_obj& monitor, const xml_obj* tree,
                         const monitor_result_buffer& results);

// The resource metric kind of a name ("memavail" 0 ... "bw_out" 20, compared without case) for
// kx6_monitor_obj::metric_value; -1 for null or an unknown name.
int metric_kind_from_name(const char* name);
