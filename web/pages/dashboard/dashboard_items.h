// Dashboard items: the table of the 23 item kinds with the context kinds each may appear on
// (`dashboard_item_table`), the record every item renderer receives (`dashboard_render_context`),
// the item request fields "only" and "tx", and the report request that the performance charts of
// one dashboard request build together (one data source per monitor, one time span per text).
//
// A renderer appends t1='<cell id>';dashitems.push({id:t1,t:'<kind>'});dashctx[t1]=<data>; to the
// item queue, or nothing at all when its preconditions fail; texts inside quotes go through
// json_escape_string. "empty", "actions_active", "event_history" and "monitors_chart" carry {} as
// their data; the renderers of the other kinds write nothing yet.
//
// Renderers run on the request's worker under the configuration read lock and never change the
// store. The table is filled once; tests and later item families replace a renderer at start-up,
// before requests run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "base/memq.h"
#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

class config_obj;

struct dashboard_render_context {
  config_obj* target = nullptr;  // the request holds its reference
  MemQ items;
  MemQ layout;
  std::string cell_id;
  std::string column_width;
  std::string kind = "home";
  // The kind of every cell drawn, as "'<id>':'<kind>'," pieces, so the browser can name an item
  // whose renderer wrote nothing (a chart without its monitor chosen yet).
  std::string cell_kinds;
  // The same for the names of the monitors cells are pointed at ("'<id>':'<name>',").
  std::string cell_names;
  // "'<subid>':true," for each cell pointed at a monitor or a map's group that no longer exists.
  std::string cell_gone;
  // The moment the charts are drawn at, read once (dashboard_chart_time); 0 until then.
  uint32_t chart_time = 0;
  kx6_viewstate_obj* session = nullptr;
  kx6_user_obj* user = nullptr;
  xml_ptr chart_request;
  xml_ptr item_settings;
  std::unique_ptr<std::unordered_set<uint64_t>> chart_cells;
  std::unique_ptr<std::unordered_set<int64_t>> only;

  // Frees the chart request, the item settings and the two sets.
  void release();
};

using dashboard_renderer = void (*)(dashboard_render_context& ctx, const xml_obj* cell);

struct dashboard_item_kind {
  const char* kind;
  dashboard_renderer renderer;
  uint8_t home, group, device, monitor;
};

// The 23 rows in their order (the monitor's history last).
const dashboard_item_kind* dashboard_item_table(size_t& count);
// The row of a kind (ignoring case), or null.
const dashboard_item_kind* dashboard_item_find(const char* kind);
// Whether the row allows the context kind; a kind that is none of the four lets every item through.
bool dashboard_item_allowed(const dashboard_item_kind& item, const std::string& context_kind);
// Replaces the renderer of a kind; answers the previous one (null for an unknown kind).
dashboard_renderer dashboard_item_set_renderer(const char* kind, dashboard_renderer renderer);

// "only" and "tx" of the posted fields, in field order.
void dashboard_read_item_fields(dashboard_render_context& ctx, const cgi_fields& fields);
// Adds a chart of the monitor over the time-span text for the current cell (at most one per cell);
// takes the tree.
void dashboard_add_chart_cell(dashboard_render_context& ctx, int64_t monitor_id, const char* timespan, xml_ptr cell);
// The numbered report request of the charts added, a copy; null without charts. Each time frame is
// anchored at dashboard_chart_time, the moment its text was written for, and the request carries
// that moment as its reference time ("@utcref"), so a render that starts later (past midnight, say)
// draws the same frame.
xml_ptr dashboard_build_chart_request(dashboard_render_context& ctx);
// The context's chart moment: dashboard_now() when first asked, the same afterwards.
uint32_t dashboard_chart_time(dashboard_render_context& ctx);
// The clock of the charts' time frames, seconds since 1970; `clock` null gives back the system's.
// Tests set their own.
void dashboard_set_clock(uint32_t (*clock)());
uint32_t dashboard_now();

// The common head of an item: t1='<id>';dashitems.push({id:t1,t:'<kind>'<extra>});
void dashboard_item_begin(dashboard_render_context& ctx, const char* cell_id, const char* kind,
                          const char* extra = nullptr);
