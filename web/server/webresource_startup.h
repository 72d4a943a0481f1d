// The one place that fills the resource chain, in its fixed order, and seals it.
#pragma once

class webresource_chain;
struct cgi_route_table;

// Pushes the resources in their order (those of later subsystems join in their places) and seals.
// The two CGI route tables (taken over, freed with the chain; either may be null) go in at their
// places.
void webresource_chain_build(webresource_chain& chain, cgi_route_table* cfg_routes = nullptr,
                             cgi_route_table* stats_routes = nullptr);
