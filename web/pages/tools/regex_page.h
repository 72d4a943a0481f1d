// The Regex Wizard page (tools/regex): a user tries a pattern of the system's own engine
// (base/regex.h) on a sample text before using it in a monitor.
//
// The form posts ui/regex/rx_rg (the pattern) and ui/regex/rx_test (the text) into the view state;
// the query's "update=true" runs a test whose outcome replaces ui/regex/match: "pass" ("true" or
// "false") and, on a match, "before", "left", "capture", "right", "after" (the text before the
// match, the match cut around its first group, the text after it; together the whole text). A
// pattern that does not compile, or whose search runs out of the engine's step budget, passes
// "false". Every change answers 303 back to the page; a plain request renders "v8_tools.regex".
#pragma once

#include <string>
#include <string_view>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

bool cgi_tools_regex(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);

// The test itself: fills `match` (emptied first) with the outcome of `pattern` on `text`.
void regex_wizard_test(const char* pattern, std::string_view text, xml_obj* match);
