#include "base/swmrg.h"

#include "platform/waitable.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr uint32_t kMaxReaders = 0x7FFFFFFF;
constexpr size_t kNameBuffer = 100;

bool build_name(const char* prefix, const char* suffix, std::string& out) {
  if (std::strlen(prefix) + std::strlen(suffix) + 1 > kNameBuffer) return false;
  out = std::string(prefix) + suffix;
  return true;
}

// Waits until `ready` holds under the guard's lock; false when the time-out passed first.
template <class Ready>
bool wait_until(swmrg& g, std::unique_lock<std::mutex>& held, uint32_t timeout_ms, Ready ready) {
  if (timeout_ms == platform::INFINITE) {
    g.changed.wait(held, ready);
    return true;
  }
  return g.changed.wait_for(held, std::chrono::milliseconds(timeout_ms), ready);
}

// The no-writer hold is free for this thread: nobody holds it, or this thread does (re-entry).
bool hold_free(const swmrg& g, std::thread::id self) { return g.writer_depth == 0 || g.writer == self; }

// The read holds this thread has taken and not given back, per guard (a few guards exist), so a
// nested read is never kept back for a brief writer: its own outer read would keep that writer out.
struct thread_reads {
  const swmrg* guard = nullptr;
  uint32_t depth = 0;
};
thread_local thread_reads reads_of_thread[4];

thread_reads* reads_slot(const swmrg& g, bool make) {
  thread_reads* free_slot = nullptr;
  for (thread_reads& r : reads_of_thread) {
    if (r.guard == &g) return &r;
    if (!r.guard && !free_slot) free_slot = &r;
  }
  if (make && free_slot) free_slot->guard = &g;
  return make ? free_slot : nullptr;
}

bool reading_here(const swmrg& g) {
  const thread_reads* r = reads_slot(g, false);
  return r && r->depth > 0;
}

bool writer_waits(const swmrg& g) { return g.writers_waiting > 0 || g.brief_writers > 0; }

// How long readers held back wait with none leaving: the longest the writers waiting asked.
uint32_t hold_back_of(const swmrg& g) {
  uint32_t ms = g.brief_writers > 0 ? g.hold_back_ms : 0;
  if (g.writers_waiting > 0) ms = std::max(ms, swmrg_hold_back_ms);
  return ms;
}

}  // namespace

int swmrg_create(swmrg& guard, const char* suffix) {
  std::lock_guard<std::mutex> held(guard.lock);
  guard.mutex_name.clear();
  guard.event_name.clear();
  guard.semaphore_name.clear();
  guard.created = false;
  if (suffix) {
    // Once one name cannot be built, nothing after it is made either.
    if (!build_name("SWMRGMutexNoWriter", suffix, guard.mutex_name) ||
        !build_name("SWMRGEventNoReaders", suffix, guard.event_name) ||
        !build_name("SWMRGSemNumReaders", suffix, guard.semaphore_name)) {
      guard.mutex_name.clear();
      guard.event_name.clear();
      guard.semaphore_name.clear();
      return 0;
    }
  }
  guard.created = true;
  return 1;
}

namespace {

// The hold taken by a writer whose wait is over.
void take_write(swmrg& g, std::thread::id self) {
  g.writer = self;
  if (g.writer_depth++ == 0) {
    ++g.writer_entries;
    // Readers held back for it come on to wait for its end.
    if (g.readers_held_back) g.changed.notify_all();
  }
}

}  // namespace

bool swmrg_wait_to_write(swmrg& guard, uint32_t timeout_ms) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> held(guard.lock);
  auto ready = [&] { return hold_free(guard, self) && guard.readers == 0; };
  if (!ready()) {
    ++guard.writers_waiting;
    const bool got = wait_until(guard, held, timeout_ms, ready);
    if (--guard.writers_waiting == 0) guard.changed.notify_all();
    if (!got) return false;
  }
  take_write(guard, self);
  return true;
}

void swmrg_done_writing(swmrg& guard) {
  std::lock_guard<std::mutex> held(guard.lock);
  // As releasing a mutex one does not own, a call from another thread changes nothing.
  if (guard.writer_depth == 0 || guard.writer != std::this_thread::get_id()) return;
  if (--guard.writer_depth == 0) {
    guard.writer = std::thread::id();
    guard.changed.notify_all();
  }
}

