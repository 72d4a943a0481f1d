/*
 * Looks up item kinds in one static table, writes the script head that announces an item to the
 * browser, and gathers what the items of one request share. Posted fields first fill the context's
 * filter and settings. Renderers then append to its item queue and may add chart cells, each
 * marked with its monitor and time-span text. Once the cells are in, the marks are turned into
 * numbered data sources and time spans, so that charts with the same source or span refer to one
 * entry. All charts of a context use one moment, read on first need.
 */
#include "web/pages/dashboard/dashboard_items.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/json_escape.h"
#include "config/config_obj.h"
#include "config/report_timeframe.h"

namespace {

// The renderers of the items without data.
void item_without_data(dashboard_render_context& ctx, const xml_obj* cell, const char* kind) {
  // Without a "subid" the browser would have no key to file the item under, so nothing is written.
  const char* id = cell ? xml_value_text(cell, "subid") : nullptr;
  if (!id || !*id) return;
  dashboard_item_begin(ctx, id, kind);
  // The script variable t1 is set by the head, which must therefore come first.
  ctx.items.append_str("dashctx[t1]={};");
}
void empty(dashboard_render_context& ctx, const xml_obj* cell) { item_without_data(ctx, cell, "empty"); }
void actions_active(dashboard_render_context& ctx, const xml_obj* cell) {
  item_without_data(ctx, cell, "actions_active");
}
void event_history(dashboard_render_context& ctx, const xml_obj* cell) {
  item_without_data(ctx, cell, "event_history");
}
void monitors_chart(dashboard_render_context& ctx, const xml_obj* cell) {
  item_without_data(ctx, cell, "monitors_chart");
}
// The kinds whose data families are not part of this build: their preconditions fail.
void not_built(dashboard_render_context&, const xml_obj*) {}

// The four flags follow the struct's order: home, group, device, monitor. For example, 1, 0, 0, 0
// on "getstarted" allows it on the home dashboard alone. The table is not const because renderers
// are replaced in place.
dashboard_item_kind table[] = {
    {"groupby_device", not_built, 1, 1, 0, 0},      {"groupby_monitor", not_built, 1, 1, 0, 0},
    {"details_device", not_built, 0, 0, 1, 0},      {"details_monitor", not_built, 0, 0, 0, 1},
    {"devicelist_withdown", not_built, 1, 1, 0, 0}, {"stat_utilization", not_built, 0, 0, 1, 0},
    {"stat_topxx", not_built, 1, 1, 1, 0},          {"stat_guages", not_built, 0, 0, 0, 1},
    {"performance_chart", not_built, 1, 1, 1, 1},   {"summary_counts", not_built, 1, 1, 0, 0},
    {"monitor_states", not_built, 1, 1, 1, 0},      {"depend_states", not_built, 1, 1, 1, 0},
    {"raw_html", not_built, 1, 1, 1, 1},            {"actions_active", actions_active, 1, 1, 1, 1},
    {"event_history", event_history, 1, 1, 1, 1},   {"details_tags", not_built, 1, 1, 1, 1},
    {"memberlist", not_built, 1, 1, 1, 0},          {"my_reports", not_built, 1, 1, 1, 1},
    {"map_resource", not_built, 1, 1, 1, 1},        {"getstarted", not_built, 1, 0, 0, 0},
    {"monitors_chart", monitors_chart, 1, 0, 0, 0}, {"empty", empty, 1, 1, 1, 1},
    {"monitor_history", not_built, 0, 0, 0, 1},
};

// The number of a key (ignoring case) in `numbers`, a new one appended to `list` when first seen.
std::string number_of(std::map<std::string, int>& numbers, std::vector<int>& taken, const std::string& key) {
  std::string folded = key;
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = numbers.find(folded);
  if (it != numbers.end()) return std::to_string(it->second);
  // Numbers start at 1: the first key gets 1, the next different one 2, and the first again, in
  // whatever case, still 1.
  int n = static_cast<int>(numbers.size()) + 1;
  auto used = [&](int v) {
    for (int t : taken)
      if (t == v) return true;
    return false;
  };
  while (used(n)) ++n;
  numbers[folded] = n;
  taken.push_back(n);
  return std::to_string(n);
}

}  // namespace

