// The service's one mail sender: a session delivers a message through the configured relay, else
// (or when it fails) through the recipient's mail exchangers in MX order, and last to the
// recipient's domain itself (see clients/smtp_transfer.h for one delivery).
//
// A caller creates a session, sets options (http_client_set_option: the session is an option
// record), header lines and credential callbacks, calls smtp_session_send once per recipient and
// frees it. Header lines go out in the order they were first set, ahead of the caller's pieces.
// The relay's login serves the relay delivery only; exchangers and the domain get no password.
// Envelope addresses are checked before any traffic: mail_parse_address must find the address and
// it holds no CR or LF; libcurl gets the bare address.
//
// A failed send logs "Unable to send mail message" at error level when its condition (the failure
// kind and the relay) is new since the last send that went out, anywhere in the process; a repeat
// goes at debug level.
// Trace (option 3): ">> MXLOOKUP(d) = n RECORDS", ">> LOOKUPMX(d) = FAIL", ">> PARSEDOMAIN(a) = FAIL",
// ">> LOOKUP(h) = FAIL", ">> CONNECT(h) = PASS|FAIL", each ended by CR LF.
// One thread at a time per session; sessions share nothing but the logger and libcurl's globals.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/socket.h"
#include "clients/option_list.h"
#include "clients/smtp_reader.h"
#include "clients/smtp_transfer.h"

// Option ids (set with http_client_set_option).
enum : int32_t {
  SMTP_OPT_TIMEOUT = 0,         // unsigned 32: seconds for a whole transfer, test connections' idle limit (300)
  SMTP_OPT_DEADLINE = 1,        // unsigned 32: absolute deadline of test connections (now + 600)
  SMTP_OPT_FQDN_HELO = 2,       // number 1: greet with the fully qualified host name
  SMTP_OPT_TRACE = 3,           // tagged pointer to a MemQ receiving the trace lines
  SMTP_OPT_NO_HEADER_END = 4,   // true: no empty line after the header lines (the body brings its own)
  SMTP_OPT_RELAY = 5,           // text: relay host
  SMTP_OPT_RELAY_PORT = 6,      // number: relay port (25)
  SMTP_OPT_DNS_SERVERS = 7,     // text: extra name servers, IPv4, separated by blanks, commas or semicolons
};

inline constexpr uint32_t smtp_session_kind = 2;

struct smtp_session;

// Asked for the relay's login: kind 3 (user name and password). True when it filled the texts.
using smtp_credential_provider = bool (*)(void* reserved, void* user_value, int kind, char** user,
                                          char** domain, char** password);
// Called after every provider call, whatever it answered: wipes and frees what the provider handed out.
using smtp_credential_release = void (*)(smtp_session* session, void* user_value, char** user,
                                         char** domain, char** password);

struct smtp_session : option_record {
  smtp_session();
  ~smtp_session() override;

  bool unusable = false;  // set when the session could not be made; every operation then does nothing
  std::unique_ptr<smtp_transfer> transfer;
  std::vector<std::unique_ptr<wsTcp>> connections;  // test connections of the current attempt
  std::deque<std::string> exchangers;              // of the last MX lookup, emptied as they are tried

  // Both must be set for either to be used.
  smtp_credential_provider provider = nullptr;
  void* provider_value = nullptr;
  smtp_credential_release release = nullptr;
  void* release_value = nullptr;

  std::string composed;  // the message of the current send (mail_compose.h)

  // Why the last send failed: the relay's answer when a relay is set, else the first server's; an
  // address refused before any traffic counts as refused with the text "".
  smtp_failure failure = smtp_failure::none;
  std::string failure_text;
};

std::unique_ptr<smtp_session> smtp_session_new();
// Null: nothing.
void smtp_session_free(std::unique_ptr<smtp_session> session);

// Sets one header line (names match ignoring case; a line keeps the spelling it was first set with and
// its place). Every run of CR and LF inside the value becomes CR LF and a blank (a folded line). A null
// value takes the value off an existing line; a line without a value is not sent.
// False, nothing changed, for a null or unusable session, a null or empty name, or a name holding a
// control character, a blank or ':' (it would break the header block).
bool smtp_session_set_header(smtp_session* session, const char* name, const char* value);

// Delivers the message (header lines, then the pieces) to `to` from `from`. True when a server
// accepted it. False without traffic for null arguments, an unusable session or refused addresses.
bool smtp_session_send(smtp_session* session, const char* to, const char* from, const mail_piece* pieces,
                       size_t count);

// ---- steps exposed for tests

// The message as it goes out (clients/mail_compose.h): the header lines with a value (bracketed for
// To, From and Cc when it is one bare address), with option 4 the body's own header lines, a "Date"
// (now) and a "Message-ID" (smtp_message_id) where neither has one - a "Date" line set without a
// value keeps the date out -, the MIME lines that text beyond ASCII needs, the empty line, the
// body. One piece, held by the session until its next send.
std::vector<mail_piece> smtp_message_pieces(smtp_session& session, const mail_piece* pieces, size_t count);
// A new message id (RFC 5322 msg-id): "<kx.time.random.count@host>", the host name reduced to a
// dot-atom ("localhost" when nothing is left). Unique per call within the process.
std::string smtp_message_id();
// libcurl's user name for a login: "domain\user", "local\user" for the domain ".", or the user alone.
std::string smtp_login_name(const char* user, const char* domain);
// The greeting name: the host name, or with fqdn its canonical name (step texts logged with prefix).
std::string smtp_greeting_name(bool fqdn, const std::string& prefix);
