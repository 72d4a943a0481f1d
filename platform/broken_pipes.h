// Writes to a socket or pipe whose reader has gone fail with EPIPE instead of ending the process.
// The libraries the programs talk through (OpenSSL, libldap, libssh, ODBC drivers) write with plain
// write() or send(), so a peer that resets its connection at the wrong moment would otherwise kill
// the whole service with SIGPIPE. Every program calls ignore_broken_pipes() first thing in main.
//
// SIGPIPE gets a handler that does nothing rather than SIG_IGN: a caught signal is back at its
// default in every program the process starts, an ignored one would pass through execve.
#pragma once

namespace platform {

void ignore_broken_pipes();

}  // namespace platform
