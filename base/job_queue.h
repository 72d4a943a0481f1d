// The job queue: a process-wide list of small job records numbered by a sequence that only grows.
//
// Producers (the network scan, the service core) post records at the end; pollers (pages that
// show a scan's progress) take copies of every record after the last sequence number they saw;
// threads that want to be woken register an auto-reset event that every post sets. Records leave
// only from the front, through job_queue_trim, run periodically: each trim drops the records that
// were already queued at the previous one, so every record stays at least one trim period.
//
// The queue owns its records; a snapshot is an independent copy. Every operation takes the
// queue's lock, so all are safe from any thread. job_queue is the type; the free functions work
// on the process's one queue (job_queue_global), made on first use.
#pragma once

#include "base/sync.h"
#include "platform/event.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct job_record {
  std::optional<std::string> text;  // may be absent
  uint32_t kind = 0;                // the producer's meaning
  int64_t id = 0;                   // the producer's object id
};

class job_queue {
 public:
  job_queue() = default;
  job_queue(const job_queue&) = delete;
  job_queue& operator=(const job_queue&) = delete;

  // Appends the record and sets every registered waiter event. Answers true.
  bool post(job_record record);
  // Copies of the records from sequence `from` on (all when `from` is at or below the base, none
  // when it is past the end). `end` always receives the end sequence (base + count), the value to
  // pass next time. An empty result stands for "nothing new".
  std::vector<job_record> snapshot(uint32_t from, uint32_t& end) const;
  void trim();

  // A new auto-reset event (not set) that every post sets; owned by the queue until removed.
  // Null with last_error set when no event can be made.
  platform::event* add_waiter();
  // Unregisters and closes the event; an unknown one changes nothing.
  void remove_waiter(platform::event* waiter);

  uint32_t base_sequence() const;
  uint32_t end_sequence() const;

 private:
  mutable CSO lock_;
  std::deque<job_record> queue_;  // guarded by lock_; record i has sequence base_ + i
  uint32_t base_ = 0;             // guarded by lock_
  uint32_t mark_ = 0;             // guarded by lock_: the end sequence at the previous trim
  std::vector<std::unique_ptr<platform::event>> waiters_;  // guarded by lock_
};

job_queue& job_queue_global();

bool job_queue_post(job_record record);
std::vector<job_record> job_queue_snapshot(uint32_t from, uint32_t& end);
void job_queue_trim();
platform::event* global_event_add();
void global_event_remove(platform::event* waiter);
// Posts a record with a copy of `text` (null allowed).
bool job_queue_post_named(uint32_t kind, const char* text, int64_t id);
