/*
 * Decides which chart, bar and table cells a monitor or a group gets and in which order. For a
 * monitor, the data source is written first, then the kinds its type supports are collected and
 * monitor_charts weighs them against the chosen ones, joining related kinds into one chart where
 * it can. For a group only the chosen kinds count, and each family of related kinds yields its
 * first chosen member. Both sections take sub-ids from the caller's counter, so cells appended
 * afterwards carry on the numbering.
 */
#include "config/report_layout/sections.h"

#include <string>

#include "base/xml.h"
#include "config/config_obj.h"
#include "config/report_cells.h"
#include "config/report_layout/data_tables.h"
#include "config/report_layout/statistic_kinds.h"
#include "config/user_obj.h"

namespace {

std::string property(config_obj* record, const char* key) {
  sz_ptr v;
  if (record && record->get_property(key, v) && v) return v.get();
  return "";
}

// The test statistics of SQL Server and resource monitors, with their captions.
const char* const k_test_kinds[][2] = {
    {"thold_diskreads", "Disk Read Bytes per Second"},
    {"thold_diskwrites", "Disk Write Bytes per Second"},
    {"thold_pagereads", "Pages per Second"},
    {"thold_pagewrites", "Page File Percentage Used"},
    {"thold_procq", "Process Queue Length"},
    {"thold_conswitch", "Context Switches"},
    {"thold_numprocess", "Number of Processes"},
    {"thold_sql_memory", "SQL - Minimum SQL Memory (kb)"},
    {"thold_sql_cachehit", "SQL - Cache Hit Ratio Percentage"},
    {"thold_sql_pagereads", "SQL - SQL Page Reads per Second"},
    {"thold_sql_pagewrites", "SQL - SQL Page Writes per Second"},
    {"thold_sql_lazywrites", "SQL - Lazy Writes per second"},
    {"thold_sql_pagelife", "SQL - Page Life Expectancy (s)"},
    {"thold_sql_lockwaits", "SQL - Lock Waits per Second"},
    {"thold_sql_locktime", "SQL - Average Lock Wait (ms)"},
    {"thold_sql_usercon", "SQL - User Connections"},
    {"thold_sql_logins", "SQL - Logins per Second"},
};

// The four kinds of memory or drive space, in the order both chart rules use them.
struct amount_kinds {
  // Both constants below fill these fields by position, and since all of them are plain strings
  // the compiler will not notice two that are swapped.
  const char* avail_p;
  const char* used_p;
  const char* avail;
  const char* used;
  const char* both_p;   // captions: pair of percentages, pair of amounts, free pair, used pair
  const char* both;
  const char* free_pair;
  const char* used_pair;
  const char* avail_p_caption;  // one-kind captions
  const char* used_p_caption;
  const char* avail_caption;
  const char* used_caption;
};

const amount_kinds k_memory = {"memavail_p", "memused_p", "memavail", "memused",
                               "Free and Used Memory (%)", "Free and Used Memory", "Free Memory", "Used Memory",
                               "Free Memory (%)", "Used Memory (%)", "Free Memory", "Used Memory"};
const amount_kinds k_drive = {"driveavail_p", "driveused_p", "driveavail", "driveused",
                              "Free and Used Drive Space (%)", "Free and Used Drive Space", "Free Drive Space",
                              "Used Drive Space", "Free Drive Space (%)", "Used Drive Space (%)", "Free Drive Space",
                              "Used Drive Space"};

// Writes the charts of one monitor. It lives only for one section call and borrows the cells, the
// counter and the chosen set; only the supported set and the data source text are its own.
struct monitor_charts {
  xml_obj* cells;
  // A reference, so that each cell's number is taken from the caller's counter and not from a
  // copy.
  uint32_t& subid;
  std::string datasource;
  const char* linemode;
  const char* comparison;
  const report_kind_set& chosen;
  // Holds only the kinds of the monitor's type and settings. The common kinds rtt, avail, uptime
  // and downtime are not in it, which is why those are tested with in_c; in_cs would drop them.
  report_kind_set supported;

  bool in_c(const char* k) const { return chosen.contains(k); }
  bool in_cs(const char* k) const { return chosen.contains(k) && supported.contains(k); }
  // With a comparison span the chart is drawn by the variant that also takes that span; every
  // single-kind chart goes through here, so callers need not tell the two apart.
  void one(const char* kind, const char* caption) {
    if (comparison)
      report_cell_graph_vs(cells, subid, datasource.c_str(), linemode, kind, caption, comparison);
    else
      report_cell_graph_one(cells, subid, datasource.c_str(), linemode, kind, caption);
  }
  // Takes no comparison span, so callers use it only when there is none.
  void pair(const char* a, const char* b, const char* caption) {
    report_cell_graph_pair(cells, subid, datasource.c_str(), linemode, a, b, caption);
  }

