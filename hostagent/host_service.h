// The host agent service "KestrixVozi": installs and removes itself, and while it runs keeps the
// telemetry agent `zozedavi` (beside the program) running with its configuration file, checking
// about once a minute and restarting it after ending every agent and plug-in process and emptying
// the agent's temp folder.
#pragma once

inline constexpr const char* host_service_name = "KestrixVozi";

// The program: "install", "uninstall" (any case) or anything else to run as the service. 0 when
// the word's work was done, 1 otherwise (a service start by hand, not by the manager, runs nothing).
int host_agent_main(int argc, char** argv);

// Each answers whether it did its work, and the two command words print a line saying so.
bool install_service();
bool uninstall_service();
bool run_service();
