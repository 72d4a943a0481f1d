// The target picker of a built-in report (recent/frame without "for"): the groups and devices as a
// tree below the root group as the status pages draw it ("All Managed Devices" with its devices), the ones the report takes (devices for a device report, groups for a
// group report) to be chosen, and the form that opens the report for the one chosen.
//
// The preselection is the posted "from" (the object the user came from, a dashboard's), else the
// session's breadcrumb of the kind, else the first choice. The caller holds the configuration
// read lock; the page is sent after the lock is given up.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

class config_obj;
class kx6_user_obj;
class kx6_viewstate_obj;

// The picker's tree: "report" (id), "name", "kind" ("device" or "group") and "nodes" with one "n"
// per container ("id", "name", "depth", "indent", "pick" and "checked" as "true"/"false").
xml_ptr report_target_choices(config_obj* report, const char* kind, const xml_obj* viewstate, int64_t from);

// The picker page of the tree above.
std::string report_target_page(kx6_viewstate_obj* session, kx6_user_obj* user, xml_obj* choices);
