// Texts inside script string literals of report pages: CR, LF, backslash and double quote get a
// backslash (CR as \r, LF as \n); nothing else changes. Pure; any thread.
#pragma once

#include <string_view>

class MemQ;

void js_escape_text(MemQ& out, std::string_view text);
// As js_escape_text, and an apostrophe as \' and "<" as \x3c, for texts between single quotes in a
// page's script block (a name holding ' or "</script>" would otherwise end the literal or the block).
void js_escape_quoted(MemQ& out, std::string_view text);
