#include "platform/malloc_settings.h"

#include <malloc.h>

#include <cerrno>

namespace platform {

bool malloc_bound_arenas(int arenas) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's own allocator serves every allocation and has no arenas to bound.
  if (arenas >= 1) return true;
#endif
  if (arenas < 1 || ::mallopt(M_ARENA_MAX, arenas) != 1) {
    errno = EINVAL;
    return false;
  }
  return true;
}

void malloc_release_free() {
#if !defined(__SANITIZE_ADDRESS__)
  ::malloc_trim(0);
#endif
}

}  // namespace platform
