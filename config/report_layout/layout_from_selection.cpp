/*
 * A selection becomes a report in one pass: the entry point empties the three output elements,
 * reads the chosen kinds and time spans into a driver, and hands over to its single, many or group
 * path. Each path looks up what it needs first and answers false before it adds a data source or
 * cell. Sub-ids come from one running counter passed along to the section and cell helpers, while
 * sources 5, 6 and 7 are fixed numbers below its start that cells name as text. Building data
 * tables uses up the chosen set, so charts and bars that read it have to come first.
 */
#include "config/report_layout/layout_from_selection.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/report_cells.h"
#include "config/report_layout/data_tables.h"
#include "config/report_layout/kind_set.h"
#include "config/report_layout/sections.h"
#include "config/report_layout/statistic_kinds.h"
#include "config/report_layout/time_spans.h"

namespace {

// Emptying an element that is already there, instead of adding a second one, lets the same report
// tree be laid out again without keeping cells or spans of the earlier layout.
xml_obj* fresh_element(xml_obj* tree, const char* name) {
  xml_obj* e = xml_find_child(tree, name);
  if (!e) return xml_add_new_child(tree, name);
  xml_clear(e);
  return e;
}

// The item's name is the kind and its text the switch: an item "rtt" with text "TRUE" adds rtt,
// one with text "1" adds nothing. Kinds are added to what the set holds, so a caller that wants a
// fresh set clears it first.
void fill_chosen(const xml_obj* selection, report_kind_set& chosen) {
  const xml_obj* data = xml_find_child(selection, "data");
  if (!data) return;
  for (const xml_item* it = data->first; it; it = it->next)
    if (!it->is_element() && strcasecmp(it->text, "true") == 0) chosen.add(it->name);
}

// A null record, a failed lookup and a null value all give "", so callers can join the result into
// titles without checking it.
std::string property(config_obj* record, const char* key) {
  sz_ptr v;
  if (record && record->get_property(key, v) && v) return v.get();
  return "";
}

void add_id_list(xml_obj* ds, const char* name, int64_t id) {
  xml_add_value(xml_add_new_child(ds, name), "item", std::to_string(id).c_str());
}

// The element belongs to no tree yet: the caller owns it until it is added to the data sources.
xml_obj* new_source(const char* subid, const std::string& name) {
  xml_obj* ds = xml_new();
  xml_add_value(ds, "subid", subid);
  xml_add_value(ds, "type", "many");
  xml_add_value(ds, "name", name.c_str());
  return ds;
}

// Working state of one layout call. The tree pointers are borrowed from the caller's selection and
// report; spans, chosen and rolling must be filled before a path runs, because the first heading
// already needs them.
struct driver {
  xml_obj* selection;
  xml_obj* report;
  xml_obj* datasources;
  xml_obj* cells;
  const xml_obj* include;
  const char* linemode;
  int64_t budget;
  report_span_labels spans;
  report_kind_set chosen;
  const kx6_user_obj* reader = nullptr;
  uint32_t subid = 0;

  // "2" is the sub-id of the second time span, which stays in the report only when
  // spans.comparison is set. Null tells the section helpers that there is nothing to compare with.
  const char* comparison() const { return spans.comparison ? "2" : nullptr; }

  // A right-aligned hour, day or month runs back from the current minute, so a heading naming
  // only its calendar hour, day or month ("8 AM" over 8:55 - 9:55) misstates it: such a span is
  // headed with both of its ends. Weeks already name both; expressions keep their own word.
  bool rolling = false;
  // The answer is a literal or points into spans.granularity, so it holds only while spans is left
  // unchanged.
  const char* heading_granularity() const {
    const char* word = spans.granularity.c_str();
    if (rolling && (strcasecmp(word, "hour") == 0 || strcasecmp(word, "day") == 0 || strcasecmp(word, "month") == 0))
      return "Adhoc";
    return word;
  }

