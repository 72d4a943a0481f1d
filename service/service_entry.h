// kxservice's identity in the program shell (base/service_shell.h): the service "KestrixSrv", its
// stop handshake through "Global\kx7_shutdown_req" / "Global\kx7_shutdown_ack", the words
// "register" and "unregister", and the service body of service/service_startup.h.
#pragma once

#include "base/service_events.h"
#include "base/service_shell.h"

#include <string>

inline constexpr const char* service_name = "KestrixSrv";
inline constexpr const char* service_display_name = "Kestrix Monitoring Services";

// The identity kxservice's main hands to service_shell_main.
service_identity kxservice_identity();

// "register" / "unregister": the class entries in the registry store. Each prints what it did, or
// logs why not and answers false; entries that are not there count as unregistered.
bool service_com_register(const std::string& program_path);
bool service_com_unregister();
