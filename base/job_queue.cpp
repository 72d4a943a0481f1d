/*
 * Keeps records in a deque and finds them by sequence number: base_ belongs to the front record,
 * so posting moves only the end and trimming moves the base. Methods hold lock_ for their whole
 * body, so the deque, base_, mark_ and the waiter list change together.
 */
#include "base/job_queue.h"

#include <algorithm>
#include <mutex>

bool job_queue::post(job_record record) {
  std::lock_guard<CSO> held(lock_);
  queue_.push_back(std::move(record));
  // Set after the record is in, and still under the lock, so remove_waiter cannot destroy an event
  // while it is being set.
  for (const auto& waiter : waiters_) waiter->set();
  return true;
}

std::vector<job_record> job_queue::snapshot(uint32_t from, uint32_t& end) const {
  std::lock_guard<CSO> held(lock_);
  const uint32_t count = static_cast<uint32_t>(queue_.size());
  end = base_ + count;
  std::vector<job_record> copies;
  if (from > end) return copies;
  // With base_ 10 and four records, from 12 gives index 2: records 12 and 13 are copied and end is
  // 14. A from equal to end gives an empty range.
  const uint32_t first = from <= base_ ? 0 : from - base_;
  copies.assign(queue_.begin() + first, queue_.end());
  return copies;
}

void job_queue::trim() {
  std::lock_guard<CSO> held(lock_);
  const uint32_t count = static_cast<uint32_t>(queue_.size());
  // With base_ 0, mark_ 3 and five records, three are dropped, then base_ becomes 3 and mark_ 5.
  // The clamp to count keeps the erase within the deque.
  const uint32_t old = std::min(mark_ > base_ ? mark_ - base_ : 0u, count);
  queue_.erase(queue_.begin(), queue_.begin() + old);
  base_ += old;
  mark_ = base_ + static_cast<uint32_t>(queue_.size());
}

platform::event* job_queue::add_waiter() {
  std::lock_guard<CSO> held(lock_);
  std::unique_ptr<platform::event> ev = platform::event::create(false, false);
  if (!ev) return nullptr;
  if (waiters_.capacity() == 0) waiters_.reserve(16);
  waiters_.push_back(std::move(ev));
  return waiters_.back().get();
}

void job_queue::remove_waiter(platform::event* waiter) {
  std::lock_guard<CSO> held(lock_);
  for (size_t i = 0; i < waiters_.size(); ++i) {
    if (waiters_[i].get() == waiter) {
      // When the match is itself the last entry, unique_ptr's self-move keeps the pointer and
      // pop_back then destroys the event.
      waiters_[i] = std::move(waiters_.back());  // the last entry takes its place
      waiters_.pop_back();
      return;
    }
  }
}

uint32_t job_queue::base_sequence() const {
  std::lock_guard<CSO> held(lock_);
  return base_;
}

uint32_t job_queue::end_sequence() const {
  std::lock_guard<CSO> held(lock_);
  return base_ + static_cast<uint32_t>(queue_.size());
}

job_queue& job_queue_global() {
  static job_queue queue;
  return queue;
}

bool job_queue_post(job_record record) { return job_queue_global().post(std::move(record)); }

std::vector<job_record> job_queue_snapshot(uint32_t from, uint32_t& end) {
  return job_queue_global().snapshot(from, end);
}

void job_queue_trim() { job_queue_global().trim(); }

platform::event* global_event_add() { return job_queue_global().add_waiter(); }

void global_event_remove(platform::event* waiter) { job_queue_global().remove_waiter(waiter); }

bool job_queue_post_named(uint32_t kind, const char* text, int64_t id) {
  job_record record;
  if (text) record.text = text;
  record.kind = kind;
  record.id = id;
  return job_queue_post(std::move(record));
}
