// The event log in place of the Windows one: each report is one RFC 3164 datagram sent to the
// system's log socket ("/dev/log"), written here rather than through syslog(3) so that the socket
// can be redirected (tests bind their own).
//
// A datagram is "<PRI>Mmm dd hh:mm:ss <source>[pid]: event 0x%08X: text": facility daemon, the
// severity of the event type (1 error -> err, 2 warning -> warning, 16 audit failure -> err,
// 8 audit success -> notice, anything else -> info), local time (event_log_set_stamp). Thread-safe; no state but the path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* event_log_tag = "KestrixSrv";

// The datagram of a report as sent (without a pid when `pid` is 0).
std::string event_log_datagram(uint16_t type, uint32_t event_id, std::string_view text, uint32_t now,
                               uint32_t pid);

// The stamp of every datagram from now on, "Mmm dd hh:mm:ss" of `now`: the C library's local time
// until a program installs the one of the zone its pages show (at start-up, before any report).
void event_log_set_stamp(std::string (*stamp)(uint32_t now));

// The tag of every datagram from now on (the program's event source); set once at start-up.
void event_log_set_source(std::string source);
std::string event_log_source();

// How long a report waits for room in a log socket that is not read.
inline constexpr long event_log_send_limit_seconds = 2;

// Sends one report; 0, or the Windows error of the failed socket call (2 when nobody listens, the
// timed-out error when the log took nothing within the limit).
uint32_t event_log_report(uint16_t type, uint32_t event_id, std::string_view text);

// Where reports go; the empty path restores "/dev/log".
void event_log_set_socket_path(std::string path);
std::string event_log_socket_path();

}  // namespace platform
