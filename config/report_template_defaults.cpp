/*
 * Rebuilds the contents of a built-in report template from a fixed table. The tree's "systype" and
 * "syshandle" pick a row, and the row supplies the title, the data and the kind of chart. Spans,
 * data sources and cells are emptied and written anew, while access settings, icon, comment and
 * width are only filled in where missing. The new parts refer to each other by "subid", so the ids
 * written in different places must agree.
 */
#include "config/report_template_defaults.h"

#include <cstdint>
#include <string>
#include <strings.h>

#include "base/xml.h"
#include "config/report_cells.h"
#include "config/report_layout/time_spans.h"

namespace {

enum class sys_kind { device, group, system };

// `sort_flag` matters only for group charts, where it is written inverted as "sortasc"; device and
// system rows carry it unused. The system row has an empty `dataspec`, which is written as it
// stands.
struct sys_template {
  sys_kind kind;
  const char* systype;
  const char* syshandle;
  const char* title;
  const char* dataspec;
  bool sort_flag;
};

// Device and group rows share their handles, so a row is identified only by `systype` and
// `syshandle` together. The `systype` text also appears in titles, the data source name and the
// comment.
const sys_template k_templates[] = {
    {sys_kind::device, "Device", "cpu-utilization", "CPU Utilization", "cpuload", true},
    {sys_kind::device, "Device", "disk-utilization", "Disk Utilization", "driveused", true},
    {sys_kind::device, "Device", "if-utilization", "Interface Traffic", "bw_in", false},
    {sys_kind::device, "Device", "memory-utilization", "Memory Utilization", "memavail", true},
    {sys_kind::device, "Device", "ping-availability", "Ping Availability", "avail-ping", false},
    {sys_kind::device, "Device", "ping-rtt", "Ping Response Time", "rtt-ping", true},
    {sys_kind::device, "Device", "monitor-availability", "Monitor Availability", "avail", false},
    {sys_kind::device, "Device", "monitor-downtime", "Monitor Downtime", "downtime", true},
    {sys_kind::group, "Group", "cpu-utilization", "CPU Utilization", "cpuload", true},
    {sys_kind::group, "Group", "disk-utilization", "Disk Utilization", "driveused", true},
    {sys_kind::group, "Group", "if-utilization", "Interface Traffic", "bw_in", false},
    {sys_kind::group, "Group", "memory-utilization", "Memory Utilization", "memavail", true},
    {sys_kind::group, "Group", "ping-availability", "Ping Availability", "avail-ping", false},
    {sys_kind::group, "Group", "ping-rtt", "Ping Response Time", "rtt-ping", true},
    {sys_kind::group, "Group", "monitor-availability", "Monitor Availability", "avail", false},
    {sys_kind::group, "Group", "monitor-downtime", "Monitor Downtime", "downtime", true},
    {sys_kind::system, "System", "status", "System Status", "", false},
};

// Letter case is ignored. A missing attribute reads as "" and matches no row, since each row has
// both texts.
const sys_template* find_template(const xml_obj* tree) {
  const char* systype = xml_get_text(tree, "systype", "");
  const char* syshandle = xml_get_text(tree, "syshandle", "");
  for (const sys_template& t : k_templates)
    if (strcasecmp(t.systype, systype) == 0 && strcasecmp(t.syshandle, syshandle) == 0) return &t;
  return nullptr;
}

// The element `name` of the tree, emptied, or created at the end.
xml_obj* fresh_element(xml_obj* tree, const char* name) {
  // An existing element is emptied in place, so it keeps its position among its siblings and a
  // second call does not pile up entries.
  xml_obj* e = xml_find_child(tree, name);
  if (!e) return xml_add_new_child(tree, name);
  xml_clear(e);
  return e;
}

void set_if_missing(xml_obj* node, const char* name, const char* text) {
  // A value already present wins, whatever its text.
  if (!xml_find_value(node, name)) xml_add_value(node, name, text);
}

// The fixed "Today" span: the current local day, all day, every day.
void add_today_span(xml_obj* timespans) {
  static const char* const units[] = {"months", "days", "hours", "minutes", "seconds"};
  static const char* const days[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  xml_obj* ts = xml_add_new_child(timespans, "ts");
  // The cells below name this span through "timespan" "1", so the two must change together.
  xml_add_value(ts, "subid", "1");
  xml_add_value(ts, "tz", report_server_zone_text().c_str());
  xml_add_value(ts, "forward", "false");
  xml_add_value(ts, "rangestart", "0");
  xml_add_value(ts, "rangelength", "1");
  xml_add_value(ts, "granularity", "0");
  xml_add_value(ts, "anchor", "day");
  xml_add_value(ts, "name", "Today");
  xml_add_value(ts, "desc", "Today");
  xml_add_value(ts, "uihint", "1");
  xml_add_value(ts, "wiztimeframe", "adhoc");
  xml_obj* move = xml_add_new_child(ts, "move");
  xml_obj* direction = xml_add_new_child(ts, "direction");
  xml_obj* include = xml_add_new_child(ts, "include");
  // Each unit needs its entry in all three elements; only "days" gets a 1, in "include".
  for (const char* u : units) {
    xml_add_value(move, u, "0");
    xml_add_value(direction, u, "forward");
    // Compares pointers, not text. This works because `u` is copied from the same array, so it
    // equals units[1] exactly for "days"; moving "days" within the array would need a new index
    // here.
    xml_add_value(include, u, u == units[1] ? "1" : "0");
  }
  xml_obj* ihours = xml_add_new_child(ts, "ihours");
  xml_add_value(ihours, "preset", "all");
  xml_obj* start = xml_add_new_child(ihours, "start");
  xml_add_value(start, "hour", "0");
  xml_add_value(start, "minute", "0");
  xml_add_value(start, "part", "AM");
  xml_obj* end = xml_add_new_child(ihours, "end");
  xml_add_value(end, "hour", "12");
  xml_add_value(end, "minute", "0");
  xml_add_value(end, "part", "PM");
  xml_obj* d = xml_add_new_child(ihours, "days");
  for (const char* day : days) xml_add_value(d, day, "true");
}

}  // namespace

bool report_template_defaults(xml_obj* tree) {
  const sys_template* t = tree ? find_template(tree) : nullptr;
  // Leaves before the first change, so a null tree or one that matches no built-in template is not
  // altered.
  if (!t) return false;
  const bool system = t->kind == sys_kind::system;

  if (!xml_find_child(tree, "acl")) xml_add_new_child(tree, "acl");
  set_if_missing(tree, "acmode", "everyone");
  // From here on whatever these three elements held is dropped, including a user's own cells or
  // spans.
  xml_obj* timespans = fresh_element(tree, "timespans");
  xml_obj* datasources = fresh_element(tree, "datasources");
  xml_obj* cells = fresh_element(tree, "cells");
  add_today_span(timespans);

  xml_obj* header = xml_add_new_child(cells, "cell");
  xml_add_value(header, "subid", "50");
  xml_add_value(header, "type", "header");
  // The device row for "cpu-utilization" gives "CPU Utilization Device Report for %name%", the
  // system row "System Status Report". The %name% mark is stored literally.
  const std::string title = system ? std::string(t->title) + " Report"
                                   : std::string(t->title) + " " + t->systype + " Report for %name%";
  xml_add_value(header, "title", title.c_str());
  xml_add_value(header, "subtitle1", "%rangestart[F]% - %rangestop[F]%");
  xml_add_value(header, "imgurl", "/cfg/v8/logo.png");
  xml_add_value(header, "timespan", "1");
  // Refers to the "ds" entry with "subid" 5 added further down; the chart uses the same one.
  xml_add_value(header, "datasource", "5");

  xml_obj* chart = xml_add_new_child(cells, "cell");
  xml_add_value(chart, "subid", "51");
  xml_add_value(chart, "type", t->kind == sys_kind::group ? "builtin_g" : t->kind == sys_kind::device ? "builtin_d" : "builtin_s");
  xml_add_value(chart, "datasource", "5");
  xml_add_value(chart, "dataspec", t->dataspec);
  // Inverted on purpose of the table: a flag of true, as for "cpuload", gives "sortasc" "false",
  // so the highest values come first; "avail" gives "true" and starts with the lowest.
  if (t->kind == sys_kind::group) xml_add_value(chart, "sortasc", t->sort_flag ? "false" : "true");
  if (t->kind == sys_kind::device) {
    xml_add_value(chart, "height", "120");
    xml_add_value(chart, "linemode", "area");
  }
  xml_add_value(chart, "timespan", "1");
  xml_add_value(chart, "title", t->title);
  xml_add_value(chart, "subtitle1", "");
  xml_add_value(chart, "subtitle2", "");
  xml_add_value(chart, "hidetitlebar", "false");
  xml_add_value(chart, "hidesubtitle1", "false");
  xml_add_value(chart, "hidesubtitle2", "false");

  // The header and chart cells hold 50 and 51, so the footer starts at 52 to keep the ids
  // distinct.
  uint32_t footer_id = 52;
  report_cell_footer(cells, footer_id);

  xml_obj* ds = xml_add_new_child(datasources, "ds");
  // Must stay equal to the "datasource" of the header and chart cells.
  xml_add_value(ds, "subid", "5");
  xml_add_value(ds, "type", "many");
  // The temporary string lives until the end of the whole call, so its c_str() is valid while
  // xml_add_value runs.
  xml_add_value(ds, "name", system ? "No Selection" : (std::string("Selected ") + t->systype).c_str());
  xml_add_value(xml_add_new_child(ds, "members"), "item", "0");

  xml_obj* ui = xml_make_path(tree, "nv/ui");
  // These three survive a repeated call, unlike the rebuilt parts above, so a changed icon,
  // comment or width is kept.
  set_if_missing(ui, "iconurl", "rpt4.png");
  set_if_missing(ui, "comment", (std::string(t->systype) + " Report").c_str());
  set_if_missing(tree, "width", "912");
  return true;
}
