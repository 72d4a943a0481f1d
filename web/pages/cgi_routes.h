// The rows of the two CGI route tables: every area and verb of "/cfg/cgi" (204 rows) and
// "/stats/cgi" (12 rows) with the right the user must hold and whether guests may use it.
//
// Each row names its page handler; rows whose page is not part of this build answer through one
// stand-in, 404 "Object not found" after the dispatcher's session and rights checks (unlike an
// unknown route, it writes no "invalid http request" line). The tables are filled once at start-up
// and read-only afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "web/server/cgi_dispatch.h"

struct cgi_route_row {
  const char* area;
  const char* verb;
  uint32_t right;
  bool guests;
  cgi_handler handler;
};

const std::vector<cgi_route_row>& cgi_cfg_route_rows();
const std::vector<cgi_route_row>& cgi_stats_route_rows();

// The stand-in of the pages still to come.
bool cgi_route_not_built(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);

// Puts `handler` into the built table's row of that area and verb (pages of folders kx_web does not
// link, filled by the service before the chain is sealed). False when the table has no such row.
bool cgi_route_set_handler(cgi_route_table& table, const char* area, const char* verb, cgi_handler handler);

// Appends every "/cfg/cgi" row; answers the table.
cgi_route_table& build_cgi_route_table(cgi_route_table& table);
// Appends the twelve "/stats/cgi" rows in their order.
cgi_route_table& build_stats_route_table(cgi_route_table& table);
