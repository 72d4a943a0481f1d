// The network scan list (devices/scanlist): the scanned addresses with their states, the commands
// that start, stop, clear, rescan, include or exclude entries, and the import of a finished
// discovery run ("cmd=fromdiscov") into the list.
//
// The request runs under the configuration write lock, released while the engine's topology is
// read (the record is looked up again afterwards) and for rendering. Commands answer 303, except
// "exclude", "include", "rescan" and "del" (an empty 200 page) and "iprangeconfirm" (the list).
// While a scheduled scan runs, visitors get a waiting page and are queued once on the record.
#pragma once

#include <cstdint>
#include <vector>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

class kx6_networkscan_obj;

bool cgi_devices_scanlist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                          kx6_viewstate_obj* session, kx6_user_obj* user);

// An address range of the import: a topology "subnet" (not owned), its ends in host order.
struct scan_range_item {
  const xml_obj* subnet = nullptr;
  uint32_t start = 0;
  uint32_t end = 0;
  bool selected = false;
};

// The node's addresses: "addresses/@primaryIP" first, then every dotted "ipv4" (or "address")
// value under "addresses", in host order.
std::vector<uint32_t> scan_node_addresses(const xml_obj* node);
// Marks every unselected range holding one of the node's addresses, lowering `unmatched`; stops
// when it reaches 0.
void scan_ranges_mark_matching(std::vector<scan_range_item>& ranges, const xml_obj* node, int& unmatched);
// Whether one of the node's addresses lies in one of the ranges.
bool scan_ranges_contain_node(const std::vector<scan_range_item>& ranges, const xml_obj* node);

// Imports a run's topology into the list record under the write lock the caller holds: the view
// state's "wiz/discover" choices filter it, "config/scanstart_utc" is the oldest time kept. Answers
// the number of entries the import counted. Writes the record.
int scan_list_import(kx6_networkscan_obj* list, xml_obj* viewstate, const xml_obj* topology);

// The list's entries in display order: "state_weight" (number), "name" (no case), "file" (number).
xml_ptr scan_list_sorted_entries(const xml_obj* entries);
