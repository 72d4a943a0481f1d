// One rendering for identical cells asked within a second: a request that reaches a cell of a
// store-only item kind (same kind and settings, target, context kind, column width and item
// fields) takes the text of the same cell rendered for another request, if that rendering began at
// most a second before this request and no write to the store has ended since (a write hold of
// the configuration lock; a long change that lets readers in between its parts counts once, when
// it ends; a hold that changed only web sessions, such as a sign-in or a page's view state, does
// not count); while such a rendering is still in flight it waits for it. Otherwise it renders
// itself. A kept text half a second old is renewed by the next request for it, and the requests
// arriving meanwhile take the kept text, so a cell asked for all the time never expires for every
// session at once. So what a status view shows is at most a second behind the monitors' results,
// and never behind a change made through the store, such as the user's own.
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
