#include "config/config_lock.h"

#include "base/swmrg.h"
#include "config/edit_journal.h"
#include "config/quirks.h"
#include "config/status_version.h"
#include "platform/waitable.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace {

struct lock_holder {
  swmrg guard;
  lock_holder() {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_kx7_%u", static_cast<unsigned>(::getpid()));
    swmrg_create(guard, suffix);
  }
  ~lock_holder() { swmrg_destroy(guard); }
};

uint32_t wait_limit() {
  return quirk(QUIRK_DEADLOCK_DEBUG_ENABLE).enabled() ? 600000u : platform::INFINITE;
}

std::atomic<uint64_t> writes_ended{0};

void say(const char* format, const char* name) {
  std::printf(format, name);
  std::fflush(stdout);
}

}  // namespace

swmrg& config_lock() {
  static lock_holder h;
  return h.guard;
}

bool config_lock_wait_read() { return swmrg_wait_to_read(config_lock(), wait_limit()); }
bool config_lock_wait_write() {
  if (!swmrg_wait_to_write(config_lock(), wait_limit())) return false;
  config_journal_hold_taken();
  return true;
}
bool config_lock_wait_write_sessions() {
  if (!swmrg_wait_to_write_brief(config_lock(), wait_limit())) return false;
  config_journal_hold_taken();
  return true;
}
void config_lock_done_reading() { swmrg_done_reading(config_lock()); }
void config_lock_done_writing() {
  // Both raised before the release, so a reader that gets the lock next sees the new count and the
  // journal's entry for it.
  config_journal_hold_ended(true);
  writes_ended.fetch_add(1, std::memory_order_release);
  swmrg_done_writing(config_lock());
}

void config_lock_done_writing_sessions() {
  config_journal_hold_ended(false);
  swmrg_done_writing(config_lock());
}

uint64_t config_lock_writes_ended() { return writes_ended.load(std::memory_order_acquire); }

bool config_lock_only_reading_here() { return swmrg_only_reading_here(config_lock()); }

bool config_lock_guard::lock_read() {
  if (writes_ > 0) say("[%s] write lock open while going for read\n", label());
  if (!config_lock_wait_read()) {
    // Counting a hold that was not taken would release someone else's read later.
    std::printf("[%u] [%s] read lock wait timed out\n", static_cast<unsigned>(std::time(nullptr)), label());
    std::fflush(stdout);
    return false;
  }
  ++reads_;
  return true;
}

bool config_lock_guard::lock_write() {
  if (!config_lock_wait_write()) return false;
  ++writes_;
  return true;
}

bool config_lock_guard::lock_write_sessions() {
  if (!config_lock_wait_write_sessions()) return false;
  ++writes_;
  return true;
}

bool config_lock_guard::yield_write() {
  if (writes_ <= 0) return false;
  --writes_;
  // Texts kept under the status version must not outlive a part of the change.
  config_status_advance();
  // The part so far is one entry: the readers let in read what it changed.
  config_journal_hold_ended(true);
  // The readers waiting now come in before the hold is taken again, however long they take to
  // wake: a fixed pause lets a loaded machine's slow-waking reader miss its turn, slice after slice.
  swmrg_done_writing_for_readers(config_lock(), 1000);
  if (lock_write()) return true;
  writes_ended.fetch_add(1, std::memory_order_release);
  return false;
}

void config_lock_guard::unlock() {
  if (writes_ > 0) {
    --writes_;
    config_lock_done_writing();
  } else if (reads_ > 0) {
    --reads_;
    config_lock_done_reading();
  } else {
    say("[%s] releasing an unused lock\n", label());
  }
}

void config_lock_guard::unlock_sessions_only() {
  if (writes_ <= 0) {
    unlock();
    return;
  }
  --writes_;
  config_lock_done_writing_sessions();
}

void config_lock_guard::check_released() const {
  if (reads_ != 0) say("[%s] left open a read lock\n", label());
  if (writes_ != 0) say("[%s] left open a write lock\n", label());
}

config_lock_guard::~config_lock_guard() {
  if (reads_ == 0 && writes_ == 0) return;
  check_released();
  while (reads_ > 0 || writes_ > 0) unlock();
}
