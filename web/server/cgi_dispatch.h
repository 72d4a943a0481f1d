// The CGI paths "/cfg/cgi" and "/stats/cgi": a route table of (area, action) -> page handler with
// the rights the route needs, and the dispatcher that finds or opens the request's session,
// authenticates its user, checks the rights and hands the split query and body to the handler.
//
// Route lookup compares letters without case after an exact test of the first letter ("sELF" finds
// "self", "SELF" does not). The table is filled before the chain is sealed and read-only after;
// dispatches run on any number of workers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/xml.h"

class wsTcp;
class MemQ;
class kx6_viewstate_obj;
class kx6_user_obj;

// Name/value pairs in their order; a name without "=" has an empty value.
using cgi_fields = std::vector<std::pair<std::string, std::string>>;

using cgi_handler = bool (*)(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                             const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

struct cgi_route {
  std::string area;
  std::string verb;
  uint32_t right = 0;
  cgi_handler handler = nullptr;
  bool read_only = false;
};

// A step of the page layer run before the handler of every route (with the route's verb), under no
// lock, for session state that pages of several routes share.
using cgi_before_handler_fn = void (*)(const cgi_route& route, const cgi_fields& query, const cgi_fields& body,
                                       kx6_viewstate_obj* session);

struct cgi_route_table {
  std::string prefix;  // "/cfg/cgi" or "/stats/cgi"
  std::vector<cgi_route> rows;
  cgi_before_handler_fn before = nullptr;
  void add(const char* area, const char* verb, cgi_handler handler, uint32_t right, bool read_only);
  // The first row of that area and action, or null.
  const cgi_route* find(const char* area, const char* action) const;
};

void cgi_route_table_free(void* table);
// The resource handler; context is the table (matched by webresource_prefix_match).
bool cgi_resource_handler(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void* context);
bool cgi_dispatch(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, const cgi_route_table& table);

// Splits "a=1&b&c=x+y" into trimmed, URL-decoded pairs ("+" is a blank).
cgi_fields cgi_parse_fields(const std::string& text);
// The first field of that name (case ignored), or null.
const std::string* cgi_field_find(const char* name, const cgi_fields& f);
// Its text, empty when there is none.
const std::string& cgi_field_text(const char* name, const cgi_fields& f);
// The query's field of that name, else the posted one, else null.
const std::string* cgi_field_find_either(const char* name, const cgi_fields& query, const cgi_fields& body);
// Readers of the first field of that name (case ignored); missing or empty gives the default.
bool cgi_field_bool(const char* name, const cgi_fields& f, bool def);
int64_t cgi_field_int64(const char* name, const cgi_fields& f, int64_t def);
// The query's value when it reads non-zero, else the posted one's, else the default.
int64_t cgi_request_int64(const char* name, const cgi_fields& query, const cgi_fields& body, int64_t def);
uint32_t cgi_field_uint_capped(const char* name, const cgi_fields& f, uint32_t maximum, uint32_t def);

// The page sent for a challenge link once its session is open; `newloc` is the location the page
// leads to. Filled by the page layer; without one the dispatcher redirects there.
using cgi_challenge_page_fn = bool (*)(wsTcp& c, xml_obj* request, bool keep_alive, kx6_viewstate_obj* session,
                                       kx6_user_obj* user, const std::string& newloc);
void cgi_set_challenge_page(cgi_challenge_page_fn fn);
