#include "platform/crash_signals.h"

#include <csignal>
#include <mutex>
#include <sys/mman.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = 64 * 1024;

// The innermost live scope of this thread; read by the handler on the same thread.
thread_local crash_hook_scope* t_innermost __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace

struct crash_hook_chain {
  static void run(crash_hook_scope* innermost, int signo, int si_code) {
    for (crash_hook_scope* s = innermost; s; s = s->outer_) {
      if (s->fn_) s->fn_(signo, si_code, s->arg_);
    }
  }
};

namespace {

void crash_handler(int signo, siginfo_t* info, void*) {
  crash_hook_scope* chain = t_innermost;
  t_innermost = nullptr;  // a crash inside a hook goes straight to the default action
  crash_hook_chain::run(chain, signo, info ? info->si_code : 0);

  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signo, &dfl, nullptr);
  // Pending until the handler returns; a fault would also recur when its instruction runs again.
  raise(signo);
}

}  // namespace

void crash_signals_install() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa = {};
    sa.sa_sigaction = crash_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaction(s, &sa, nullptr);
  });
}

namespace {

// The alternate signal stack a hook scope gave its thread: made by the thread's first scope and kept
// until the thread ends, so a scope per request costs no system call (an mmap and munmap per scope
// also serialise every thread of the process on the address-space lock).
struct thread_alt_stack {
  void* mem = nullptr;
  bool checked = false;
  ~thread_alt_stack() {
    if (!mem) return;
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(mem, kAltStackSize);
  }
  void ensure() {
    if (checked) return;
    checked = true;
    stack_t current = {};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;  // one is there already
    void* m = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      checked = false;  // tried again by the next scope
      return;
    }
    stack_t ss = {};
    ss.ss_sp = m;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) == 0) {
      mem = m;
    } else {
      munmap(m, kAltStackSize);
    }
  }
};

thread_local thread_alt_stack t_alt_stack;

}  // namespace

crash_hook_scope::crash_hook_scope(crash_hook_fn fn, void* arg) : fn_(fn), arg_(arg), outer_(t_innermost) {
  crash_signals_install();
  t_alt_stack.ensure();
  t_innermost = this;
}

crash_hook_scope::~crash_hook_scope() { t_innermost = outer_; }

uint32_t crash_exception_code(int signo, int si_code) {
  switch (signo) {
    case SIGSEGV: return 0xC0000005u;
    case SIGBUS: return 0xC0000006u;
    case SIGILL: return 0xC000001Du;
    case SIGABRT: return 0x40000015u;
    case SIGFPE:
      if (si_code == FPE_INTDIV) return 0xC0000094u;
      if (si_code == FPE_INTOVF) return 0xC0000095u;
      if (si_code == FPE_FLTDIV) return 0xC000008Eu;
      if (si_code == FPE_FLTOVF) return 0xC0000091u;
      return 0xC0000090u;  // float invalid operation
    default: return 0xC0000005u;
  }
}

}  // namespace platform
