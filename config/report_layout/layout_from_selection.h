// A quick report's layout from a selection: one monitor ("single"), several ("many") or a group
// ("grp"), a time frame and an optional comparison period become the time spans, data sources and
// cells of a report template tree, which the reporting service draws.
// The caller holds the configuration lock (read or write) for the whole call; records found are
// released before the call returns.
#pragma once

#include <cstdint>

class kx6_user_obj;
struct xml_obj;

// Writes the layout of `selection` into `report`. A non-zero owner gets "acmode" (when missing)
// and an "acl" item. The access entries, the time spans and empty "datasources" and "cells" are
// written first and stay when the selection names no monitor or group (answer false). `now` is the
// reference time the report is drawn at (0: the clock), which its time-frame expressions are read at.
// The names it writes are those `reader` reads (null: the service's own), ids of the monitors and
// containers it may not view.
bool report_layout_from_selection(xml_obj* selection, xml_obj* report, int64_t owner, uint32_t now = 0,
                                  const kx6_user_obj* reader = nullptr);

// The column budget of a "maxpertbl" text: an optional sign and its leading digits (0 without
// any), saturated to the 32-bit range.
int64_t report_column_budget(const char* text);
