// The dashboard items that show the state of the objects below the dashboard's object:
// "summary_counts" (devices and monitors counted by state), "devicelist_withdown" (the devices with
// failing monitors, most failures first, with how long they have failed), "monitor_states" and
// "depend_states" (a container's member or dependency monitors) and the grouped trees
// "groupby_device" and "groupby_monitor" (dashboard_grouped_trees.h).
//
// Each writes t1='<cell>';dashitems.push(...);dashctx[t1]=<data>; into the context's item queue,
// nothing without a cell "subid". Texts go through json_escape_string. Renderers run on the
// request's worker under the configuration read lock; times come from kx6_monitor_obj::now().
#pragma once

#include <cstdint>
#include <string>

class MemQ;
struct dashboard_render_context;
struct xml_obj;

void summary_counts(dashboard_render_context& ctx, const xml_obj* cell);
void devicelist_withdown(dashboard_render_context& ctx, const xml_obj* cell);
void monitor_states(dashboard_render_context& ctx, const xml_obj* cell);
void depend_states(dashboard_render_context& ctx, const xml_obj* cell);
void groupby_device(dashboard_render_context& ctx, const xml_obj* cell);
void groupby_monitor(dashboard_render_context& ctx, const xml_obj* cell);

// The data parts.
void summary_counts_write(MemQ& queue, const xml_obj* cell, dashboard_render_context& ctx);
void devicelist_withdown_write(MemQ& queue, dashboard_render_context& ctx);
// The member (or, with `depends`, dependency) monitors of the target container by name; {} when the
// target is no container.
void dashboard_write_state_table(MemQ& queue, dashboard_render_context& ctx, bool depends);

// " 2 hours, 5 minutes", "3 days", " 59 seconds": how long since `since`; empty for 0 or a time
// not before `now`.
std::string dashboard_failure_duration(uint32_t since, uint32_t now);

// Puts the six renderers into the item table (at start-up, before requests run).
void dashboard_status_items_install();
