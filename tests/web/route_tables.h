// Both route tables of the interface as the service builds them, with their address prefixes.
#pragma once

#include "web/pages/cgi_routes.h"

namespace webtest {

inline void build_route_tables(cgi_route_table& cfg, cgi_route_table& stats) {
  cfg.prefix = "/cfg/cgi";
  stats.prefix = "/stats/cgi";
  build_cgi_route_table(cfg);
  build_stats_route_table(stats);
}

}  // namespace webtest
