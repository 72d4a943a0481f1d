// The telemetry agent link on the service's start and stop paths. InitVozi installs the service-wide
// results manager with its gRPC listener (127.0.0.1:21410), makes sure the agent's service
// "KestrixVozi" runs, warns when the agent lacks the vSphere collector plug-in, and points the "kxmon"
// publisher's "grpc-target" at the listener. Best effort: failures are logged under
// "kx_vozi::InitVozi" and the steps after the failing one are skipped; the service runs on either way.
// ShutdownVozi shuts the manager (and listener) down; waiting probes return at once.
// Called once each, from the start-up thread before the scheduler and the stop thread after it.
#pragma once

namespace kx_vozi {

// True when every step ran.
bool InitVozi();
// False when the shut-down threw (logged).
bool ShutdownVozi();

// The steps, each logging under its own name and throwing on failure.
void vozi_create_results_manager();
void MakeSureVoziAgentServiceIsRunning();

}  // namespace kx_vozi
