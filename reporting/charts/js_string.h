// Texts written into a report's script as single- or double-quoted string bodies.
//
// `append_js_string`: the backspace, tab, line feed, form feed and carriage return, both quotes and
// the backslash become "\u00XX" (upper-case digits, so the text cannot end a quote or a script);
// other control bytes are dropped; a UTF-8 sequence becomes "\u" and its code point in lower-case
// hexadecimal (a surrogate pair above U+FFFF), an invalid byte its Latin-1 code point. Pure.
#pragma once

class MemQ;

namespace kxchart {

// Nothing for a null text.
void append_js_string(MemQ& q, const char* text);

}  // namespace kxchart
