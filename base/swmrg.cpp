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

bool swmrg_wait_to_write(swmrg& guard, uint32_t timeout_ms) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> held(guard.lock);
  if (!wait_until(guard, held, timeout_ms, [&] { return hold_free(guard, self) && guard.readers == 0; })) {
    return false;
  }
  guard.writer = self;
  ++guard.writer_depth;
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
  guard.writer = self;
  ++guard.writer_depth;
  return true;
}

bool swmrg_wait_to_read(swmrg& guard, uint32_t timeout_ms) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> held(guard.lock);
  // A brief writer waiting: a reader coming from outside the guard lets it in first, for a while.
  if (guard.brief_writers > 0 && guard.writer_depth == 0 && !reading_here(guard)) {
    const uint32_t wait_ms = std::min(timeout_ms, guard.hold_back_ms);
    ++guard.readers_held_back;
    guard.changed.wait_for(held, std::chrono::milliseconds(wait_ms), [&] { return guard.brief_writers == 0; });
    --guard.readers_held_back;
  }
  if (!hold_free(guard, self)) {
    ++guard.readers_waiting;
    const bool free = wait_until(guard, held, timeout_ms, [&] { return hold_free(guard, self); });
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
  if (--guard.readers == 0) guard.changed.notify_all();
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
