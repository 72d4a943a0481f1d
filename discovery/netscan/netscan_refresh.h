// Keeping the network scan list current: the refresh that gives new entries their entry file (or
// the file of an older entry of the same device), requeues entries whose scan was interrupted or
// whose file is empty and records the scanned ones again; and the look-up of a host's entry.
//
// Callers hold the configuration store's write lock.
#pragma once

#include <string>
#include <vector>

#include "base/xml.h"

// A resolved host as a look-up gives it: an IPv4 record has address_length 4.
struct netscan_host_record {
  int address_length = 0;
  std::string name;
  std::vector<std::string> aliases;
};

// Refreshes every "entry" of `entries` (see above) and removes the entries a newer one replaced.
bool netscan_refresh_list(xml_obj* entries);

// The list entry of `host` (a name or a dotted address); with `resolve` the names a look-up gives
// (the given record, else a reverse or forward look-up) are tried too. Null without a list record.
xml_obj* netscan_lookup_host_entry(const char* host, bool resolve, const netscan_host_record* record);

// The candidate name a resolved name gives (a name holding "." or no "~" as it is, else the text
// after its first "~" when that holds no other); empty when the name is dropped.
std::string netscan_resolved_name(const std::string& name);
