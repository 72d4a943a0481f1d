// The system calls this process's threads are blocked in now, from /proc/self/task/*/syscall: the
// moment code under test has come to a wait of its own (a poll with its time-out, a sleep), which a
// test then interrupts or lets pass, instead of a pause guessed to be long enough.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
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
  long number = -1;            // the system call's number (SYS_poll, SYS_clock_nanosleep, ...)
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

// Whether a thread waits in poll(2) on `fds` descriptors with a time-out of at least `min_ms`.
inline bool a_thread_polls(unsigned long fds, unsigned long min_ms) {
  for (const thread_call& c : threads_in_calls())
    if (c.number == SYS_poll && c.args[1] == fds && int(c.args[2]) >= 0 && c.args[2] >= min_ms) return true;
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
  for (const thread_call& c : threads_in_calls())
    if (c.tid == tid && c.number == SYS_poll && c.args[1] == fds && int(c.args[2]) >= 0 && c.args[2] >= min_ms)
      return true;
  return false;
}

// Whether the thread `tid` waits in poll(2) with a time-out (not a look at once).
inline bool thread_waits_in_poll(pid_t tid) {
  for (const thread_call& c : threads_in_calls())
    if (c.tid == tid && c.number == SYS_poll && int(c.args[2]) != 0) return true;
  return false;
}

// Whether the thread `tid` sleeps (nanosleep or clock_nanosleep).
inline bool thread_sleeps(pid_t tid) { return thread_in(tid, {SYS_nanosleep, SYS_clock_nanosleep}); }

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
