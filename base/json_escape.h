// JSON / JavaScript string bodies: `json_escape_string` writes a text so that it can stand between
// double quotes in a JSON document or a script, without the quotes.
//
// Control characters that JSON needs escaped and the characters that matter inside HTML script
// blocks (quote, apostrophe, slash, backslash, parentheses, braces, and the less-than sign, whose
// "<!--<script>" would keep the browser from ever ending the script block) become "\u00XX" (a
// backslash before a parenthesis would be no JSON escape, so a name holding one would break the reply); other
// control bytes are dropped. Text of 0x80 and above is read as UTF-8: each sequence becomes "\u" and
// the code point in four lower-case hexadecimal digits (a surrogate pair above U+FFFF), an invalid
// byte "\u00" and the byte, i.e. its Latin-1 character. A zero byte ends the text.
//
// Pure: no state, any thread.
#pragma once

#include <cstddef>

class MemQ;

// Appends at most `length` bytes of `bytes` (a negative length: up to the terminating zero) escaped
// to `out`. Nothing for null bytes.
void json_escape_string(MemQ& out, const char* bytes, ptrdiff_t length = -1);
