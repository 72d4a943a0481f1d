// The telephony API (TAPI 2) in place of the Windows one. There is no telephony service on Linux:
// line initialisation fails with LINEERR_NODRIVER, so no line device, modem list or call exists,
// and every caller takes its "no TAPI" path. Thread-safe (nothing is kept).
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int32_t LINEERR_NODRIVER = static_cast<int32_t>(0x80000043);
inline constexpr int32_t LINEERR_UNINITIALIZED = static_cast<int32_t>(0x80000048);
inline constexpr uint32_t TAPI_CURRENT_VERSION = 0x20000;

// A line application handle; 0 when none.
using line_app = uintptr_t;

// lineInitializeExA with the completion-port option: 0 with the handle and the number of line
// devices, or a LINEERR code (always LINEERR_NODRIVER here) with app 0 and no devices.
int32_t line_initialize(uint32_t api_version, line_app& app, uint32_t& devices);
// lineShutdown: 0, or LINEERR_UNINITIALIZED for a handle that is not initialised.
int32_t line_shutdown(line_app app);

}  // namespace platform
