#include "platform/malloc_settings.h"

#include <malloc.h>

#include <cerrno>

namespace platform {

bool malloc_bound_arenas(int arenas) {
  if (arenas < 1 || ::mallopt(M_ARENA_MAX, arenas) != 1) {
    errno = EINVAL;
    return false;
  }
  return true;
}

}  // namespace platform
