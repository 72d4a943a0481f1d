// The bare address inside a mailbox text: "Name <a@b>", "\"Doe, J.\" <a@b>", "a@b (comment)", "a@b".
//
// One scan: a quoted part hides everything but its closing quote (a backslash before a quote makes
// it plain text), a comment everything but its ")". With a "<" the address is what stands between it
// and the next ">" (none: no address). Otherwise the address is the one word between the end of the
// quoted part (or the start) and the first "(" (or the end); an unclosed quote, an empty area, a ">"
// in it or a second word give no address. Pure function; any thread.
#pragma once

#include <cstddef>
#include <string_view>

// True with start/length set to the address inside text (length 0 for "<>"); false for null text.
bool mail_parse_address(const char* text, const char** start, size_t* length);

// The same as a view into text.
bool mail_parse_address(std::string_view text, std::string_view& address);
