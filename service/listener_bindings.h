// The bindings of a listener pass: the address ranges ("iprange" entries, "iprangedeny"), the
// "server" entries (HTTP, HTTPS) and the "snmplistener" entries (trap datagrams) of config.xml,
// checked, bound and listening. Every problem is one text line in the caller's message queue; a
// faulty entry is skipped and the rest are used. Runs on the service's main thread at the start of
// each pass (through web_listener_hooks, installed by listener_bindings_install).
#pragma once

#include <vector>

#include "base/xml.h"
#include "web/server/web_listener.h"

class MemQ;

// False without doing anything when the set already has ranges.
bool listener_load_ip_ranges(const xml_obj* root, MemQ& messages, web_binding_set& set);
// The number of bindings added.
unsigned listener_read_servers(const xml_obj* root, MemQ& messages, web_binding_set& set);
unsigned listener_read_snmp(const xml_obj* root, MemQ& messages, web_binding_set& set);
// Binds every binding not bound yet; a failed one is dropped with a line naming its address, port
// and the system's reason. True when one of them was bound.
bool listener_bind_all(MemQ& messages, web_binding_set& set);

// The four in order; answers the trap listener count.
unsigned listener_setup(const xml_obj* root, MemQ& messages, web_binding_set& set);
// Whether the ranges, walked as the peer check walks them, let at least one address connect.
bool listener_ranges_admit_anyone(const std::vector<address_range>& ranges);
// What the last listener_setup found: "server" entries read, how many of them were bound, and
// whether the address ranges let anyone connect.
struct listener_web_outcome {
  unsigned configured = 0;
  unsigned bound = 0;
  bool anyone_admitted = true;
};
listener_web_outcome listener_last_web_outcome();
// Makes listener_setup the web listener's reader of its bindings.
void listener_bindings_install();
