// The host agent service "KestrixVozi": installs and removes itself, and while it runs keeps the
// telemetry agent `zozedavi` (beside the program) running with its configuration file, checking
// about once a minute and restarting it after ending every agent and plug-in process and emptying
// the agent's temp folder.
#pragma once

inline constexpr const char* host_service_name = "KestrixVozi";

// The program: "install", "uninstall" (any case) or anything else to run as the service. Always 0.
int host_agent_main(int argc, char** argv);

void install_service();
void uninstall_service();
void run_service();
