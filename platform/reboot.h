// Restarting this machine, in place of InitiateSystemShutdown for the local computer: only root may
// (else 5, access denied). The system's own reboot command is run, so services stop in order; when it
// cannot be started the kernel restarts at once after the file systems are synced.
// Another machine cannot be restarted from here (the callers answer 53, network path not found).
//
// Tests name a stand-in command (set_reboot_command): it is run in place of the system's, whoever
// runs it, and its failure is answered as an error; the kernel is never asked then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// 0 when the restart was initiated, else a Windows error.
uint32_t system_reboot();

// The program and arguments run by system_reboot; empty restores the system's reboot command.
void set_reboot_command(std::vector<std::string> argv);

}  // namespace platform
