#include "platform/inherited_signals.h"

#include <csignal>
#include <initializer_list>

#include "platform/broken_pipes.h"

namespace platform {

void take_inherited_signals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int sig : {SIGTERM, SIGCHLD}) {
    struct sigaction was {};
    if (::sigaction(sig, nullptr, &was) != 0 || was.sa_handler != SIG_IGN) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
  }
  ignore_broken_pipes();
}

}  // namespace platform
