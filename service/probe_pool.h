// Reused threads for probe runs.
//
// A run goes to an idle thread, or to a new thread when none is idle, so the threads grow with the
// runs in flight. A thread without work waits for the next run; while more than the idle reserve
// are waiting, a thread that saw no work for the idle time ends. So the threads never exceed the
// most runs in flight within the last idle time plus the reserve.
//
// The threads are detached and the pool lives as long as the process (it is never freed), so a
// thread still waiting at exit touches nothing freed. Each thread keeps one alternate signal stack
// for its life: the crash guard of a run then finds one and maps none of its own. A run must leave
// the thread as it found it (scoped guards only), since the next run inherits the thread.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs entry(arg) on a pool thread. False with errno set when no thread was idle and none could be
// started; nothing was queued then.
bool probe_pool_start(void (*entry)(void*), void* arg);

// The idle reserve and the idle time (defaults 4 threads, 10000 ms); tests shorten them.
void probe_pool_configure(size_t reserve, uint32_t idle_ms);

struct probe_pool_counts {
  size_t threads = 0;  // alive
  size_t idle = 0;     // waiting for work
  size_t peak = 0;     // most alive at once since the process started
};
probe_pool_counts probe_pool_figures();
