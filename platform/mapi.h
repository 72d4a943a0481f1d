// Whether the MAPI mail interface exists on this machine. It never does here: the MAPI runner has no
// mailbox to read, so callers that would need one fail before doing anything with lasting effects.
// The test switch stands in for a machine that has it. Any thread.
#pragma once

namespace platform {

bool mapi_available();
// Tests: pretends the interface exists (true) or restores the machine's answer (false).
void mapi_set_available_for_tests(bool on);

}  // namespace platform