// The queued output, the cell texts and the chart moment stay in the context.
void dashboard_render_context::release() {
  chart_request.reset();
  item_settings.reset();
  chart_cells.reset();
  only.reset();
}

const dashboard_item_kind* dashboard_item_table(size_t& count) {
  count = sizeof table / sizeof table[0];
  return table;
}

const dashboard_item_kind* dashboard_item_find(const char* kind) {
  if (!kind) return nullptr;
  for (const dashboard_item_kind& k : table)
    if (::strcasecmp(k.kind, kind) == 0) return &k;
  return nullptr;
}

bool dashboard_item_allowed(const dashboard_item_kind& item, const std::string& context_kind) {
  if (context_kind == "home") return item.home;
  if (context_kind == "device") return item.device;
  if (context_kind == "monitor") return item.monitor;
  if (context_kind == "group") return item.group;
  return true;
}

dashboard_renderer dashboard_item_set_renderer(const char* kind, dashboard_renderer renderer) {
  for (dashboard_item_kind& k : table)
    if (::strcasecmp(k.kind, kind) == 0) {
      dashboard_renderer old = k.renderer;
      // Null puts back the renderer that writes nothing, so the row's pointer can be called
      // without a check.
      k.renderer = renderer ? renderer : not_built;
      return old;
    }
  return nullptr;
}

// Only the cell id is escaped; kind and extra go out as they are, and extra has to bring its own
// leading comma. Id 5 of kind "empty" gives t1='5';dashitems.push({id:t1,t:'empty'});
void dashboard_item_begin(dashboard_render_context& ctx, const char* cell_id, const char* kind, const char* extra) {
  ctx.items.append_str("t1='");
  json_escape_string(ctx.items, cell_id);
  ctx.items.append_str("';dashitems.push({id:t1,t:'");
  ctx.items.append_str(kind);
  ctx.items.append_byte('\'');
  if (extra) ctx.items.append_str(extra);
  ctx.items.append_str("});");
}

void dashboard_read_item_fields(dashboard_render_context& ctx, const cgi_fields& fields) {
  for (const auto& [name, value] : fields) {
    if (::strcasecmp(name.c_str(), "only") == 0) {
      int64_t id = 0;
      // A value that is no id is passed over before the set is made, so the set stays null until
      // one valid id arrives.
      if (!config_read_id_digits(value.c_str(), id)) continue;
      if (!ctx.only) ctx.only = std::make_unique<std::unordered_set<int64_t>>();
      ctx.only->insert(id);
    } else if (::strcasecmp(name.c_str(), "tx") == 0) {
      const size_t a = value.find(',');
      // Only the first two commas divide the field, so the value may contain more. "12,title,a,b"
      // has them at 2 and 8, which gives cell "12", setting "title" and value "a,b".
      const size_t b = a == std::string::npos ? a : value.find(',', a + 1);
      if (b == std::string::npos) continue;
      const std::string cell = value.substr(0, a), setting = value.substr(a + 1, b - a - 1);
      // Both become element and value names of the settings tree.
      if (cell.empty() || setting.empty()) continue;
      if (!ctx.item_settings) ctx.item_settings.reset(xml_new());
      // Settings of the same cell gather under one child, whatever order the fields come in.
      xml_obj* e = xml_find_child(ctx.item_settings.get(), cell.c_str());
      if (!e) e = xml_add_new_child(ctx.item_settings.get(), cell.c_str());
      xml_add_value(e, setting.c_str(), value.substr(b + 1).c_str());
    }
  }
}

namespace {
// Atomic, since a clock may be set while other threads read the time.
std::atomic<uint32_t (*)()> chart_clock{nullptr};
}  // namespace

void dashboard_set_clock(uint32_t (*clock)()) { chart_clock.store(clock); }

uint32_t dashboard_now() {
  // Loaded once, so that the pointer tested is the pointer called even if the clock is changed in
  // between.
  uint32_t (*clock)() = chart_clock.load();
  return clock ? clock() : uint32_t(std::time(nullptr));
}

uint32_t dashboard_chart_time(dashboard_render_context& ctx) {
  // Later calls reuse the stored moment, so charts drawn seconds apart within one request still
  // share their time frames.
  if (ctx.chart_time == 0) ctx.chart_time = dashboard_now();
  return ctx.chart_time;
}