void swmrg_done_writing_for_readers(swmrg& guard, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> held(guard.lock);
  if (guard.writer_depth == 0 || guard.writer != std::this_thread::get_id()) return;
  if (--guard.writer_depth != 0) return;
  guard.writer = std::thread::id();
  guard.changed.notify_all();
  wait_until(guard, held, timeout_ms, [&] { return guard.readers_waiting == 0 || guard.writer_depth != 0; });
}

bool swmrg_wait_to_write_brief(swmrg& guard, uint32_t timeout_ms, uint32_t hold_back_ms) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> held(guard.lock);
  if (guard.brief_writers++ == 0 || hold_back_ms > guard.hold_back_ms) guard.hold_back_ms = hold_back_ms;
  const bool got = wait_until(guard, held, timeout_ms, [&] { return hold_free(guard, self) && guard.readers == 0; });
  if (--guard.brief_writers == 0) guard.changed.notify_all();
  if (!got) return false;
  take_write(guard, self);
  return true;
}

bool swmrg_wait_to_read(swmrg& guard, uint32_t timeout_ms) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> held(guard.lock);
  const bool outside = !reading_here(guard) && !(guard.writer_depth != 0 && guard.writer == self);
  const auto arrived = std::chrono::steady_clock::now();
  if (outside && timeout_ms != 0 && writer_waits(guard)) {
    // A writer waiting: a reader from outside lets one in first. Waiting for a writer to get the
    // hold, not for the writers to be gone, keeps writers arriving one after another from shutting
    // readers out. Readers inside that do not leave may be waiting for this one: after the
    // hold-back time with none leaving, it comes in all the same.
    const uint64_t entries = guard.writer_entries;
    auto let_in = [&] { return !writer_waits(guard) || guard.writer_entries != entries; };
    ++guard.readers_held_back;
    for (;;) {
      const uint64_t left = guard.departures;
      auto wait = std::chrono::milliseconds(hold_back_of(guard));
      if (timeout_ms != platform::INFINITE) {
        const auto rest = std::chrono::milliseconds(timeout_ms) - (std::chrono::steady_clock::now() - arrived);
        if (rest <= rest.zero()) break;
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(rest));
      }
      if (!guard.changed.wait_for(held, wait, [&] { return let_in() || guard.departures != left; })) break;
      if (let_in()) break;
    }
    --guard.readers_held_back;
  }
  if (!hold_free(guard, self)) {
    ++guard.readers_waiting;
    uint32_t rest_ms = timeout_ms;
    if (timeout_ms != platform::INFINITE) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - arrived);
      rest_ms = spent.count() >= timeout_ms ? 0 : timeout_ms - static_cast<uint32_t>(spent.count());
    }
    const bool free = wait_until(guard, held, rest_ms, [&] { return hold_free(guard, self); });
    if (--guard.readers_waiting == 0) guard.changed.notify_all();
    if (!free) return false;
  }
  if (guard.readers < kMaxReaders) ++guard.readers;
  if (thread_reads* r = reads_slot(guard, true)) ++r->depth;
  return true;
}

void swmrg_done_reading(swmrg& guard) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> held(guard.lock);
  // An unbalanced call (no reader inside) returns instead of waiting for ever.
  if (guard.readers == 0) return;
  guard.changed.wait(held, [&] { return hold_free(guard, self); });
  ++guard.departures;
  // Readers held back count the departures: while readers leave, the writer will get in.
  if (--guard.readers == 0 || guard.readers_held_back) guard.changed.notify_all();
  // A read given back by another thread than took it leaves that thread's count high: its later
  // reads are then never kept back (as before), which is safe.
  if (thread_reads* r = reads_slot(guard, false); r && r->depth > 0 && --r->depth == 0) r->guard = nullptr;
}

bool swmrg_only_reading_here(swmrg& guard) {
  std::lock_guard<std::mutex> held(guard.lock);
  if (guard.writer_depth != 0 && guard.writer == std::this_thread::get_id()) return false;
  return reading_here(guard);
}

void swmrg_destroy(swmrg& guard) {
  std::lock_guard<std::mutex> held(guard.lock);
  guard.created = false;
  guard.mutex_name.clear();
  guard.event_name.clear();
  guard.semaphore_name.clear();
}
