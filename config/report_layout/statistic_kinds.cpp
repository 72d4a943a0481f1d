/*
 * Maps monitor types and settings to statistic kinds, and fills a selection's lists from them. A
 * monitor's kinds come from its type through a table, except for two types whose settings decide.
 * report_selection_statistic_kinds seeds the common kinds, gathers the selected monitor ids,
 * merges the kinds of each one and writes the two lists. Whatever is added as a default is also
 * added as supported, so the defaults stay a subset.
 */
#include "config/report_layout/statistic_kinds.h"

#include <strings.h>

#include <iterator>
#include <string>
#include <unordered_set>

#include "base/strutil.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"

namespace {

// A property that cannot be read counts as not true.
bool property_true(config_obj* record, const char* key) {
  sz_ptr v;
  return record->get_property(key, v) && v && strcasecmp(v.get(), "true") == 0;
}

// Short rows are padded by the language with 0 and null pointers, and the readers of the table
// skip both.
struct type_kinds {
  uint32_t types[3];
  const char* both[3];
  const char* supported_only[3];
};

// The second column is supported and shown by default, the third supported only. A selected
// monitor of type 37 thus brings six supported kinds, three of them defaults, on top of the common
// ones.
const type_kinds k_type_kinds[] = {
    {{6, 19, 0}, {"xfer_speed"}, {"filesize"}},
    {{12, 22, 27}, {"xfer_speed"}, {}},
    {{35}, {"memavail", "memavail_p"}, {"memused", "memused_p", "memsize"}},
    {{36}, {"cpuload"}, {"cpunoload"}},
    {{37}, {"bw_in", "bw_out", "bw_ttl"}, {"bw_in_agg", "bw_out_agg", "bw_ttl_agg"}},
    {{38}, {"bat_p"}, {}},
    {{39}, {"temp"}, {}},
    {{40}, {"humidity"}, {}},
    {{42}, {"snmp_generic"}, {}},
    {{200}, {"driveavail", "driveavail_p"}, {"driveused", "driveused_p", "drivesize"}},
    {{208}, {"dbrows"}, {}},
};

// The tests of a SQL Server monitor and the kinds they record.
const char* const k_sql_tests[][2] = {
    {"diskreads", "thold_diskreads"},         {"diskwrites", "thold_diskwrites"},
    {"pagereads", "thold_pagereads"},         {"pagewrites", "thold_pagewrites"},
    {"procq", "thold_procq"},                 {"conswitch", "thold_conswitch"},
    {"numprocess", "thold_numprocess"},       {"memory", "thold_sql_memory"},
    {"cachehit", "thold_sql_cachehit"},       {"sqlpagereads", "thold_sql_pagereads"},
    {"sqlpagewrites", "thold_sql_pagewrites"}, {"lazywrites", "thold_sql_lazywrites"},
    {"pagelife", "thold_sql_pagelife"},       {"lockwaits", "thold_sql_lockwaits"},
    {"locktime", "thold_sql_locktime"},       {"usercon", "thold_sql_usercon"},
    {"logins", "thold_sql_logins"},
};

void add_both(report_kind_set& supported, report_kind_set& defaults, const char* kind) {
  supported.add(kind);
  defaults.add(kind);
}

// The list is emptied and reused where it exists, so a selection never gets a second one of that
// name and earlier choices do not survive. The text "true" is what the layout code looks for when
// it reads "data" back.
void write_list(xml_obj* selection, const char* name, const report_kind_set& set) {
  xml_obj* list = xml_find_child(selection, name);
  if (list)
    xml_clear(list);
  else
    list = xml_add_new_child(selection, name);
  for (const std::string& kind : set.names()) xml_add_value(list, kind.c_str(), "true");
}

}  // namespace

void report_seed_common_kinds(report_kind_set& set, bool many) {
  for (const char* kind : {"rtt", "avail", "uptime", "downtime"}) set.add(kind);
  if (many) {
    set.add("icon");
    set.add("result");
  }
}

void report_statistic_kinds_of_monitor(config_obj* monitor, report_kind_set& supported,
                                       report_kind_set& defaults) {
  // The cast gives null both for a null record and for one of another class, so one test covers
  // both.
  auto* m = dynamic_cast<kx6_monitor_obj*>(monitor);
  if (!m || !m->stats_enabled) return;
  const uint32_t type = m->type_id();
  // Type 24 records one kind or the other depending on its delta setting, never both.
  if (type == 24) {
    add_both(supported, defaults, property_true(m, ".mon.nv/usedelta") ? "snmp_delta" : "snmp_generic");
    return;
  }
  // For type 210 each test that is switched on adds its own kind; with no test on, nothing is
  // added.
  if (type == 210) {
    for (const auto& test : k_sql_tests) {
      const std::string key = std::string(".mon.nv/tests/") + test[0];
      if (property_true(m, key.c_str())) add_both(supported, defaults, test[1]);
    }
    return;
  }
  for (const type_kinds& row : k_type_kinds) {
    bool match = false;
    // The check for 0 keeps the padding of short rows from matching a type id of 0.
    for (uint32_t t : row.types) match = match || (t != 0 && t == type);
    if (!match) continue;
    for (const char* kind : row.both)
      if (kind) add_both(supported, defaults, kind);
    for (const char* kind : row.supported_only)
      if (kind) supported.add(kind);
    return;
  }
}

void report_selection_statistic_kinds(xml_obj* selection) {
  if (!selection) return;
  const char* sel = xml_get_text(selection, "sel", "single");
  const bool grp = strcasecmp(sel, "grp") == 0;
  const bool many = strcasecmp(sel, "many") == 0;
  report_kind_set supported, defaults;
  report_seed_common_kinds(supported, grp || many);
  report_seed_common_kinds(defaults, grp || many);

  std::unordered_set<int64_t> ids;
  int64_t first = 0;
  if (grp) {
    if (xml_first_id(xml_find_child(selection, "grps"), first)) {
      config_ref record = cfg_containers().find(first);
      // A container that is not a group leaves the id set empty, and the lists then hold just the
      // common kinds.
      if (kx6_group_obj* group = config_as_group(record.get())) {
        config_id_set children, dependencies;
        // Children and dependencies are merged into one set, so a monitor that is both is looked
        // at once. Ids of other records do no harm, since the loop below only visits monitors.
        group->collect_ids_deep(children, dependencies, false, false);
        ids.insert(children.begin(), children.end());
        ids.insert(dependencies.begin(), dependencies.end());
      }
    }
  } else if (many) {
    xml_collect_id_set(xml_find_child(selection, "monitors"), ids);
  } else if (xml_first_id(xml_find_child(selection, "monitors"), first)) {
    ids.insert(first);
  }

  if (!ids.empty()) {
    config_obj_array all = cfg_monitors().get_all();
    for (config_obj* m : all)
      if (m && ids.count(m->id())) report_statistic_kinds_of_monitor(m, supported, defaults);
  }
  // Both lists are written even when no monitor was found, so lists from an earlier selection
  // cannot linger.
  write_list(selection, "data", defaults);
  write_list(selection, "supported", supported);
}
