#include "config/report_layout/data_tables.h"

#include <cstring>
#include <iterator>
#include <string>

#include "base/xml.h"

namespace {

enum class weight { always, first, last_bandwidth, never };

struct table_kind {
  const char* kind;
  const char* caption;
  bool ascending;
  weight with_weight;
};

const table_kind k_table_kinds[] = {
    {"avail", "Availability", true, weight::always},
    {"uptime", "Uptime", true, weight::first},
    {"downtime", "Downtime", false, weight::first},
    {"rtt", "Response Time", false, weight::first},
    {"cpuload", "CPU Usage", false, weight::first},
    {"temp", "Temperature", false, weight::first},
    {"humidity", "Humidity", false, weight::first},
    {"memavail_p", "Free Memory (%)", true, weight::first},
    {"memavail", "Free Memory", true, weight::first},
    {"memused_p", "Used Memory (%)", false, weight::first},
    {"memused", "Used Memory", false, weight::first},
    {"memsize", "Memory Size", false, weight::never},
    {"driveavail_p", "Free Drive Space (%)", true, weight::first},
    {"driveavail", "Free Drive Space", true, weight::first},
    {"driveused_p", "Used Drive Space (%)", false, weight::first},
    {"driveused", "Used Drive Space", false, weight::first},
    {"drivesize", "Drive Size", false, weight::never},
    {"bat_p", "Battery Capacity", false, weight::first},
    {"bw_in", "Traffic In", false, weight::last_bandwidth},
    {"bw_in_agg", "Traffic In (Volume)", false, weight::last_bandwidth},
    {"bw_out", "Traffic Out", false, weight::last_bandwidth},
    {"bw_out_agg", "Traffic Out (Volume)", false, weight::last_bandwidth},
    {"bw_ttl", "Traffic In & Out", false, weight::last_bandwidth},
    {"bw_ttl_agg", "Traffic In & Out (Volume)", false, weight::always},
    {"xfer_speed", "Download Speed", false, weight::first},
    {"filesize", "File Size", false, weight::first},
    {"snmp_generic", "SNMP Value", false, weight::first},
    {"snmp_delta", "SNMP Delta", false, weight::first},
    {"dbrows", "Downloaded Rows", false, weight::first},
};

bool is_bandwidth(const table_kind& k) { return std::strncmp(k.kind, "bw_", 3) == 0; }

// True when no bandwidth kind after row `i` is still in the set.
bool last_bandwidth(size_t i, const report_kind_set& set) {
  for (size_t j = i + 1; j < std::size(k_table_kinds); ++j)
    if (is_bandwidth(k_table_kinds[j]) && set.contains(k_table_kinds[j].kind)) return false;
  return true;
}

void spend(int64_t& budget) {
  if (budget != 0) --budget;
}

uint32_t head_column(xml_obj* cols, uint32_t& subid, const char* name, const char* prop, const char* width) {
  const uint32_t id = subid++;
  xml_obj* col = xml_add_new_child(cols, "col");
  xml_add_value(col, "subid", std::to_string(id).c_str());
  xml_add_value(col, "name", name);
  xml_add_value(col, "type", "p");
  xml_add_value(col, "prop", prop);
  xml_add_value(col, "align", "left");
  xml_add_value(col, "width", width);
  return id;
}

void value_column(xml_obj* cols, uint32_t& subid, const char* type, const char* name, const char* kind,
                  const char* timespan) {
  xml_obj* col = xml_add_new_child(cols, "col");
  xml_add_value(col, "subid", std::to_string(subid++).c_str());
  xml_add_value(col, "type", type);
  xml_add_value(col, "name", name);
  xml_add_value(col, "dataspec", kind);
  xml_add_value(col, "align", "right");
  xml_add_value(col, "width", "*");
  xml_add_value(col, "timespan", timespan ? timespan : "");
}

}  // namespace

