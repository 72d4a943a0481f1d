// The dashboard items that carry content rather than state: "raw_html" (the cell's own HTML, which
// the page script shows in a sandboxed frame of its own origin), "getstarted" (the help text
// "help.webr.getstarted"), "map_resource" (the map of a group with its scale and position) and
// "my_reports" (the report templates the user may open, by category).
//
// Each writes t1='<cell>';dashitems.push(...);dashctx[t1]=<data>; into the context's item queue,
// nothing without a cell "subid"; texts go through json_escape_string. Renderers run on the
// request's worker under the configuration read lock.
#pragma once

#include <string>

class MemQ;
struct dashboard_render_context;
struct xml_obj;

void raw_html(dashboard_render_context& ctx, const xml_obj* cell);
void getstarted(dashboard_render_context& ctx, const xml_obj* cell);
void map_resource(dashboard_render_context& ctx, const xml_obj* cell);
void my_reports(dashboard_render_context& ctx, const xml_obj* cell);

// The scale text of a map cell: "auto", or the number kept to 1..200 with two decimals.
std::string map_resource_scale(const char* setting);

// Puts the four renderers into the item table (at start-up, before requests run).
void dashboard_content_items_install();
