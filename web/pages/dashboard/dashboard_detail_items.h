// The dashboard items that describe one object or list a container's members: "details_device"
// (a device's properties and addresses), "details_monitor" (a monitor's identity, last results,
// averages, availability and schedule), "details_tags" (the object's tags as HTML) and
// "memberlist" (member monitors, worst first, then member containers).
//
// The first three write JavaScript object literals with single-quoted texts, memberlist JSON; every
// text goes through json_escape_string, so a quote or markup in a name cannot leave its string.
// Tag values are bulletin-board markup converted by ubb_to_html (script links refused there).
// Renderers run on the request's worker under the configuration read lock; a monitor's result
// buffer is copied whole before it is read; times come from kx6_monitor_obj::now().
#pragma once

#include <cstdint>

class MemQ;
class kx6_monitor_obj;
struct dashboard_render_context;
struct monitor_result_buffer;
struct xml_obj;

void details_device(dashboard_render_context& ctx, const xml_obj* cell);
void details_monitor(dashboard_render_context& ctx, const xml_obj* cell);
void details_tags(dashboard_render_context& ctx, const xml_obj* cell);
void memberlist(dashboard_render_context& ctx, const xml_obj* cell);

// The entries of "last_res" (without brackets) and, when the buffer held an operating-system
// error (type 9, the last one counts), its code.
void details_monitor_write_results(MemQ& out, const monitor_result_buffer& results, const xml_obj* settings,
                                   bool& has_oserror, uint32_t& oserror);
// ",avg:'...'" or ",ttl:'...'" of a memory (35), cpu (36) or bandwidth (37) monitor's running
// average; nothing without a threshold history covering samples.
void details_monitor_write_average(MemQ& out, kx6_monitor_obj& monitor, uint32_t now);
// "table":[...] of the members of the cell's container.
void memberlist_write(MemQ& out, const xml_obj* cell, dashboard_render_context& ctx);

// Puts the four renderers and the monitor's history (dashboard_history_item.h) into the item
// table (at start-up, before requests run).
void dashboard_detail_items_install();
