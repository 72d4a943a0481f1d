// Setting a named event of the monitoring service ("Global\kx7_policy_manager_update" and the
// like). Named objects live in the folder of the account that made them, so the event of a service
// under another account is set by a short child of the tool that runs as that account (the tool's
// own program, told by one environment variable). A missing event is ignored, as is a service
// account that cannot be reached.
#pragma once

namespace kxconfig {

class config_app;

inline constexpr const char* kEventSetterVariable = "KX_CONFIG_SET_EVENT";

// Opens the event for setting, sets it and closes it. False when it does not exist or was not set.
bool set_named_event(const char* name);
// Sets the service's event as the service's account.
void signal_service_event(config_app& app, const char* name);

}  // namespace kxconfig
