// Link scanning for the link monitor: the absolute http/https links of an HTML page.
//
// The page is split with a small tag grammar (base/rx_grammar.h). For every tag that can carry a
// link (a, area, link: href; th, td, body, table: background; img, frame, embed, iframe, bgsound,
// script: src; object: codebase; layer, ilayer: background and src) the attribute value is
// unquoted, entity-decoded, cut at its fragment and resolved against the page's directory URL into
// "scheme://host:port/path". A BASE tag's href replaces the directory URL for the links after it.
// Comments and script bodies are skipped. Each URL is kept once, compared without regard to case.
//
// Pure functions: no shared state, any number of threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Scans the zero-terminated page (it ends at its first zero byte). out receives the directory URL
// first, then the links in page order. False (out untouched) when the grammar cannot be built.
bool link_scan_page(const char* page, const char* host, const char* port, bool secure, const char* path,
                    std::vector<std::string>& out);

// The absolute URL of a link seen from a directory URL ("http://h:80/dir/"), or nullopt when the
// link is not an http/https link (mailto:, javascript:, other schemes, a link without a host).
std::optional<std::string> link_make_absolute_url(const std::string& directory_url, const std::string& link);

// The directory URL of a page: "%s://%s:%s/%s" of scheme, host, port and path, cut at the first '?',
// then right after the last '/'.
std::string link_directory_url(const char* host, const char* port, bool secure, const char* path);
