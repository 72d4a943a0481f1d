// The parts of a quick report per monitor and per group: which charts appear, in which order, from
// the chosen kinds, the kinds a monitor supports and whether a comparison span exists.
// Callers hold the configuration read lock.
#pragma once

#include <cstdint>
#include <string>

#include "config/report_layout/kind_set.h"

class config_obj;
class kx6_user_obj;
struct xml_obj;

// An include switch of the selection's "include" element: on unless it is there with a text other
// than "", "true" (any case) or one beginning with "1".
bool report_include_on(const xml_obj* include, const char* name);

// Names are written into the layout as `reader` (the account the layout is made for; null: the
// service) reads them: the id of a monitor or container it may not view.
// A record's setting (".mon.nv/...", ".grp.nv/...", ".mon.parent.nv/...") as `reader` reads it.
std::string report_layout_text(config_obj* record, const char* key, const kx6_user_obj* reader);
// A monitor's display text: its name, " on ", its parent's name, " :: ", its type name.
std::string report_monitor_display_name(config_obj* monitor, const kx6_user_obj* reader = nullptr);

// Appends the monitor's data source (taking a sub-id) to `datasources`, then, when "graphs" is on,
// an optional section header and the monitor's charts. A null line mode is "area"; a null comparison
// span means none.
void report_section_monitor(const xml_obj* include, xml_obj* cells, xml_obj* datasources, config_obj* monitor,
                            const report_kind_set& chosen, uint32_t& subid, const char* linemode,
                            const char* comparison, bool section_header, const kx6_user_obj* reader = nullptr);

// The group's many-monitor charts (data source "6"), bars (data source "7") and data tables
// (data source "7"); the tables consume `chosen`.
void report_section_group(const xml_obj* include, xml_obj* cells, config_obj* group, report_kind_set& chosen,
                          uint32_t& subid, const char* linemode, const char* comparison, int64_t budget,
                          const std::string& comparison_label, const kx6_user_obj* reader = nullptr);
