// The message text as the mail sender hands it to the server, written so that every mail reader shows
// it as meant:
// - header lines without a value are left out;
// - a header value beyond 7-bit ASCII goes out as RFC 2047 encoded words (for address headers only
//   the display names), in UTF-8 or, for bytes that are no valid UTF-8, Windows-1252;
// - a message holding such text gets "MIME-Version: 1.0" and, unless it brings its own Content-Type,
//   "Content-Type: text/plain; charset=..." with a quoted-printable body.
// 7-bit messages with a value on every line go out exactly as given, but for the lines the caller
// asks to add where the message lacks them (its Date and Message-ID). Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct mail_header_line {
  std::string name;
  std::string value;     // folded continuation lines as CR LF and a blank
  bool bracket = false;  // the value goes out between "<" and ">"
};

// "us-ascii" for 7-bit text, "utf-8" for valid UTF-8, else "windows-1252".
const char* mail_text_charset(std::string_view text);

// The value as it goes out on the line of `name` (see above).
std::string mail_encode_header_value(std::string_view name, std::string_view value);

// Quoted-printable (RFC 2045) with CR LF line ends; a bare LF or CR in the text ends a line too.
std::string mail_qp_encode(std::string_view text);

// The whole message: `headers` first, then, when `own_headers`, the header lines the body begins with
// (up to its empty line, or its first line that is no header line), then each line of `missing`
// whose name no line before has (a line of `headers` without a value counts: the caller left it
// out on purpose), the MIME lines, the empty line and the body.
std::string mail_compose(const std::vector<mail_header_line>& headers, std::string_view body, bool own_headers,
                         const std::vector<mail_header_line>& missing = {});
