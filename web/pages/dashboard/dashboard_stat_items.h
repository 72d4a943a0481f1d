// The dashboard items of measured values: "stat_guages" (gauge entries of chosen statistics of one
// monitor, drawn by ajax/gauge), "stat_topxx" (the monitors with the worst values of a statistic,
// worst first), "stat_utilization" (a device's memory, processor or drive monitors with their
// values) and "performance_chart" (history charts of a monitor, added to the dashboard's chart
// request for the reporting service).
//
// Each writes t1='<cell>';dashitems.push(...);dashctx[t1]=<data>; into the context's item queue,
// nothing without a cell "subid" or the monitor it is about. Texts go through json_escape_string.
// Values come from kx6_monitor_obj::metric_value; renderers run on the request's worker under the
// configuration read lock.
#pragma once

#include <string>

class MemQ;
class kx6_monitor_obj;
struct dashboard_render_context;
struct xml_obj;

// The 21 statistic kinds in metric order with their low-is-worse flag.
struct stat_kind_row {
  const char* name;
  bool low_is_worse;
};
const stat_kind_row* stat_kind_table(size_t& count);
// The row number of a kind (ignoring case), or -1.
int stat_kind_index(const char* name);

// The gauge of a kind: the value shown and its scale; false when the monitor gives no value.
bool stat_gauge_range(const kx6_monitor_obj& monitor, const char* kind, double& value, double& min, double& max);
// The two texts of a gauge; false when the values they need are missing.
bool stat_value_labels(const kx6_monitor_obj& monitor, const char* kind, std::string& label0, std::string& label1);
// The legend count of a scale whose top is `max`.
unsigned stat_gauge_legend_count(double max);

void stat_guages(dashboard_render_context& ctx, const xml_obj* cell);
void stat_topxx(dashboard_render_context& ctx, const xml_obj* cell);
void stat_utilization(dashboard_render_context& ctx, const xml_obj* cell);
void performance_chart(dashboard_render_context& ctx, const xml_obj* cell);

// The time-span text of the performance charts: the hour before the context's chart moment
// (dashboard_chart_time) as local text of zone `zone` ("...;-0.01:00:00;uihint:3"); empty when the
// zone cannot be selected.
std::string performance_chart_span(dashboard_render_context& ctx, int zone);

// The data of "stat_topxx" ({statkind:..,...}).
void stat_topxx_write(MemQ& out, const xml_obj* cell, dashboard_render_context& ctx);

// Puts the four renderers into the item table (at start-up, before requests run).
void dashboard_stat_items_install();
