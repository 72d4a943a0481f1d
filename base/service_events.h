// The named kernel objects of the monitoring service, in the global namespace: the service body
// waits on them and the configuration tool and the service's own threads set them to ask for a stop
// or a reload. Only their names live here, so every program and record can reach them.
#pragma once

inline constexpr const char* shutdown_req_event_name = "Global\\kx7_shutdown_req";
inline constexpr const char* shutdown_ack_event_name = "Global\\kx7_shutdown_ack";
inline constexpr const char* policy_update_event_name = "Global\\kx7_policy_manager_update";
inline constexpr const char* account_update_event_name = "Global\\kx7_account_manager_update";
inline constexpr const char* scheduler_shutdown_req_event_name = "Global\\kx7_scheduler_shutdown_req";
inline constexpr const char* scheduler_shutdown_ack_event_name = "Global\\kx7_scheduler_shutdown_ack";
