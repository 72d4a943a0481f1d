/*
 * Replaces the process-wide SIGPIPE action with an empty handler.
 */
#include "platform/broken_pipes.h"

#include <csignal>

namespace platform {

namespace {

void no_op(int) {}

}  // namespace

void ignore_broken_pipes() {
  struct sigaction caught {};
  caught.sa_handler = no_op;
  // Restartable system calls interrupted by the signal resume instead of failing with EINTR.
  caught.sa_flags = SA_RESTART;
  sigemptyset(&caught.sa_mask);
  ::sigaction(SIGPIPE, &caught, nullptr);
}

}  // namespace platform
