// One rendering for identical cells asked at the same moment: while a request renders a cell of a
// store-only item kind, other requests that reach the same cell (same kind and settings, target,
// context kind, column width and item fields) wait for that text instead of rendering it again.
// A request never takes a text rendered before it arrived and finished since: with no rendering
// in flight it renders itself, so what it answers is never older than its own wait.
//
// Store-only kinds ("memberlist", "devicelist_withdown", "summary_counts", "groupby_device",
// "groupby_monitor", "stat_topxx") read neither the user nor, outside the session's search, the
// session, and add no chart cells; a cell of the session's search (the target or the cell's "id"
// is the session's id) renders alone. Called under the configuration read lock, like renderers.
#pragma once

struct dashboard_item_kind;
struct dashboard_render_context;
struct xml_obj;

// Appends the cell's item to ctx.items through item.renderer, or the text of the same cell's
// rendering in flight.
void dashboard_render_shared(dashboard_render_context& ctx, const xml_obj* cell, const dashboard_item_kind& item);