  bool single() {
    int64_t id = 0;
    if (!xml_first_id(xml_find_child(selection, "monitors"), id)) return false;
    config_ref monitor = cfg_monitors().find(id);
    if (!monitor) return false;
    const uint32_t type = monitor->type_id();
    if (type == 37 || type == 39) {
      xml_obj* units = xml_make_path(report, type == 37 ? "units/bandwidth" : "units/temp");
      // The monitor's own threshold metric replaces a report metric that is missing or "auto". A
      // metric set explicitly in the report stays, and so does "auto" when the monitor has none of
      // its own.
      const char* metric = xml_get_text(units, "metric", nullptr);
      const char* own = xml_get_text(monitor->tree(), "nv/thold/metric", nullptr);
      if ((!metric || strcasecmp(metric, "auto") == 0) && own) xml_set_value(units, "metric", own);
    }
    const std::string type_name = property(monitor.get(), ".mon.type");
    // The monitor section names its data source after the counter, and the tables and event cell
    // below refer to that source as the literal "49". The start value and those literals have to
    // change together.
    subid = 49;
    report_cell_header(cells, subid, spans.period.c_str(), heading_granularity(),
                       ("Monitor %monitorname% on %devicename% :: " + type_name).c_str());
    report_section_monitor(include, cells, datasources, monitor.get(), chosen, subid, linemode, comparison(), false,
                           reader);
    if (report_include_on(include, "tables")) {
      report_table_request t;
      t.title = "Data Table :: %monitorname% on %devicename% :: " + type_name;
      t.datasource = "49";
      t.timespan = "1";
      t.budget = budget;
      t.many = false;
      t.subtitles = spans.comparison;
      report_tables_until_done(cells, subid, t, chosen);
      // The first round of tables has used up the kinds, so the set is read again from the
      // selection before the second span gets its own tables. The other two paths instead pass the
      // comparison inside a single request.
      if (spans.comparison) {
        chosen.clear();
        fill_chosen(selection, chosen);
        t.timespan = "2";
        t.subtitles = true;
        report_tables_until_done(cells, subid, t, chosen);
      }
    }
    if (report_include_on(include, "events")) {
      xml_obj* cell = xml_add_new_child(cells, "cell");
      xml_add_value(cell, "subid", std::to_string(subid++).c_str());
      xml_add_value(cell, "type", "tblevents");
      xml_add_value(cell, "datasource", "49");
      xml_add_value(cell, "title", ("Event Table :: %monitorname% on %devicename% :: " + type_name).c_str());
      xml_add_value(cell, "subtitle1", "%rangestart[F]% - %rangestop[F]%");
      xml_add_value(cell, "subtitle2", "");
      xml_add_value(cell, "hidetitlebar", "false");
      xml_add_value(cell, "hidesubtitle1", "true");
      xml_add_value(cell, "hidesubtitle2", "true");
    }
    report_cell_footer(cells, subid);
    return true;
  }

  bool many() {
    const xml_obj* list = xml_find_child(selection, "monitors");
    // Only an absent or empty list fails. Ids that match no monitor are skipped later, and the
    // report is still written with its heading and tables.
    if (!list || list->count == 0) return false;
    const std::string name = "Selected Monitors (" + std::to_string(list->count) + ")";
    // The smart pointer keeps source "5" until it is released into the report at the end of this
    // method, which places it after the sources of the individual monitors.
    xml_ptr ds5(new_source("5", name));
    xml_obj* copy = xml_clone(list);
    xml_add_child(ds5.get(), "monitors", copy);
    std::unordered_set<int64_t> ids;
    xml_collect_id_set(copy, ids);

    struct noted {
      config_obj* monitor;
      std::string text;
    };
    // The notes below hold plain pointers to entries of this array, so it has to outlive them.
    config_obj_array all = cfg_monitors().get_all();
    std::vector<noted> notes;
    for (config_obj* m : all)
      if (m && ids.count(m->id())) notes.push_back({m, report_monitor_display_name(m, reader)});
    // Display names are built once per monitor, before sorting, so the comparison only looks at
    // finished text; case is ignored.
    std::sort(notes.begin(), notes.end(),
              [](const noted& a, const noted& b) { return strcasecmp(a.text.c_str(), b.text.c_str()) < 0; });

    subid = 50;
    report_cell_header(cells, subid, spans.period.c_str(), heading_granularity(), name.c_str());
    if (report_include_on(include, "icons")) report_cell_icons(cells, subid, name.c_str());
    if (report_include_on(include, "bars")) {
      if (chosen.contains("avail")) report_cell_bars(cells, subid, "5", false, "avail", "Availability");
      if (chosen.contains("rtt")) report_cell_bars(cells, subid, "5", true, "rtt", "Response Time");
    }
    for (const noted& n : notes) {
      // The chosen kinds apply to the whole selection, so each monitor gets only those it
      // supports. With rtt and cpuload chosen, a monitor of type 36 keeps both and one of type 39
      // only rtt. The common kinds are seeded here because the per-type lookup does not add them.
      report_kind_set supported, unused, own;
      report_seed_common_kinds(supported, false);
      report_statistic_kinds_of_monitor(n.monitor, supported, unused);
      for (const std::string& k : supported.names())
        if (chosen.contains(k.c_str())) own.add(k);
      report_section_monitor(include, cells, datasources, n.monitor, own, subid, linemode, comparison(), true,
                             reader);
    }
    report_table_request t;
    t.title = "Data Table :: " + name;
    t.datasource = "5";
    t.timespan = "1";
    t.budget = budget;
    t.many = true;
    if (spans.comparison) {
      const char* vs = xml_get_text(selection, "vs", "");
      const char* word = strcasecmp(vs, "day") == 0     ? "Day"
                         : strcasecmp(vs, "week") == 0  ? "Week"
                         : strcasecmp(vs, "month") == 0 ? "Month"
                         : strcasecmp(vs, "3month") == 0 ? "3 Months"
                                                         : "Adhoc Range";
      t.comparison = "2";
      t.comparison_name = std::string("vs ") + word;
    }
    report_tables_until_done(cells, subid, t, chosen);
    report_cell_footer(cells, subid);
    xml_add_child(datasources, "ds", ds5.release());
    return true;
  }

