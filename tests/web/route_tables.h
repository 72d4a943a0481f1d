// Both route tables of the interface as the service builds them, with their address prefixes.
#pragma once

#include "tests/web/soap/soap_test_support.h"
#include "tests/web/web_test_support.h"
#include "web/pages/cgi_routes.h"
#include "web/server/cgi_dispatch.h"

#include <cstdint>
#include <string>

namespace webtest {

inline void build_route_tables(cgi_route_table& cfg, cgi_route_table& stats) {
  cfg.prefix = "/cfg/cgi";
  stats.prefix = "/stats/cgi";
  build_cgi_route_table(cfg);
  build_stats_route_table(stats);
}

// One request of the configuration interface through the dispatcher, posted as a form (asked for
// without one); answers the raw reply.
inline std::string cfg_page(cgi_route_table& cfg, int64_t sid, const std::string& query, const std::string& form) {
  xml_ptr r = soaptest::make_request(form.empty() ? "GET" : "POST", "/cfg/cgi?sid=" + std::to_string(sid) + query,
                                     {{"Host", "h.example"}, {"Content-Type", "application/x-www-form-urlencoded"}});
  xml_set_value(r.get(), "ip", "127.0.0.1");
  socket_pair sp;
  MemQ body;
  body.append(form);
  cgi_dispatch(*sp.c, r.get(), false, body, cfg);
  return sp.read(2000);
}

}  // namespace webtest
