// Escaping of texts that go into expressions: regular-expression patterns and quoted strings.
//
// Both answer a new text, or null when the text needs no change (callers then use it as is).
// Stateless and thread-safe.
// Made for the probes' expressions; kept here because the trap record uses it too.
#pragma once

#include "base/strutil.h"

// A backslash before each of *+?{}\|.()[]^$ and the double quote; null when none occurs.
sz_ptr regex_escape_text(const char* text);
// A backslash before each backslash and each double quote; null when the text holds no double
// quote (backslashes alone need no quoting in the verbatim string form).
sz_ptr quote_escape_text(const char* text);
