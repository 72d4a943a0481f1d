// The Telocator Alphanumeric Protocol (TAP) dialogue that delivers one page over a connected
// modem: wait for "ID=", log on (ESC "PG1" and at most 6 password characters, shown as '*' in the
// transcript), send the message block with its checksum and end with EOT. The modem stays open;
// the caller closes it. Reasons of failure go to standard output as "pager - ..." lines.
#pragma once

#include "clients/serial_port.h"

#include <string>
#include <string_view>

// The block STX, id, CR, message, CR, ETX followed by its checksum and CR. The message keeps the
// characters 0x20-0x7F among its first 250 bytes (so UTF-8 sequences are dropped).
std::string tap_message_block(std::string_view pager_id, std::string_view message);
// The three checksum characters of the bytes from STX through ETX.
std::string tap_checksum(std::string_view block);

// True when the terminal acknowledged the page. `password` null: none.
bool tap_page_send(sioObj& modem, std::string_view pager_id, std::string_view message, const char* password);
