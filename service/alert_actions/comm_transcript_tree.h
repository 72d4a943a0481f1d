// A modem dialogue transcript (clients/comm_transcript.h) as the tree an action test shows under
// "log": a value "start" (the first entry's time), then one element "line" per later entry with
// "time", "reason" (the kind's name, "??" for an unknown kind) and, when the entry has bytes, "left"
// (16 bytes a row, HTML-escaped, other bytes as ".", each row ending "<br>" CR LF) and "right"
// (every byte as two upper-case hex digits and a blank). "Recv" entries less than 30 ms apart are
// joined into one line.
#pragma once

#include <string>

#include "base/xml.h"

class comm_transcript;

// False when either is null; else adds the tree to `log` and answers true. The transcript is copied
// under its lock, so the port's reader may go on appending.
bool comm_transcript_to_tree(const comm_transcript* transcript, xml_obj* log);

// The same from transcript bytes (a truncated last entry is left out).
void comm_transcript_bytes_to_tree(const std::string& bytes, xml_obj* log);

// Why a dialogue failed, when its last entry says so ("Connect Fail", "Disconnect", "Timeout" or
// "Log End"): the entry's reason, with its bytes after a colon when it has any, control characters
// left out. Empty otherwise, or for a null transcript.
std::string comm_transcript_failure(const comm_transcript* transcript);

// The text of a message that did not get through: the result text of 301, with the failure of the
// last attempt's dialogue in brackets when there is one.
std::string comm_not_delivered_text(const std::string& failure);
