// The process-wide discovery manager: the service's side of the application's main discovery in the
// discovery engine, and the status the discovery pages watch.
//
// One object owns the engine connection (touched only on the manager's own thread, the body of the
// one-shot task "discovery"), a queue of work items (start, stop) that thread runs, the status sinks
// that hear the main discovery's progress and its end, the latest progress as a status text with a
// version, and the table of temporary runs (discovery id to the waiting thread's pump window).
//
// Made on first use of discovery_manager_global() over the store root (no load-time constructor).
// One lock guards everything but the engine and the subscription handle. Sinks are called outside
// the lock on a referenced snapshot, so a sink may call back into the manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sync.h"
#include "base/xml.h"
#include "discoveryengine/engine_contract.h"
#include "platform/event.h"
#include "platform/message_queue.h"

class discovery_manager;

// Kinds a status sink hears.
inline constexpr int DISCOVERY_PROGRESS = 0;
inline constexpr int DISCOVERY_COMPLETE = 1;
inline constexpr int DISCOVERY_CANCELLED = 2;
inline constexpr int DISCOVERY_SHUTTING_DOWN = 3;

// A status sink, reference counted (starts at 1; the last release deletes it).
class vh_discovery_appnotify {
 public:
  void add_ref() { refs_.fetch_add(1); }
  void release() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }
  // Kind 0 passes the progress tree (the caller's; ".json", ".utc", ".part" appended); kinds 2 and 3
  // may pass a tree whose value "errortext" says why the run ended without its topology; else none.
  virtual void notify(discovery_manager& manager, int kind, const xml_obj* tree) = 0;
  virtual bool is_for(uint32_t low, uint32_t high) const = 0;

 protected:
  virtual ~vh_discovery_appnotify() = default;

 private:
  std::atomic<int32_t> refs_{1};
};

// Prints every notice to standard output (the runtime log); belongs to nobody.
class vh_discovery_appnotify_printf final : public vh_discovery_appnotify {
 public:
  void notify(discovery_manager& manager, int kind, const xml_obj* tree) override;
  bool is_for(uint32_t, uint32_t) const override { return false; }
};

// A work item the manager's thread runs; reference counted like the sinks.
class vh_discovery_workitem {
 public:
  void add_ref() { refs_.fetch_add(1); }
  void release() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }
  virtual void run(discovery_manager& manager) = 0;

 protected:
  virtual ~vh_discovery_workitem() = default;

 private:
  std::atomic<int32_t> refs_{1};
};

class discovery_manager {
 public:
  // `program_folder` in the designed form; its "\logs" is the engine's log folder.
  explicit discovery_manager(std::string program_folder);
  ~discovery_manager();
  discovery_manager(const discovery_manager&) = delete;
  discovery_manager& operator=(const discovery_manager&) = delete;

  const std::string& program_folder() const { return program_folder_; }
  const std::string& log_folder() const { return log_folder_; }
  // The discovery's trace (ranges asked for, progress, ends): lines appended, each first line with
  // its local time, to "<log folder>\VHDiscoveryEngine_log.txt", never the console, where a normal
  // scan is not news. A file that cannot be written drops the text. Thread-safe.
  void trace(const std::string& text) const;

  // ---- Service core ---------------------------------------------------------------------------------
  // The start-up hands over the stop-request event (may be null) and enables the manager.
  void enable(platform::event* stop_handle);
  // The stop: the loop ends at its next wake-up; waits up to `wait_ms` for the task to end, then
  // clears enabled. False when the task did not end in time.
  bool stop(uint32_t wait_ms);
  // The manager's loop (the task's body without COM set-up); false at once when not enabled.
  bool run();