  // Writes at most one chart for memory or drive space. Without a comparison, pairs are tried
  // first: both percentages, both amounts, then the two free or the two used kinds. With all four
  // chosen and supported, only the percentage pair appears.
  void amounts(const amount_kinds& k) {
    const bool ap = in_cs(k.avail_p), up = in_cs(k.used_p), a = in_cs(k.avail), u = in_cs(k.used);
    if (!comparison) {
      if (ap && up) return pair(k.avail_p, k.used_p, k.both_p);
      if (a && u) return pair(k.avail, k.used, k.both);
      if (ap && a) return pair(k.avail_p, k.avail, k.free_pair);
      if (up && u) return pair(k.used_p, k.used, k.used_pair);
    }
    // Reached with a comparison, or when no pair fits: memavail_p with memused is neither the same
    // unit nor the same side, so only memavail_p is drawn. The order of these lines is the order
    // of preference.
    if (ap) return one(k.avail_p, k.avail_p_caption);
    if (up) return one(k.used_p, k.used_p_caption);
    if (a) return one(k.avail, k.avail_caption);
    if (u) return one(k.used, k.used_caption);
  }

  // Uptime, downtime and availability share one chart. With a comparison it must be a single kind,
  // and availability stands in for uptime and downtime together. Without one, downtime chosen
  // along with uptime or avail becomes the pair chart; avail and downtime, for example, give the
  // pair here but plain availability under a comparison.
  void availability() {
    const bool up = in_c("uptime"), av = in_c("avail"), down = in_c("downtime");
    if (comparison) {
      if (av) return one("avail", "Availability");
      if (up) return down ? one("avail", "Availability") : one("uptime", "Uptime");
      if (down) one("downtime", "Downtime");
      return;
    }
    if (!up && !av) {
      if (down) one("downtime", "Downtime");
    } else if (!down) {
      // Without downtime, uptime takes precedence over avail when both are chosen.
      up ? one("uptime", "Uptime") : one("avail", "Availability");
    } else {
      pair("uptime", "downtime", "Uptime and Downtime");
    }
  }

  // The order of the calls is the order of the charts in the report, because each one appends its
  // cell.
  void write() {
    availability();
    if (in_c("rtt")) one("rtt", "Response Time");
    if (in_cs("cpuload")) one("cpuload", "CPU Usage");
    if (in_cs("temp")) one("temp", "Temperature");
    if (in_cs("humidity")) one("humidity", "Humidity");
    amounts(k_memory);
    amounts(k_drive);
    // Without a comparison the battery chart asks for the chosen set alone.
    if (comparison ? in_cs("bat_p") : in_c("bat_p")) one("bat_p", "Battery Capacity");
    const bool in = in_cs("bw_in"), out = in_cs("bw_out"), ttl = in_cs("bw_ttl");
    if (in || out || ttl) {
      // All chosen directions share one chart. A comparison adds a second chart for its own span
      // instead of going through the versus variant that single kinds use.
      report_cell_graph_bandwidth(cells, subid, datasource.c_str(), linemode, in, out, ttl, "1", true);
      if (comparison)
        report_cell_graph_bandwidth(cells, subid, datasource.c_str(), linemode, in, out, ttl, comparison, false);
    }
    const char* const others[][2] = {{"xfer_speed", "Download Speed"}, {"snmp_generic", "SNMP Value"},
                                     {"snmp_delta", "SNMP Delta"}, {"dbrows", "Database Rows"}};
    for (const auto& k : others)
      if (in_cs(k[0])) one(k[0], k[1]);
    // Several tests of one monitor can be on at once, so each chosen and supported one gets its
    // own chart, in table order.
    for (const auto& k : k_test_kinds)
      if (in_cs(k[0])) one(k[0], k[1]);
  }
};

}  // namespace

bool report_include_on(const xml_obj* include, const char* name) { return xml_get_bool(include, name, true); }

std::string report_layout_text(config_obj* record, const char* key, const kx6_user_obj* reader) {
  std::string text;
  // When the setting is withheld from this reader, the call has already put the replacement in
  // text; the real value is read only otherwise.
  if (kx6_user_obj::setting_withheld(record, key, reader, text)) return text;
  return property(record, key);
}

// Both names go through the reader's view, the monitor's and its parent's separately, so one may
// be replaced while the other is shown. The type name is read directly.
std::string report_monitor_display_name(config_obj* monitor, const kx6_user_obj* reader) {
  return report_layout_text(monitor, ".mon.nv/ui/name", reader) + " on " +
         report_layout_text(monitor, ".mon.parent.nv/ui/name", reader) + " :: " + property(monitor, ".mon.type");
}

