// IMAP4 client steps for the mail round-trip monitor: tagged commands, reading up to the tagged
// completion (EXISTS, RECENT, EXPUNGE and SEARCH data tracked, counted literals skipped), SELECT INBOX
// with a SEARCH, STORE \Deleted, CLOSE, and the AUTHENTICATE CRAM-MD5 and NTLM logins.
//
// The caller owns the connection and the session; it sends its own LOGIN and LOGOUT with tags from
// imap_send_command. Every call answers the length of the last line read (0 or more) or the socket
// layer's negative result, and sets ok only when the command completed with OK. A null socket gives -1
// with ok false. One thread per connection; nothing is shared.
#pragma once

#include <cstdint>

#include "base/containers.h"
#include "base/socket.h"
#include "base/strutil.h"

// One entry of the search list; a message expunged since the search reads {-1, -1}.
struct imap_search_entry {
  int32_t number;
  int32_t second;  // -1
};

// Zeroed (value-initialised) for each new connection.
struct imap_session {
  int32_t counter = 0;    // tag of the next command
  char tag[32] = {};      // "Z%04x " of the last command built
  named_table search;     // unnamed imap_search_entry records; set up on first use when left empty
  int32_t exists = 0;     // last untagged EXISTS
  int32_t recent = 0;     // last untagged RECENT
  uint8_t read_only = 0;  // the last SELECT completed with [READ-ONLY]
};

// Builds the next tag, sends tag, command and CR LF. 0 or the negative result of Send.
int imap_send_command(wsObj* s, imap_session& session, const char* command);

// Reads the responses to the command just sent up to its tagged completion; hands the completion
// line out when asked (an empty text for a completion without status).
int imap_command(wsObj* s, imap_session& session, bool& ok, sz_ptr* completion);

// Reads up to a continuation request ("+" line: handed out whole, flag true) or the tagged
// completion (flag true only on OK, nothing handed out).
int imap_read_continuation(wsObj* s, imap_session& session, bool& flag, sz_ptr* line);

// SELECT INBOX (read_only set exactly when the completion holds [READ-ONLY]) and, when that
// succeeded, SEARCH with the criteria as given; ok is the SEARCH's.
int imap_select_inbox_search(wsObj* s, imap_session& session, const char* criteria, bool& ok);

// STORE n +FLAGS.SILENT \Deleted.
int imap_store_deleted(wsObj* s, imap_session& session, int32_t message, bool& ok);

// CLOSE: the server removes the messages flagged deleted.
int imap_close_mailbox(wsObj* s, imap_session& session, bool& ok);

// AUTHENTICATE CRAM-MD5 / NTLM. Null texts count as empty, and so does a domain ".".
int imap_auth_cram_md5(wsObj* s, imap_session& session, const char* user, const char* password,
                       const char* domain, bool& ok);
int imap_auth_ntlm(wsObj* s, imap_session& session, const char* user, const char* password,
                   const char* domain, bool& ok);

// The search list's entries as numbers, in order (for callers and tests).
int32_t imap_search_count(const imap_session& session);
int32_t imap_search_number(const imap_session& session, int32_t index);
