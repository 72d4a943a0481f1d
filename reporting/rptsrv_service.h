// kxrptsrv, the reporting service: its identity in the program shell (the service "KestrixRpt",
// the stop handshake through "Global\kx7_rpt_shutdown_req" / "Global\kx7_rpt_shutdown_ack") and
// its body: start-up in a fixed order, the job loop on the service thread until the stop request,
// and the shut-down, which joins the listener, connection and task threads before the body returns
// (and so before the acknowledgement is set).
#pragma once

#include "base/service_shell.h"
#include "clients/rpt_link_proof.h"
#include "base/xml.h"
#include "platform/event.h"

#include <cstdint>
#include <string_view>

inline constexpr const char* rptsrv_service_name = "KestrixRpt";
inline constexpr const char* rptsrv_display_name = "Kestrix Reporting Services";
inline constexpr const char* rpt_shutdown_req_event_name = "Global\\kx7_rpt_shutdown_req";
inline constexpr const char* rpt_shutdown_ack_event_name = "Global\\kx7_rpt_shutdown_ack";
inline constexpr uint16_t rpt_default_port = rpt_link_default_port;

service_identity rptsrv_identity();

// The body: start-up, job loop, shut-down (runs in the current folder, the program folder).
void rptsrv_serve(int argc, char** argv, platform::event& stop);

// What the start-up read: the link port and the server settings record's id (12345 without one).
uint16_t rpt_listen_port();
int64_t server_settings_id();

// The object id of the server settings record file at `path`; 12345 when it is missing or damaged
// (`damage`, when given, then says why a file that is there could not be read).
int64_t read_server_settings_id(std::string_view path, std::string* damage = nullptr);

// First due time of "rptfileflush" for a start at `now`: the second 120-second boundary after it.
uint32_t rptfileflush_first_due(uint32_t now);
