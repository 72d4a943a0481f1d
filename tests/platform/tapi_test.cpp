/*
 * Initialising the line API must fail with LINEERR_NODRIVER and zero both outputs, which start
 * non-zero to show it.
 */
#include "platform/tapi.h"

#include <gtest/gtest.h>

TEST(Tapi, NoTelephonyService) {
  platform::line_app app = 7;
  uint32_t devices = 3;
  EXPECT_EQ(platform::line_initialize(platform::TAPI_CURRENT_VERSION, app, devices), platform::LINEERR_NODRIVER);
  EXPECT_EQ(app, 0u);
  EXPECT_EQ(devices, 0u);
  EXPECT_EQ(platform::line_shutdown(app), platform::LINEERR_UNINITIALIZED);
}
