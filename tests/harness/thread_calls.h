// The system calls this process's threads are blocked in now, from /proc/self/task/*/syscall: the
// moment code under test has come to a wait of its own (a poll with its time-out, a sleep), which a
// test then interrupts or lets pass, instead of a pause guessed to be long enough. Calls are named
// by <sys/syscall.h> for the architecture built for; the helpers below answer for each form of a
// wait the C library may use there (poll or ppoll, 32-bit or 64-bit times).
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kx_test {

struct thread_call {
  pid_t tid = 0;
  long number = -1;            // the system call's number, as <sys/syscall.h> names it (SYS_...)
  unsigned long args[6] = {};  // its arguments as the kernel shows them
};

// Threads running, or stopped outside a system call, are left out.
inline std::vector<thread_call> threads_in_calls() {
  std::vector<thread_call> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "syscall");
    std::string number;
    if (!(in >> number) || number == "running" || number == "-1") continue;
    thread_call c;
    c.tid = pid_t(std::stol(task.path().filename().string()));
    c.number = std::stol(number);
    for (unsigned long& a : c.args) {
      std::string hex;
      if (!(in >> hex)) break;
      a = std::stoul(hex, nullptr, 16);
    }
    out.push_back(c);
  }
  return out;
}

// A poll(2) wait as the kernel shows it. Where the architecture has no poll call (arm64, RISC-V)
// the C library's poll is a ppoll, whose time-out is a timespec in the caller's memory: it is read
// through /proc/self/mem, and believed only if the thread is still in the same call afterwards.
struct poll_wait {
  pid_t tid = 0;
  unsigned long fds = 0;
  long timeout_ms = -1;  // -1: no limit
};

inline bool read_own_memory(unsigned long address, void* out, size_t size) {
  std::ifstream mem("/proc/self/mem", std::ios::binary);
  mem.seekg(std::streamoff(address));
  return bool(mem.read(static_cast<char*>(out), std::streamsize(size)));
}

// The time-out of a ppoll call in `ms` (a null timespec: no limit); false when it cannot be read.
template <typename Timespec>
bool ppoll_timeout(const thread_call& c, long& ms) {
  if (c.args[2] == 0) {
    ms = -1;
    return true;
  }
  Timespec ts{};
  if (!read_own_memory(c.args[2], &ts, sizeof ts) || ts.tv_sec < 0 || ts.tv_nsec < 0) return false;
  ms = long(ts.tv_sec) * 1000 + long(ts.tv_nsec / 1000000);
  return true;
}

// The call as a poll wait; false when it is none. `from_memory`: its time-out was read from memory.
inline bool as_poll(const thread_call& c, poll_wait& w, bool& from_memory) {
  w.tid = c.tid;
  w.fds = c.args[1];
  from_memory = false;
#ifdef SYS_poll
  if (c.number == SYS_poll) {
    w.timeout_ms = int(c.args[2]) < 0 ? -1 : long(int(c.args[2]));
    return true;
  }
#endif
#ifdef SYS_ppoll
  struct kernel_timespec {  // ppoll's: the word-sized seconds and nanoseconds of the kernel
    long tv_sec, tv_nsec;
  };
  if (c.number == SYS_ppoll) return from_memory = true, ppoll_timeout<kernel_timespec>(c, w.timeout_ms);
#endif
#ifdef SYS_ppoll_time64
  struct timespec64 {  // ppoll_time64's, on 32-bit architectures
    long long tv_sec, tv_nsec;
  };
  if (c.number == SYS_ppoll_time64) return from_memory = true, ppoll_timeout<timespec64>(c, w.timeout_ms);
#endif
  return false;
}

// The threads of this process waiting in poll(2) now.
inline std::vector<poll_wait> threads_polling() {
  std::vector<poll_wait> out;
  std::vector<thread_call> again;
  bool looked_again = false;
  for (const thread_call& c : threads_in_calls()) {
    poll_wait w;
    bool from_memory = false;
    if (!as_poll(c, w, from_memory)) continue;
    if (from_memory) {
      if (!looked_again) again = threads_in_calls(), looked_again = true;
      bool same = false;
      for (const thread_call& d : again)
        same = same || (d.tid == c.tid && d.number == c.number && std::equal(d.args, d.args + 6, c.args));
      if (!same) continue;
    }
    out.push_back(w);
  }
  return out;
}

// Whether a thread waits in poll(2) on `fds` descriptors with a time-out of at least `min_ms`.
inline bool a_thread_polls(unsigned long fds, unsigned long min_ms) {
  for (const poll_wait& w : threads_polling())
    if (w.fds == fds && w.timeout_ms >= 0 && static_cast<unsigned long>(w.timeout_ms) >= min_ms) return true;
  return false;
}

// Whether the thread `tid` is blocked in one of these system calls.
inline bool thread_in(pid_t tid, std::initializer_list<long> numbers) {
  for (const thread_call& c : threads_in_calls())
    if (c.tid == tid)
      for (long n : numbers)
        if (c.number == n) return true;
  return false;
}

// Whether the thread `tid` waits in poll(2) on `fds` descriptors with a time-out of at least `min_ms`.
inline bool thread_polls(pid_t tid, unsigned long fds, unsigned long min_ms) {
  for (const poll_wait& w : threads_polling())
    if (w.tid == tid && w.fds == fds && w.timeout_ms >= 0 && static_cast<unsigned long>(w.timeout_ms) >= min_ms)
      return true;
  return false;
}

// Whether the thread `tid` waits in poll(2) with a time-out (not a look at once).
inline bool thread_waits_in_poll(pid_t tid) {
  for (const poll_wait& w : threads_polling())
    if (w.tid == tid && w.timeout_ms != 0) return true;
  return false;
}

// Whether the thread `tid` sleeps (nanosleep or clock_nanosleep, with 32-bit or 64-bit times).
inline bool thread_sleeps(pid_t tid) {
  return thread_in(tid, {
#ifdef SYS_nanosleep
                            SYS_nanosleep,
#endif
#ifdef SYS_clock_nanosleep
                            SYS_clock_nanosleep,
#endif
#ifdef SYS_clock_nanosleep_time64
                            SYS_clock_nanosleep_time64,
#endif
                        });
}

// Whether the thread `tid` waits on a futex (a lock or condition of this process).
inline bool thread_waits_on_futex(pid_t tid) {
  return thread_in(tid, {
#ifdef SYS_futex
                            SYS_futex,
#endif
#ifdef SYS_futex_time64
                            SYS_futex_time64,
#endif
                        });
}

// Polls `seen` for up to a minute.
inline bool within_a_minute(const std::function<bool()>& seen) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!seen()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kx_test
