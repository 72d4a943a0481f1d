// Store-only dashboard cells rendered once and kept for every request that asks for the same
// cell (same kind and settings, target, context kind, column width and item fields).
//
// A kept text is current while no write to the store has ended since its rendering began (a write
// hold of the configuration lock; a long change that lets readers in between its parts counts once,
// when it ends; a hold that changed only web sessions, such as a sign-in or a page's view state,
// does not count) and the status stamp is the same (status_rows_memo.h: every monitor state change,
// the SmartGroups' members). The kinds whose texts also read values the stamp does not follow
// ("devicelist_withdown": the clock and last test times; "stat_topxx": the statistics' values) are
// current for half a second besides. A request that meets a current text takes it. Otherwise, when
// no write to the store has ended since the kept text's rendering began, the request takes that
// text while a keeper (below) runs to renew it, if the text was last found current (a timed text:
// rendered) less than a second ago, or while a rendering of the cell runs, if less than two seconds
// ago (one renewal answers for all, nobody waits for it); else it renders the cell itself, or
// waits for the rendering in flight (after a write: one begun since). So without a keeper a request
// that meets no rendering sees every change made before it; with one, a view is at most two
// seconds behind the monitors' results (one while the keeper keeps up); and never behind a change
// made through the store, such as the user's own.
//
// Store-only kinds ("memberlist", "devicelist_withdown", "summary_counts", "groupby_device",
// "groupby_monitor", "stat_topxx") read of the user only whether it may view monitors and groups
// (the names of records it may not view are their ids) and, outside the session's search, not the
// session, and add no chart cells; a cell of the session's search (the target or the cell's "id"
// is the session's id) or of a user who may not view monitors or may not view groups renders
// alone, so every kept text names the records as the keeper (no user) does. Called under the
// configuration read lock, like renderers.
#pragma once

#include <chrono>

#include "config/config_obj.h"

struct dashboard_item_kind;
struct dashboard_render_context;
struct xml_obj;

// Appends the cell's item to ctx.items through item.renderer, or a kept text of the same cell.
void dashboard_render_shared(dashboard_render_context& ctx, const xml_obj* cell, const dashboard_item_kind& item);

// The keeper: a thread that renders again, under read holds of its own, the kept cells asked for
// in the last minute once they are no longer current (up to four side by side; a pass each 100 ms
// at most and renderings that one after the other would fill no more than half its time, or at
// once when a request left it a renewal or rendered a kept cell itself), so the first request after the
// monitors' states have moved finds a current text and no request renders while states move. `warm`, when given, runs first on the keeper's thread (it renders the cells a session is
// likely to ask for first, through dashboard_render_shared with dashboard_shared_cells_warming()
// set). Start once the store is loaded; stop before the store goes. Without a keeper (tests) every
// renewal is a request's own.
void dashboard_shared_cells_keeper_start(void (*warm)());
void dashboard_shared_cells_keeper_stop();
// True on a thread inside the keeper's warm-up: dashboard_render_shared then renders the store-only
// cells alone and skips every other kind.
bool dashboard_shared_cells_warming();
// The clock the kept texts' ages are read by, for tests that move it themselves; null restores the
// steady clock.
void dashboard_shared_cells_set_clock(std::chrono::steady_clock::time_point (*now)());
// The session the keeper and the warm-up render with: empty, and of no search (renderers of the
// shared kinds take the session only to tell its search apart).
config_ref dashboard_shared_cells_session();