  // ---- Pages ------------------------------------------------------------------------------------------
  // False while running; otherwise the initial status text, version (now - 1, 0), running set.
  bool begin_status();
  // Queues a start (tree adopted, sink referenced) when enabled; false (tree and sink stay the
  // caller's) when not.
  bool queue_start(xml_ptr& request, vh_discovery_appnotify* sink);
  // Clears running and queues a stop. True.
  bool queue_stop();
  // A start begun (begin_status) but not queued: clears running, so later starts are not held
  // back, and tells `sink` "cancelled" with `why` as its "errortext".
  void refuse_start(vh_discovery_appnotify* sink, const char* why);
  bool add_listener(vh_discovery_appnotify* sink);
  // A copy of the status text and its version when that is newer than (seconds, count).
  bool get_status_if_newer(uint32_t seconds, uint32_t count, std::string& text, uint32_t& out_seconds,
                           uint32_t& out_count);
  bool running();
  uint32_t start_time();
  platform::event* stop_handle() const { return stop_handle_; }
  // The idle event: not signalled while the task runs.
  void idle_reset() { idle_->reset(); }
  void idle_set() { idle_->set(); }

  // ---- Engine notifications -----------------------------------------------------------------------------
  void on_progress(const std::string& file_name, const std::string& progress_xml);
  void notify(int kind, const xml_obj* tree);

  // ---- Temporary runs ---------------------------------------------------------------------------------
  // Enters the run's id with its window; an end notice that came first is handed back in `early`
  // (its tree, possibly null) and the id is not entered. False when the id is already entered.
  bool pump_enter(int32_t id, platform::window_handle window, std::optional<xml_ptr>& early);
  void pump_leave(int32_t id);
  // Routes a temporary run's end notice: posts the quit message with `tree` to the waiting window,
  // or keeps it for the run of `owner` (a sink of a run not yet entered). The tree is consumed.
  void pump_deliver(int32_t id, xml_ptr tree, const void* owner);
  // Forgets kept notices of `owner` (its run ended).
  void pump_forget(const void* owner);
  // Runs with kept notices owned by `owner` that may wait for them: registered by discovery_run.
  void pump_expect(const void* owner);

  // ---- The manager's thread (work items) --------------------------------------------------------------
  bool connected() const { return bool(engine_); }
  vhd::IVHDiscoveryEngine* engine() const { return engine_.get(); }
  bool start_discovery(const xml_obj* request, vh_discovery_appnotify* sink);
  void cancel_main();

  // Waits of the loop (60 s unless told; tests shorten them).
  void set_check_interval_ms(uint32_t ms) { check_ms_ = ms; }
  // Seconds since 1970; tests replace the clock.
  void set_clock(uint32_t (*now)()) { now_ = now; }

 private:
  void connect(bool& ok);
  void drop_engine();
  void set_running(bool on);
  void forget_listeners();

  std::string program_folder_;
  std::string log_folder_;
  kx::critical_section lock_;
  bool enabled_ = false;
  bool stop_requested_ = false;
  bool running_ = false;
  bool subscribed_ = false;
  std::unique_ptr<platform::event> work_;
  std::unique_ptr<platform::event> idle_;
  platform::event* stop_handle_ = nullptr;
  std::deque<vh_discovery_workitem*> queue_;
  std::vector<vh_discovery_appnotify*> listeners_;
  std::map<int32_t, platform::window_handle> pump_table_;
  std::map<int32_t, std::pair<const void*, xml_ptr>> early_;
  std::map<const void*, int> expecting_;
  std::optional<std::string> status_;
  uint32_t checksum_ = 0;
  uint32_t version_seconds_ = 0;
  uint32_t version_count_ = 0;
  uint32_t start_time_ = 0;
  snmplib::ref_ptr<vhd::IVHDiscoveryEngine> engine_;
  snmplib::ref_ptr<vhd::IVHDiscoveryNotify> shared_sink_;
  int32_t subscription_ = 0;
  uint32_t check_ms_ = 60000;
  uint32_t (*now_)() = nullptr;
};

// The one manager of the process, made on first call over the store root.
discovery_manager& discovery_manager_global();

// The page operations on the process's manager.
bool discovery_begin_status();
bool discovery_queue_stop();
bool discovery_get_status_if_newer(uint32_t seconds, uint32_t count, std::string& text, uint32_t& out_seconds,
                                   uint32_t& out_count);
void discovery_on_progress(const std::string& file_name, const std::string& progress_xml);

// The body of the one-shot task "discovery"; `user` is the manager.
void discovery_task(void* user);

// The status text of a progress tree (fourteen "key:'value'," pairs).
std::string discovery_status_text(const xml_obj* progress);
// The text set by discovery_begin_status.
std::string discovery_initial_status_text();
