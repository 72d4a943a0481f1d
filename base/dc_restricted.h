// The domain-controller restriction: a process-wide flag, clear at start, raised by the service's
// start-up (before the configuration is loaded) when the service runs on a domain controller.
// While it is set the credential secret store refuses secrets of kinds 4 and 8, and credential
// records report those kinds cleared. Atomic: read from any thread without the configuration lock.
#pragma once

#include <atomic>

inline std::atomic<bool> dc_restricted{false};
