// The configuration lock: the one single-writer/multi-reader lock over every record and registry.
//
// Readers take it for reading, writers for writing; the writer's hold is re-entrant and a writer may
// also take the read lock (Windows mutex semantics of `swmrg`). It does not upgrade: release a read
// lock before asking for the write lock. While a writer waits, readers arriving from outside the lock
// wait for it to have had its turn (nested reads never do), so pages polled by many sessions cannot
// keep a page's save out. Waits are unlimited unless the behaviour modifier
// "deadlock.debug.enable" is set and not 0, which limits them to 600000 ms.
//
// `config_lock_guard` counts what its (one) thread holds in its scope and reports unbalanced use on
// standard output; it never corrects it. Its destructor checks and reports holds left open, then
// releases them, so an exception cannot leave the store locked.
#pragma once

#include <cstdint>

struct swmrg;

// The process-wide lock (created on first use, suffix "_kx7_<pid>").
swmrg& config_lock();

// True unless the wait timed out (possible only with "deadlock.debug.enable").
bool config_lock_wait_read();
bool config_lock_wait_write();
void config_lock_done_reading();
void config_lock_done_writing();
// A write hold of a few microseconds that changes only web sessions (ended with
// config_lock_done_writing_sessions): readers arriving meanwhile wait for it, for a while
// (swmrg_wait_to_write_brief), so a sign-in or a page's view state does not wait for a moment with
// no reader at all, which many sessions reading may never leave.
bool config_lock_wait_write_sessions();
// Ends a write hold that changed only web sessions (the session registry, a session's fields and
// view state), which no text kept for reuse across requests reads: it does not count as a write
// ended, so a session's sign-in and first pages leave the texts other sessions rendered valid.
void config_lock_done_writing_sessions();
// How many write holds have ended, those of config_lock_done_writing_sessions aside. Two reads
// under read holds that answer the same count saw the same store outside the sessions.
uint64_t config_lock_writes_ended();
// Whether this thread holds a read lock and no write hold: the store then changes only as the
// status version counts (config/status_version.h) while it reads.
bool config_lock_only_reading_here();

class config_lock_guard {
 public:
  explicit config_lock_guard(const char* name = "") : name_(name) {}
  ~config_lock_guard();
  config_lock_guard(const config_lock_guard&) = delete;
  config_lock_guard& operator=(const config_lock_guard&) = delete;

  // Takes a read lock and counts it. A timed-out wait is reported and not counted (false).
  bool lock_read();
  // Takes the write lock and counts it; false when the wait timed out.
  bool lock_write();
  // As lock_write, for a brief hold that changes only web sessions (config_lock_wait_write_sessions),
  // released with unlock_sessions_only.
  bool lock_write_sessions();
  // Between the parts of one long change: ends a write hold without counting a write ended, so
  // readers that run in between may still take texts made before the change began, lets in every
  // reader waiting for it (however slow to wake) and takes the hold again. The change counts as
  // one write when its last hold ends. False, with the hold gone and the write counted, when the
  // wait timed out.
  bool yield_write();
  // Releases one hold, a write hold first; with none prints "[name] releasing an unused lock".
  void unlock();
  // As unlock, but a write hold released changed only web sessions (config_lock_done_writing_sessions).
  void unlock_sessions_only();
  // Prints one line per kind of hold still open; releases nothing.
  void check_released() const;

  int32_t read_holds() const { return reads_; }
  int32_t write_holds() const { return writes_; }

 private:
  const char* label() const { return name_ ? name_ : "unknown"; }

  int32_t reads_ = 0;
  int32_t writes_ = 0;
  const char* name_;
};

// A read or write hold on the store, released at the end of its scope (or by release()).
class config_store_hold {
 public:
  config_store_hold(const char* name, bool write) : guard(name), held(write ? guard.lock_write() : guard.lock_read()) {}
  ~config_store_hold() { release(); }
  config_store_hold(const config_store_hold&) = delete;
  config_store_hold& operator=(const config_store_hold&) = delete;
  void release() {
    if (held) guard.unlock();
    held = false;
  }
  // As release, for a hold that changed only web sessions (config_lock_done_writing_sessions).
  void release_sessions_only() {
    if (held) guard.unlock_sessions_only();
    held = false;
  }

  config_lock_guard guard;
  bool held;
};
