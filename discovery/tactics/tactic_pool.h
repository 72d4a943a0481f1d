// The tactic job pool: finds out what can be monitored on one device. A caller fills it with the
// device's address, the SNMP communities, Windows credentials and SNMPv3 credentials it may try, a
// few options and callbacks; `run` then starts the pre-step (the access checks) alone and afterwards
// the planned work items in parallel, at most `semaphore_initial` (19) at a time, each on a plain
// thread of its own. Every item appends an "entry" element to `results` under `lock`.
//
// Ownership: created with make(), reference counted (add_ref / release; the last release destroys
// it). `run` holds the caller's reference and releases it on every way out; every running item holds
// one of its own, so items still running when the run ends (stop event, deadline) finish and append
// their entries afterwards.
//
// Threads: the lists, options and fields are written by the caller before `run`, then only by the
// pre-step, which runs alone before any planned item starts; items only read them. `lock` guards
// `results` alone. Once planned, the lists refuse additions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "base/sync.h"
#include "base/xml.h"
#include "platform/event.h"

class tactic_pool;

// A community, credential id or SNMPv3 credential id with its state: 0 given, not verified;
// 1 verified.
struct tactic_access_record {
  int32_t state = 0;
  std::string text;
};

// State queries of the count and find operations.
inline constexpr int32_t TACTIC_QUERY_ALL = 2;
inline constexpr int32_t TACTIC_QUERY_USABLE = 3;

using tactic_fn = std::function<bool(tactic_pool& pool, xml_obj* data)>;

// One work item: its function and its data tree (owned by the item).
struct tactic_item {
  tactic_pool* pool = nullptr;
  tactic_fn fn;
  xml_ptr data;
  bool owned = false;  // start_item frees it when it cannot be started (the pre-step item)
};

class tactic_pool {
 public:
  // A new pool with no reference yet: the creator takes the first one.
  static tactic_pool* make() { return new tactic_pool(); }
  void add_ref() { references_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; destroys the pool at 0.
  void release();
  int32_t references() const { return references_.load(); }

  // ---- Filling (refused once planned, or for a missing text) ------------------------------------
  // A text already listed (letter case ignored) only takes the new state.
  bool add_community(const char* text, int32_t state);
  bool add_credential(const char* text, int32_t state);
  bool add_snmpv3_credential(const char* text, int32_t state);
  // Appends (duplicates allowed); the number of targets, 0 when refused.
  int add_target(const char* text);

  // ---- Queries ------------------------------------------------------------------------------------
  unsigned count_communities(int32_t query) const;
  unsigned count_credentials(int32_t query) const;
  unsigned count_usable_snmpv3_credentials() const;
  // The n-th (from 0) record matching the query; null when there is none. The record may have its
  // state changed by the pre-step.
  tactic_access_record* find_community(unsigned n, int32_t query);
  tactic_access_record* find_credential(unsigned n, int32_t query);
  tactic_access_record* find_snmpv3_credential(unsigned n, int32_t query);
  const char* first_target() const { return targets_.empty() ? nullptr : targets_.front().c_str(); }
  bool type_allowed(uint32_t type_id) const;

  // Options ("dowmi", "dorpc", "dosnmp", "fileid"); setting a key replaces its value.
  void set_option(const std::string& key, const std::string& value) { options_[key] = value; }
  // Null when the key is not set.
  const std::string* option(const std::string& key) const;
  // Whether the option reads "true", letter case ignored (a missing option is off).
  bool option_on(const std::string& key) const;

  // ---- Running --------------------------------------------------------------------------------------
  // Calls the planner with a fresh work item table; true (and planned) when it succeeded.
  bool plan();
  // Appends a work item to the table being planned (planners call this).
  void add_item(tactic_fn fn, xml_ptr data);
  size_t item_count() const { return items_.size(); }
  const tactic_item& item(size_t n) const { return *items_[n]; }
  bool planned() const { return planned_; }
  // Runs the pool on the calling thread (see the header); releases the caller's reference. False
  // (at once) when not planned.
  bool run(platform::event* completion);
  // Waits up to limit_ms for the stop event or a slot; with a slot starts the item on a thread of
  // its own. False on stop or time-out (an owned item is freed then).
  bool start_item(int64_t limit_ms, tactic_item* item);

  // Appends a copy-free entry (adopted) to the results under the lock.
  void append_entry(xml_obj* entry);
  // Tells the found callback, when there is one.
  void tell_found(const char* name, const xml_obj* tree) const;

  // ---- Fields the caller writes before the run ----------------------------------------------------
  int32_t caller_tag = 0;
  bool restricted = true;  // query 3 selects the records in state 1 only
  kx::critical_section lock;
  xml_ptr results;  // guarded by lock
  std::shared_ptr<platform::event> stop_event;  // shared with whoever stops the run
  uint16_t snmp_port = 161;
  uint16_t snmp_version = 1;
  uint32_t deadline_ms = 300000;
  int32_t probe_limit_s = 60;
  int32_t semaphore_maximum = 20;
  int32_t semaphore_initial = 19;
  tactic_fn prestep;
  std::function<void(const char* name, const xml_obj* tree)> found;
  std::function<bool(tactic_pool& pool)> planner;
  std::function<void(tactic_pool& pool)> completion;
  std::optional<std::string> type_filter;  // ",16,36," form: a comma before and after every id

  // Started items not yet finished.
  int32_t pending() const { return pending_.load(); }

 private:
  tactic_pool();
  ~tactic_pool() = default;
  tactic_pool(const tactic_pool&) = delete;
  tactic_pool& operator=(const tactic_pool&) = delete;

  static void item_thread(tactic_pool* pool, tactic_item* item, std::unique_ptr<tactic_item> owned);
  // Waits up to ms for the stop event or an item's end; true when the stop event is set.
  bool wait_stop_or_progress(int64_t ms);
  bool stopped() const { return stop_event && stop_event->is_set(); }

  std::atomic<int32_t> pending_{0};
  std::atomic<int32_t> references_{0};
  std::vector<tactic_access_record> communities_, credentials_, snmpv3_credentials_;
  std::vector<std::string> targets_;
  std::vector<std::unique_ptr<tactic_item>> items_;
  std::map<std::string, std::string> options_;
  bool planned_ = false;
  std::unique_ptr<std::counting_semaphore<>> slots_;
  std::unique_ptr<platform::event> progress_;  // set by every item that ends
};

// Waits up to limit_ms until no item of any pool runs, for a process about to end: an item still
// probing then would use libraries (OpenSSL, curl) that the exit tears down. True when none runs.
bool tactic_items_settle(uint32_t limit_ms);

// Holds one reference for a scope.
class tactic_pool_ref {
 public:
  explicit tactic_pool_ref(tactic_pool* p) : p_(p) { if (p_) p_->add_ref(); }
  ~tactic_pool_ref() { if (p_) p_->release(); }
  tactic_pool_ref(const tactic_pool_ref&) = delete;
  tactic_pool_ref& operator=(const tactic_pool_ref&) = delete;
  tactic_pool* operator->() const { return p_; }
  tactic_pool& operator*() const { return *p_; }
  tactic_pool* get() const { return p_; }

 private:
  tactic_pool* p_;
};
