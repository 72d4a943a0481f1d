// Which statistic kinds a monitor records, and the kind lists of a quick report's selection.
//
// The kinds "rtt", "avail", "uptime" and "downtime" are common to every monitor and are seeded by the
// callers; `report_statistic_kinds_of_monitor` adds only the kinds of the monitor's type and
// settings. Callers hold the configuration read lock.
#pragma once

#include "config/report_layout/kind_set.h"

class config_obj;
struct xml_obj;

// Adds the monitor's kinds to `supported` (every kind it records) and `defaults` (those shown by
// default). Nothing for a null record, a record that is no monitor, or a monitor whose statistics
// are off.
void report_statistic_kinds_of_monitor(config_obj* monitor, report_kind_set& supported,
                                       report_kind_set& defaults);

// Rewrites the selection's "supported" and "data" lists (value items named by kind, text "true")
// from the monitors that "sel" with "monitors" or "grps" selects.
void report_selection_statistic_kinds(xml_obj* selection);

// The common kinds, and "icon" and "result" as well when `many` (several monitors or a group).
void report_seed_common_kinds(report_kind_set& set, bool many);
