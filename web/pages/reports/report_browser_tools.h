// Field readers the report browser's pages share. Stateless.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

// A number field as the browser's pages take it: decimal digits with an optional leading "-" that
// fit 64 bits; anything else counts as absent.
bool report_browser_parse_int(const std::string& text, int64_t& out);
// The query's field `name`, else the posted one, read as above; false when absent or not a number.
bool report_browser_number(const char* name, const cgi_fields& query, const cgi_fields& body, int64_t& out);
// Sends a rendered page: 200 text/html, not cached.
bool report_browser_send(wsTcp& c, bool keep_alive, const std::string& text);
// The form page of "page": 0, missing or not a number give 1; above 3, a negative number
// included, gives 3.
uint32_t report_browser_page(const cgi_fields& query, const cgi_fields& body);
