// Restarting this machine, in place of InitiateSystemShutdown for the local computer: only root may
// (else 5, access denied). The system's own reboot command is run, so services stop in order; when it
// cannot be started the kernel restarts at once after the file systems are synced.
// Another machine cannot be restarted from here (the callers answer 53, network path not found).
#pragma once

#include <cstdint>

namespace platform {

// 0 when the restart was initiated, else a Windows error.
uint32_t system_reboot();

}  // namespace platform
