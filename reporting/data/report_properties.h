// Object properties and group layouts of a report, fetched from the monitoring service over the
// report link once per report, after the cells have registered what they need.
//
// "getgrp" asks for the layouts of every object in the context's object table (decimal ids joined
// by ","); "getprops" for the registered properties of every object a property request covers,
// with the report's reader ("u") when it has one, so that they come as that account reads them.
// Answers that do not pass, or arrive after the time-out, fail the exchange; an unparsable layout
// answer changes nothing. A record path's "&" or "<" is escaped as XML in the "<c>" texts, so that
// the monitoring service can parse the request. One job thread.
#pragma once

#include <cstdint>
#include <string>

#include "reporting/data/report_data_context.h"

// The index of the property (an existing one of the same path and source, ignoring case), or -1.
int register_property(report_data_context& ctx, const char* path, const char* source);
// Wants the property for every object of the selection (ignored without one or for a bad index).
void request_property(report_data_context& ctx, int index, const report_selection* selection);
// Adds the ids of the selection's grps, depends and members lists to the object table.
void register_data_source_objects(report_data_context& ctx, const report_selection& selection);
const report_object* find_report_object(const report_data_context& ctx, int64_t id);

// The request bodies, as they are sent.
std::string group_layout_request(const report_data_context& ctx);
std::string property_request(const report_data_context& ctx);

bool fetch_group_layouts(report_data_context& ctx, uint32_t timeout_seconds);
bool fetch_properties(report_data_context& ctx, uint32_t timeout_seconds);
// Reads a layout answer into the object table (false when it does not parse; nothing changes then).
bool read_group_layouts(report_data_context& ctx, const std::string& answer);
// Replaces the property answer; false when it does not parse.
bool read_properties(report_data_context& ctx, const std::string& answer);
// The text of property `index` of the object's answer element; null when missing.
const char* report_property_text(const report_data_context& ctx, int64_t id, int index);
