// Line steps shared by the mailbox clients (IMAP4, POP3): one command line out, one CR LF line in.
//
// Both work on the caller's connection and pass the socket layer's negative results on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/socket.h"

// Queues text and CR LF and sends the whole send queue: 0, or the negative result of Send.
int mail_send_line(wsObj& s, std::string_view text);

// Waits for the next CR LF line, moves it (without the line end) into line and consumes it with its
// CR LF. Answers its length, or the negative result of wait_for_line.
int mail_read_line(wsObj& s, std::string& line);

// Drops the next n bytes of the stream as they arrive, so a peer's announced length never has to fit
// in memory. 0, or the negative result of Receive.
int mail_skip_bytes(wsObj& s, uint64_t n);

// Case-insensitive comparison of the first n bytes (ASCII).
bool mail_prefix_nocase(std::string_view text, std::string_view prefix);

// Wipes a text that held a secret before its memory is given back.
void mail_wipe(std::string& text);

// Bound on a decoded NTLM challenge: the NTLM package's maximum token size.
inline constexpr size_t mail_ntlm_max_token = 2888;