  bool group() {
    int64_t id = 0;
    if (!xml_first_id(xml_find_child(selection, "grps"), id)) return false;
    config_ref group = cfg_containers().find(id);
    if (!group) return false;
    const std::string name = report_layout_text(group.get(), ".grp.nv/ui/name", reader);
    // Three sources over the same container: "5" lists it under both members and depends, "6"
    // under depends only, "7" under members only. The group section takes its bars and tables from
    // "7".
    xml_obj* all = new_source("5", "All :: " + name);
    add_id_list(all, "members", id);
    add_id_list(all, "depends", id);
    xml_obj* depends = new_source("6", "Dependencies :: " + name);
    add_id_list(depends, "depends", id);
    xml_obj* members = new_source("7", "Members :: " + name);
    add_id_list(members, "members", id);
    xml_add_child(datasources, "ds", all);
    xml_add_child(datasources, "ds", depends);
    xml_add_child(datasources, "ds", members);

    const std::string title_name = report_title_text(name.c_str());
    // A device is a container too; its report is headed as a device's.
    const char* kind = group->type_id() == config_typeid::device ? "Device " : "Group ";
    subid = 50;
    report_cell_header(cells, subid, spans.period.c_str(), heading_granularity(), (kind + title_name).c_str());
    if (report_include_on(include, "icons")) report_cell_icons(cells, subid, title_name.c_str());
    report_section_group(include, cells, group.get(), chosen, subid, linemode, comparison(), budget,
                         spans.comparison_label, reader);
    report_cell_footer(cells, subid);
    return true;
  }
};

}  // namespace

// Parsing stops at the first character that is not a digit, so "12abc" gives 12, and "-" or an
// empty text gives 0.
int64_t report_column_budget(const char* text) {
  if (!text) return 0;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t v = 0;
  // Capping at 2^31 in every step keeps the product far inside 64 bits however many digits follow.
  // The cap is one above INT32_MAX so that a negative text can reach INT32_MIN: "3000000000" is
  // capped to 2147483648 and clamped to 2147483647, while "-3000000000" ends at -2147483648.
  for (; *text >= '0' && *text <= '9'; ++text) v = std::min<int64_t>(v * 10 + (*text - '0'), int64_t(1) << 31);
  v = negative ? -v : v;
  return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

bool report_layout_from_selection(xml_obj* selection, xml_obj* report, int64_t owner, uint32_t now,
                                  const kx6_user_obj* reader) {
  if (!selection || !report) return false;
  const char* sel = xml_get_text(selection, "sel", "single");
  const bool right = strcasecmp(xml_get_text(selection, "align", "right"), "right") == 0;

  // An access mode already present is kept. The owner is appended and the list then deduplicated,
  // so repeated calls do not pile up the same id.
  if (owner != 0) {
    if (!xml_find_value(report, "acmode")) xml_add_value(report, "acmode", "everyone");
    xml_obj* acl = xml_make_path(report, "acl");
    xml_add_value(acl, "item", std::to_string(owner).c_str());
    xml_dedupe_id_list(acl);
  }
  xml_obj* timespans = fresh_element(report, "timespans");
  xml_obj* datasources = fresh_element(report, "datasources");
  xml_obj* cells = fresh_element(report, "cells");

  driver d{selection, report, datasources, cells, xml_find_child(selection, "include"),
           xml_get_text(selection, "linemode", "area"),
           report_column_budget(xml_get_text(selection, "maxpertbl", "7")), {}, {}};
  d.reader = reader;
  fill_chosen(selection, d.chosen);
  d.spans = report_write_time_spans(selection, timespans, right, now);
  // Only a right-aligned plain period word rolls; a time frame containing ";" is an expression and
  // brings its own heading word.
  d.rolling = right && !std::strchr(xml_get_text(selection, "tf", "day"), ';');

  // Any "sel" text other than "grp" or "many" takes the single path, as a missing one does.
  bool done;
  if (strcasecmp(sel, "grp") == 0)
    done = d.group();
  else if (strcasecmp(sel, "many") == 0)
    done = d.many();
  else
    done = d.single();
  if (!done) return false;
  xml_obj* ui = xml_make_path(report, "nv/ui");
  if (!xml_find_value(ui, "iconurl")) xml_add_value(ui, "iconurl", "rpt4.png");
  return true;
}
