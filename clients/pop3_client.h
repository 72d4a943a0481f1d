// POP3 client steps for the mail round-trip monitor: multi-line answers, LIST, DELE, and the AUTH
// CRAM-MD5 and AUTH NTLM logins. The caller owns the connection and sends USER, PASS, TOP and QUIT.
//
// POP3 has no tags: a status line beginning with "+" is +OK (or a continuation request), anything
// else -ERR. Status lines are consumed with their CR LF. A null socket gives -1; negative results of
// the socket layer are passed on unchanged. One thread per connection; nothing is shared.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memq.h"
#include "base/socket.h"

struct pop3_message_entry {
  uint32_t number;
  uint32_t size;  // octets
};

// Reads the lines of a multi-line answer (its status line already read) into out, each with CR LF,
// up to the line "." (dropped). A leading "." of a line is removed (dot-unstuffing). 0 or negative.
int pop3_read_response(wsObj* s, MemQ& out);

// DELE n: 0 with ok when the status begins with "+", else the status line's length with ok false.
int pop3_delete_message(wsObj* s, uint32_t message, bool& ok);

// LIST: on "+" the entries in the server's order (replacing what the vector held), ok and 0; else the
// status line's length with ok false. Lines without a message number are left out.
int pop3_list_messages(wsObj* s, std::vector<pop3_message_entry>& entries, bool& ok);

// AUTH CRAM-MD5 / AUTH NTLM: the length of the last line read, or negative. Null texts count as empty,
// and so does a domain ".".
int pop3_auth_cram_md5(wsObj* s, const char* user, const char* password, const char* domain, bool& ok);
int pop3_auth_ntlm(wsObj* s, const char* user, const char* password, const char* domain, bool& ok);
