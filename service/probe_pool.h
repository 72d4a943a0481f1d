// Reused threads for probe runs.
//
// Up to the core size, a run goes to an idle thread or to a new one, and core threads end only at the stop:
// the threads of a steady load stay the same ones, so the process's stacks and malloc arenas do
// not come and go with each round of tests. With every core thread busy a run waits in the queue
// (first come, first served) for the next thread to free. Runs that waited the overflow time get
// threads of their own, as many as the pool's threads whose runs have lasted that long waiting
// outside the process (a host that does not answer until the time-out): such runs never hold the
// others back by much more than that, while on a machine short of processors, or behind a lock of
// the process, where more threads would only wait for the same, the queue waits. A thread beyond
// the core size that saw no work for the idle time ends.
//
// The stop (probe_pool_stop) ends every thread and joins it, so that no run and no thread's own
// objects (its thread-local ones among them) are left when the process exits. The pool lives as
// long as the process (it is never freed), so a thread that outlived a stop's wait touches nothing
// freed. Each thread keeps one alternate signal stack
// for its life: the crash guard of a run then finds one and maps none of its own. A run must leave
// the thread as it found it (scoped guards only), since the next run inherits the thread.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs entry(arg) on a pool thread, now or once one frees. False with errno set when no thread
// was there and none could be started; nothing was queued then.
bool probe_pool_start(void (*entry)(void*), void* arg);

// Ends the pool's threads: idle ones at once, busy ones when their runs return (queued runs are
// still run first); waits up to `wait_ms` for all of them and joins those that ended. Answers how
// many still run a call when the wait ran out (0: all ended); those end by themselves once their
// runs return. A later probe_pool_start opens the pool again.
size_t probe_pool_stop(uint32_t wait_ms);

struct probe_pool_settings {
  size_t core = 0;              // 0: four per processor, at least 32
  uint32_t idle_ms = 10000;     // a thread beyond the core ends after this long without work
  uint32_t overflow_ms = 100;   // a run queued this long gets a new thread
};
// Tests shorten the times and shrink the core; the threads beyond a smaller core end when idle.
void probe_pool_configure(const probe_pool_settings& s);

struct probe_pool_counts {
  size_t threads = 0;  // alive
  size_t idle = 0;     // waiting for work
  size_t peak = 0;     // most alive at once since the process started
  size_t queued = 0;   // runs waiting for a thread
  size_t core = 0;     // the core size in force
  // Decisions so far, for a test to know one was made after a point: the overflow watch's looks
  // at runs that lasted the overflow time, each with its threads started, and the idle waits that
  // ran out (a thread beyond the core then ends).
  uint64_t overflow_looks = 0;
  uint64_t idle_lapses = 0;
};
probe_pool_counts probe_pool_figures();

// Bounds the C library's malloc arenas for a process that runs the pool: by default each of
// many threads gets an arena of its own, whose pages outlive the thread's use of them. Call once
// at start-up, before other threads start. False when the library refused.
bool probe_pool_malloc_settings();
