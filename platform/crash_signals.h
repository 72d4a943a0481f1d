// Crash signals: the stand-in for structured exception filters of named threads.
//
// crash_signals_install sets one handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. While a
// crash_hook_scope lives, a crash of its thread calls the scope's hook (innermost scope first, then
// the outer ones, as nested exception filters run), then restores the default action and raises
// the signal again, so the process still dies as it would have: the hooks record, they do not
// recover. Hooks run inside the signal handler on the crashing thread, whose process may be
// damaged: they may use only async-signal-safe calls and memory prepared beforehand.
// A scope also gives its thread an alternate signal stack (kept until the thread ends), so a stack
// overflow is still recorded.
// A scope belongs to one thread and one block.
#pragma once

#include <cstdint>

namespace platform {

struct crash_hook_chain;
using crash_hook_fn = void (*)(int signo, int si_code, void* arg);

// Idempotent and thread-safe; the hook scopes call it themselves.
void crash_signals_install();

class crash_hook_scope {
 public:
  crash_hook_scope(crash_hook_fn fn, void* arg);
  crash_hook_scope(const crash_hook_scope&) = delete;
  crash_hook_scope& operator=(const crash_hook_scope&) = delete;
  ~crash_hook_scope();

 private:
  friend struct crash_hook_chain;
  crash_hook_fn fn_;
  void* arg_;
  crash_hook_scope* outer_;
};

// The Windows exception code of a crash signal: 0xC0000005 access violation, 0xC0000094 integer
// division by zero, 0xC000008E/0xC0000091 float faults, 0xC000001D illegal instruction,
// 0xC0000006 in-page error (SIGBUS), 0x40000015 fatal application exit (SIGABRT).
uint32_t crash_exception_code(int signo, int si_code);

}  // namespace platform
