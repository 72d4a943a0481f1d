// Whether a thread of this process is held up by the world outside it, from /proc/self/task/<id>:
// a thread asleep in a system call other than a futex wait waits for I/O, a time-out or another
// process, and leaves the processor it could use idle; one that runs, is ready to run or waits
// for a lock or condition of this process (a futex) does not, and another thread beside it would
// only wait for the same processors or the same lock. Any thread; nothing is cached.
#pragma once

namespace platform {

// The calling thread's kernel id.
int current_thread_id();

// True when thread `id` of this process sleeps ("S") or waits uninterruptibly ("D") in a system
// call other than a futex wait; false when it runs, is ready to run, waits on a futex, or its
// state cannot be read (it ended).
bool thread_waits_outside(int id);

}  // namespace platform
