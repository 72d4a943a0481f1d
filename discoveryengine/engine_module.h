// The process shell of VHDiscoveryEngine12: the command words, COM registration in the registry
// store, installation and removal of the service "Varnholt Discovery Service", and the start as a
// service or as a local server, each running the COM thread's loop (discoveryengine/engine_server.h).
//
// A local server ends 1 s after its last engine is released (or 5 s after start when none is
// made); a service ends on its stop control, after every engine was told (1066). Texts of the event
// log go to standard output, message boxes to standard error.
#pragma once

#include <string>

namespace vhd {

// The program: answers 0, 1 after a failure it has shown (a message box's text), or the Windows
// error that ended it.
int engine_module_main(int argc, char** argv);

// The process's exit status for the answer of engine_module_main: the Windows error itself where
// it fits the status's 8 bits (2: the registration is missing), else 1; never 0 for a failure,
// which the 8 bits would turn errors such as 1280 into.
int engine_exit_status(uint32_t error);

// The registration steps, for the program and its tests. `per_user` writes below
// HKCU\Software\Classes instead of the classes root. Answer 0 or a Windows error.
uint32_t register_engine_classes(const std::string& program, bool per_user);
uint32_t unregister_engine_classes(bool per_user);
uint32_t write_app_id(bool per_user, bool local_service);
uint32_t remove_app_id(bool per_user);
// Both answer false after showing the failure's text.
bool install_engine_service(const std::string& program);
bool uninstall_engine_service();

}  // namespace vhd
