// The add-server wizard's creation list from the network scan list: for every ticked entry the
// recommended monitors and a summary per device go into the view state's "addserver", the chosen
// ids into "event2/createlist", and the counts of monitors and devices to create are written.
//
// The caller holds the configuration store's write lock; a counted reference keeps the network
// scan record alive for the call.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct xml_obj;

// Fields named "item" (any case, leading "/" and "\" ignored) whose value is an optional "-" and
// digits name the entries. False, changing nothing, without a view state or a network scan record.
bool netscan_prepare_createlist(const std::vector<std::pair<std::string, std::string>>* fields, xml_obj* viewstate);
