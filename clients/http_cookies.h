// The cookie store of an HTTP client: Set-Cookie values of responses are kept in the client's list and
// the cookies matching a request's host and path go out in one Cookie header ("$Path"/"$Domain" style),
// longest path first. Lifetimes come only from Max-Age, capped at one day; "expires" is ignored.
//
// Also the name=value parameter parser shared with the Digest scheme.
//
// The store belongs to one client and has no lock. Times are seconds since 1970; the overloads taking
// `now` exist so tests need no clock.
#pragma once

#include <cstdint>
#include <string>

#include "base/strutil.h"
#include "base/xml.h"

struct http_client;

struct http_cookie {
  std::string name;
  std::string value;   // a quoted value keeps its quotes
  std::string domain;  // the Domain attribute, or the request host
  bool domain_given = false;
  std::string path;  // cut after its last '/' before any '?'
  bool path_given = false;
  uint32_t path_length = 0;
  uint32_t expiry = 0xFFFFFFFF;  // never
};

// Stores, updates or deletes (Max-Age "0") the cookie of one Set-Cookie value; false when refused or
// unparsable.
bool http_cookie_store(http_client* client, const char* set_cookie, const char* host, const char* path);
bool http_cookie_store(http_client* client, const char* set_cookie, const char* host, const char* path,
                       uint32_t now);

// The Cookie header text for a request, or null when nothing matches. Drops expired cookies first.
sz_ptr http_cookie_header(http_client* client, const char* host, const char* path);
sz_ptr http_cookie_header(http_client* client, const char* host, const char* path, uint32_t now);

bool http_cookie_domain_match(const char* host, const char* domain);
// exact (optional) is set when the comparison ended at a '?' of the cookie path or both ended together.
bool http_cookie_path_match(const char* request_path, const char* cookie_path, bool* exact = nullptr);

// name=value pairs separated by delimiter, as one value item each in text order. Names after the first
// are lower-cased (the first too unless keep_first_case); unquote removes a surrounding quote pair;
// space_ends_bare lets a space end an unquoted value.
xml_ptr http_parse_params(const char* text, char delimiter, bool keep_first_case, bool unquote,
                          bool space_ends_bare);