void report_table_add_column(xml_obj* cols, int64_t& budget, uint32_t& subid, report_table_first_column& first,
                             const char* kind, const char* caption, bool ascending, const char* timespan,
                             bool with_weight) {
  if (!first.set) first = {true, subid, ascending};
  value_column(cols, subid, "value", caption, kind, timespan);
  spend(budget);
  if (!with_weight) return;
  const bool coverage = std::strcmp(kind, "avail") == 0 || std::strcmp(kind, "uptime") == 0 ||
                        std::strcmp(kind, "downtime") == 0;
  value_column(cols, subid, "weight", coverage ? "Coverage" : "Weight", kind, timespan);
  spend(budget);
}

void report_cell_table(xml_obj* cells, uint32_t& subid, const report_table_request& r, report_kind_set& chosen) {
  xml_obj* cell = xml_add_new_child(cells, "cell");
  xml_add_value(cell, "subid", std::to_string(subid++).c_str());
  xml_add_value(cell, "type", r.many ? "tblmany" : "tblone");
  xml_add_value(cell, "datasource", r.datasource ? r.datasource : "");
  if (!r.many && r.timespan) xml_add_value(cell, "timespan", r.timespan);
  xml_add_value(cell, "title", r.title.c_str());
  xml_add_value(cell, "top", "5000");
  xml_add_value(cell, "hidetitlebar", "false");
  xml_add_value(cell, "subtitle1", r.many ? "" : "%rangestart[F]% - %rangestop[F]%");
  xml_add_value(cell, "hidesubtitle1", r.subtitles ? "false" : "true");
  xml_add_value(cell, "hidesubtitle2", r.subtitles ? "false" : "true");
  xml_obj* cols = xml_add_new_child(cell, "cols");

  int64_t budget = r.budget == 0 ? 1 : r.budget;
  uint32_t name_column = 0;
  if (r.many) {
    if (chosen.contains("icon")) {
      xml_obj* col = xml_add_new_child(cols, "col");
      xml_add_value(col, "subid", std::to_string(subid++).c_str());
      xml_add_value(col, "type", "icon");
      xml_add_value(col, "name", "Status Icon");
    }
    name_column = head_column(cols, subid, "Name", "name", "11");
    head_column(cols, subid, "Type", "type", "6.5");
  }

  report_table_first_column first;
  bool complete = false;
  if (!chosen.contains("result") || budget != 0) {
    if (chosen.remove("result")) {
      spend(budget);
      head_column(cols, subid, "Last Result", "mon.status.text", "*");
    }
    complete = true;
    for (size_t i = 0; i < std::size(k_table_kinds); ++i) {
      const table_kind& k = k_table_kinds[i];
      if (!chosen.contains(k.kind)) continue;
      if (budget == 0) {
        complete = false;
        break;
      }
      chosen.remove(k.kind);
      bool with_weight = false;
      switch (k.with_weight) {
        case weight::always: with_weight = true; break;
        case weight::first: with_weight = !first.set; break;
        case weight::last_bandwidth: with_weight = last_bandwidth(i, chosen); break;
        case weight::never: break;
      }
      report_table_add_column(cols, budget, subid, first, k.kind, k.caption, k.ascending, r.timespan, with_weight);
      if (r.comparison) {
        value_column(cols, subid, "value", r.comparison_name.c_str(), k.kind, r.comparison);
        spend(budget);
      }
    }
  }
  if (complete) chosen.clear();

  if (r.many) {
    xml_set_value(cell, "sortasc", first.set && !first.ascending ? "false" : "true");
    xml_set_value(cell, "sortcol", std::to_string(first.set ? first.subid : name_column).c_str());
  }
}

void report_tables_until_done(xml_obj* cells, uint32_t& subid, const report_table_request& request,
                              report_kind_set& chosen) {
  while (!chosen.empty()) {
    const size_t before = chosen.size();
    report_cell_table(cells, subid, request, chosen);
    if (chosen.size() >= before) break;
  }
}
