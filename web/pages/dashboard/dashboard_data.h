// The dashboard data request (route ajax/dashboard, `ajax_dashboard_request`): picks the dashboard
// for the object in view (a monitor, device, group, the home view or the session's saved search),
// keeps it as the view state's editor copy "object" (taken again once another session changed the
// dashboard, dashboard_copy.h), and answers a JavaScript program that hands
// the browser the object's facts, the layout as nested row, column and cell literals, the data
// of each item (dashboard_items.h), the cells pointed at a monitor or map group that no longer
// exists ("dashctx.gone") and, when chart cells asked for report data, the id of the session event
// that the report render will answer.
//
// The view-state changes (trail, editor copy, event) run under the configuration write lock; a
// request that changes none of them takes only the read lock, for its whole first step and render.
// The layout and items are written under the read lock, the report request under the write lock
// again; no lock is held while the reply is sent. kx_web cannot reach the report link itself: the
// service fills `dashboard_report_hooks` at start-up, and without a sender a render request counts
// as failed.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

struct dashboard_render_context;

struct dashboard_report_hooks {
  // Sends the render request of a session's event for its account (`reader`, whose view governs
  // the chart's names); false when it could not be sent.
  bool (*send_render)(int64_t session_id, int64_t event_id, int64_t reader, const xml_obj* request) = nullptr;
  // Completes the request's unit choices (the configuration lock is held).
  void (*add_unit_settings)(xml_obj* request) = nullptr;
};
dashboard_report_hooks& dashboard_report_hooks_get();

// The layout writers: one literal appended to the context's layout queue, "," before all but the
// first item of the enclosing list (`counter` counts them).
void dashboard_write_row(dashboard_render_context& ctx, const xml_obj* row, int& counter);
void dashboard_write_col(dashboard_render_context& ctx, const xml_obj* col, int& counter);
void dashboard_write_cell(dashboard_render_context& ctx, const xml_obj* cell, int& counter);

// The store-only cells of the default home dashboard in the home view, rendered and kept as a
// session's first request would render them (dashboard_shared_cells.h), under a read hold of its
// own: the warm-up of the cells' keeper. Nothing without the dashboard.
void dashboard_warm_home_cells();

// The whole request without the sending: 200 with the program (or "{}" without the right), or 404.
// With `shortcut` a request whose first step changes no view state runs under the read lock alone
// (same answer, same view state), and one that changes it takes the read lock too when the caller
// holds the session's request gate and is its only holder; without `shortcut` the first step always
// takes the write lock.
unsigned ajax_dashboard_text(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session,
                             kx6_user_obj* user, std::string& out, bool shortcut = true);
// Whether the request's first step (trail, editor copy, event) would change the session's view
// state; changes nothing (the read lock suffices).
bool ajax_dashboard_changes_view(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session,
                                 kx6_user_obj* user);
bool ajax_dashboard_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                            const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