void dashboard_add_chart_cell(dashboard_render_context& ctx, int64_t monitor_id, const char* timespan, xml_ptr cell) {
  // The tree is owned by the parameter, so each early return here frees it.
  if (!timespan || !cell) return;
  if (!ctx.chart_cells) ctx.chart_cells = std::make_unique<std::unordered_set<uint64_t>>();
  const uint64_t number = std::strtoull(ctx.cell_id.c_str(), nullptr, 10);
  // The first chart of a cell stays; a later one for the same cell number is dropped.
  if (!ctx.chart_cells->insert(number).second) return;
  if (!ctx.chart_request) ctx.chart_request.reset(xml_new());
  xml_obj* cells = xml_find_child(ctx.chart_request.get(), "cells");
  if (!cells) cells = xml_add_new_child(ctx.chart_request.get(), "cells");
  // "@ds" and "@ts" are working marks for dashboard_build_chart_request, which replaces them by
  // numbers and removes them.
  xml_set_value(cell.get(), "@ds", std::to_string(monitor_id).c_str());
  xml_set_value(cell.get(), "@ts", timespan);
  xml_set_value(cell.get(), "subid", ctx.cell_id.c_str());
  // From here the request tree owns the cell.
  xml_add_child(cells, "cell", cell.release());
}

// Call it after the last chart is added: the marks are used up here, and a later call would count
// from 1 again. Cells for monitor 7 over span A, 7 over B and 9 over A get the source and span
// pairs 1/1, 1/2 and 2/1, with two entries in each list.
xml_ptr dashboard_build_chart_request(dashboard_render_context& ctx) {
  xml_obj* cells = ctx.chart_request ? xml_find_child(ctx.chart_request.get(), "cells") : nullptr;
  if (!cells) return nullptr;
  std::map<std::string, int> sources, spans;
  std::vector<int> source_numbers, span_numbers;
  xml_obj* datasources = nullptr;
  xml_obj* timespans = nullptr;
  for (unsigned i = 0; xml_obj* cell = xml_find_child(cells, "cell", i); ++i) {
    const char* ds = xml_value_text(cell, "@ds");
    const char* ts = xml_value_text(cell, "@ts");
    if (!ds || !ts) continue;
    const size_t known_sources = sources.size();
    const std::string source = number_of(sources, source_numbers, ds);
    // The map grew, so this monitor is new and needs its entry; a known one only lends its number.
    if (sources.size() != known_sources) {
      if (!datasources) datasources = xml_add_new_child(ctx.chart_request.get(), "datasources");
      xml_obj* e = xml_add_new_child(datasources, "ds");
      xml_add_value(e, "subid", source.c_str());
      xml_add_value(e, "type", "one");
      xml_add_value(xml_add_new_child(e, "monitors"), "item", ds);
    }
    const size_t known_spans = spans.size();
    // Span texts are matched as text, ignoring case: two wordings of the same span get two
    // entries.
    const std::string span = number_of(spans, span_numbers, ts);
    if (spans.size() != known_spans) {
      if (!timespans) timespans = xml_add_new_child(ctx.chart_request.get(), "timespans");
      xml_obj* e = xml_add_new_child(timespans, "ts");
      xml_add_value(e, "subid", span.c_str());
      // Anchored at the moment the text was written for: from 0 (the start of today) the parser may
      // choose the hour as the frame's unit, and the reporting service, which rounds its own clock
      // to that unit, then places the hour before now after it.
      uint32_t anchor = dashboard_chart_time(ctx);
      rpt_timeframe_set_from_text(e, ts, anchor);
    }
    xml_set_value(cell, "datasource", source.c_str());
    xml_set_value(cell, "timespan", span.c_str());
  }
  if (timespans)
    xml_set_value(ctx.chart_request.get(), "@utcref", std::to_string(dashboard_chart_time(ctx)).c_str());
  // A separate pass also clears cells skipped above for lacking one of the marks. Each name is
  // removed until none is left, as a cell may hold it more than once.
  for (unsigned i = 0; xml_obj* cell = xml_find_child(cells, "cell", i); ++i) {
    while (xml_value* v = xml_find_value(cell, "@ds")) xml_remove_value(cell, v);
    while (xml_value* v = xml_find_value(cell, "@ts")) xml_remove_value(cell, v);
  }
  return xml_ptr(xml_clone(ctx.chart_request.get()));
}
