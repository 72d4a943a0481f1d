// Single-writer/multi-reader guard.
//
// Any number of threads may read at once; one thread writes while nobody reads. The writer's hold
// behaves as a Windows mutex: it is re-entrant for the writing thread, which may also take the read
// lock (it counts itself in as a reader without blocking). A reader cannot upgrade: asking for the
// write lock while holding a read lock waits until the time-out.
//
// While a writer waits, a reader arriving from outside the guard (holding no read or write hold of
// it on its thread) waits too, until a writer has had the hold since the reader arrived, so a
// steady stream of overlapping readers cannot keep a writer out (readers and writers take turns).
// Readers nested in their own hold never wait for it (the writer waits for their outer hold). A
// reader inside may itself wait for one held back (a request waiting for another's work): so the
// held-back readers come in all the same once no reader has left the guard for the hold-back time
// (swmrg_hold_back_ms, or the longest a brief writer waiting asked), and no such wait can deadlock;
// while readers keep leaving, the writer gets in once those inside have left.
//
// The guard lives in one process (its names carry the process id or the start time, so no second
// program ever shares it); the names are kept only so that a suffix too long for them fails as it
// was designed to. All operations are safe from any thread. Time-outs are milliseconds,
// platform::INFINITE for no limit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct swmrg {
  std::mutex lock;                  // guards the fields below
  std::condition_variable changed;  // writer or reader count changed
  std::thread::id writer;           // holder of the no-writer hold; default id: none
  uint32_t writer_depth = 0;        // re-entries of the holder
  uint32_t readers = 0;             // current readers, at most 0x7FFFFFFF
  uint32_t readers_waiting = 0;     // readers blocked on a writer's hold
  uint32_t writers_waiting = 0;     // writers waiting in swmrg_wait_to_write
  uint32_t brief_writers = 0;       // writers waiting in swmrg_wait_to_write_brief
  uint32_t hold_back_ms = 0;        // the longest hold-back the brief writers waiting asked
  uint32_t readers_held_back = 0;   // readers from outside waiting for a waiting writer
  uint64_t writer_entries = 0;      // takes of the hold by a writer from none
  uint64_t departures = 0;          // read holds given back
  bool created = false;
  std::string mutex_name, event_name, semaphore_name;  // empty for an unnamed guard
};

// Builds the names ("SWMRGMutexNoWriter", "SWMRGEventNoReaders", "SWMRGSemNumReaders", each with
// `suffix` appended; a null suffix gives none). A name that with its terminating zero passes 100
// characters fails the creation: answers 0. Otherwise 1.
int swmrg_create(swmrg& guard, const char* suffix);
// Takes the write lock: answers false only when the time-out passed first. While it waits, readers
// from outside wait for it (above).
bool swmrg_wait_to_write(swmrg& guard, uint32_t timeout_ms);
// How long no reader may have left before readers held back for a writer come in all the same.
inline constexpr uint32_t swmrg_hold_back_ms = 100;
// As swmrg_wait_to_write, for a hold of a few microseconds (a web session's state); the readers it
// holds back come in all the same once none has left for hold_back_ms (or swmrg_hold_back_ms while
// another writer waits, if longer).
inline constexpr uint32_t swmrg_brief_hold_back_ms = 20;
bool swmrg_wait_to_write_brief(swmrg& guard, uint32_t timeout_ms, uint32_t hold_back_ms = swmrg_brief_hold_back_ms);
void swmrg_done_writing(swmrg& guard);
// swmrg_done_writing for a writer that takes the lock again soon (between the parts of one long
// change): when the hold is free after it, waits until every reader blocked on it has come in (at
// most `timeout_ms`), so the writer cannot take it back before a reader that was slow to wake runs.
void swmrg_done_writing_for_readers(swmrg& guard, uint32_t timeout_ms);
// Counts the caller in as a reader: false only when a writer held the guard for the whole time-out
// (a time-out of 0 answers at once and is never held back; a reader held back past its time-out
// comes in as if none waited); nothing changes then.
bool swmrg_wait_to_read(swmrg& guard, uint32_t timeout_ms);
void swmrg_done_reading(swmrg& guard);
// Whether this thread holds a read of the guard and not its write hold: what the guard protects
// then changes only outside it while the thread reads on.
bool swmrg_only_reading_here(swmrg& guard);
void swmrg_destroy(swmrg& guard);