void report_section_monitor(const xml_obj* include, xml_obj* cells, xml_obj* datasources, config_obj* monitor,
                            const report_kind_set& chosen, uint32_t& subid, const char* linemode,
                            const char* comparison, bool section_header, const kx6_user_obj* reader) {
  if (!monitor) return;
  if (!linemode) linemode = "area";
  // The source takes its number before any cell does. Callers that refer to it by a fixed number
  // rely on this order.
  const std::string ds_id = std::to_string(subid++);
  xml_obj* ds = xml_add_new_child(datasources, "ds");
  xml_add_value(ds, "subid", ds_id.c_str());
  xml_add_value(ds, "type", "one");
  xml_add_value(ds, "name", report_monitor_display_name(monitor, reader).c_str());
  xml_add_value(xml_add_new_child(ds, "monitors"), "item", std::to_string(monitor->id()).c_str());
  // The source is already written at this point, because tables and event cells of a
  // single-monitor report use it even when graphs are off.
  if (!report_include_on(include, "graphs")) return;

  // Asked for when several monitors share a report, so each block of charts starts under its own
  // heading. The placeholders in the title are left in the text, with the data source and span of
  // this cell beside them.
  if (section_header) {
    xml_obj* cell = xml_add_new_child(cells, "cell");
    xml_add_value(cell, "subid", std::to_string(subid++).c_str());
    xml_add_value(cell, "type", "header");
    xml_add_value(cell, "title", "%monitorname% on %devicename%:: %monitortype%");
    xml_add_value(cell, "subtitle1", "%rangestart[F]% - %rangestop[F]%");
    xml_add_value(cell, "dobreak", "true");
    xml_add_value(cell, "datasource", ds_id.c_str());
    xml_add_value(cell, "timespan", "1");
    xml_add_value(cell, "imgurl", "/cfg/v8/icon_db_system_off.png");
  }
  monitor_charts charts{cells, subid, ds_id, linemode, comparison, chosen, {}};
  report_kind_set unused;
  // The default kinds are of no use here, since the selection has already decided what is chosen;
  // they go into a set that is dropped.
  report_statistic_kinds_of_monitor(monitor, charts.supported, unused);
  charts.write();
}

void report_section_group(const xml_obj* include, xml_obj* cells, config_obj* group, report_kind_set& chosen,
                          uint32_t& subid, const char* linemode, const char* comparison, int64_t budget,
                          const std::string& comparison_label, const kx6_user_obj* reader) {
  if (!linemode) linemode = "area";
  auto in = [&](const char* k) { return chosen.contains(k); };
  auto many = [&](const char* kind, const char* caption, bool descending) {
    report_cell_graph_many(cells, subid, descending, linemode, kind, caption);
  };
  // The first chosen of a list of {kind, caption, descending}.
  struct choice {
    const char* kind;
    const char* caption;
    bool descending;
  };
  // List order is precedence: the first chosen kind gets the chart and the rest are passed over.
  // With none chosen, nothing is written.
  auto first_of = [&](std::initializer_list<choice> list) {
    for (const choice& c : list)
      if (in(c.kind)) return many(c.kind, c.caption, c.descending);
  };

  if (report_include_on(include, "graphs")) {
    // Unlike a monitor's section, no pair charts are made and no comparison span is used: with
    // uptime and downtime both chosen, only uptime is drawn.
    first_of({{"avail", "Availability", false}, {"uptime", "Uptime", false}, {"downtime", "Downtime", true}});
    for (const choice& c : {choice{"rtt", "Response Time", true}, choice{"cpuload", "CPU Usage", true},
                            choice{"temp", "Temperature", true}, choice{"humidity", "Humidity", true}})
      if (in(c.kind)) many(c.kind, c.caption, c.descending);
    first_of({{"memavail_p", "Free Memory (%)", false}, {"memused_p", "Used Memory (%)", true},
              {"memavail", "Free Memory", false}, {"memused", "Used Memory", true}});
    first_of({{"driveavail_p", "Free Drive Space (%)", false}, {"driveused_p", "Used Drive Space (%)", true},
              {"driveavail", "Free Drive Space", false}, {"driveused", "Used Drive Space", true}});
    if (in("bat_p")) many("bat_p", "Battery Capacity", true);
    // The total replaces the two directions; they are drawn one by one only when it is not chosen.
    if (in("bw_ttl")) {
      many("bw_ttl", "Traffic In & Out", true);
    } else {
      if (in("bw_out")) many("bw_out", "Traffic Out", true);
      if (in("bw_in")) many("bw_in", "Traffic In", true);
    }
    for (const choice& c : {choice{"xfer_speed", "Download Speed", true}, choice{"snmp_generic", "SNMP Value", true},
                            choice{"snmp_delta", "SNMP Delta", true}})
      if (in(c.kind)) many(c.kind, c.caption, c.descending);
  }
  if (report_include_on(include, "bars")) {
    if (in("avail")) report_cell_bars(cells, subid, "7", false, "avail", "Availability");
    if (in("rtt")) report_cell_bars(cells, subid, "7", true, "rtt", "Response Time");
  }
  // Has to stay last, as the tables empty the set that the charts and bars above test.
  if (report_include_on(include, "tables")) {
    report_table_request t;
    t.title = "Data Table :: " + report_title_text(report_layout_text(group, ".grp.nv/ui/name", reader).c_str());
    t.datasource = "7";
    t.timespan = "1";
    // The only place in this section where the comparison span is used; null leaves the tables
    // with the first span alone.
    t.comparison = comparison;
    t.comparison_name = comparison_label.empty() ? "" : "vs " + comparison_label;
    t.budget = budget;
    t.many = true;
    t.subtitles = false;
    report_tables_until_done(cells, subid, t, chosen);
  }
}
