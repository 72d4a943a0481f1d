#include "platform/tapi.h"

namespace platform {

int32_t line_initialize(uint32_t, line_app& app, uint32_t& devices) {
  app = 0;
  devices = 0;
  return LINEERR_NODRIVER;
}

int32_t line_shutdown(line_app) { return LINEERR_UNINITIALIZED; }

}  // namespace platform
