// SNMP exchanges of an snmp_request over a UDP socket object: one Get of every unanswered OID
// (snmp_query), one GetNext (snmp_query_getnext) and the walk of every unanswered OID's subtree
// (snmp_walk), subtrees side by side, one GetNext per pass carrying all unfinished subtrees.
//
// Result codes: 0 success; 1 tooBig; 2 genErr or another error-status; 4 no socket, or no usable
// answer before the retransmission schedule ran out; 5 noSuchName; 6 badValue; 7 readOnly;
// 8 nothing to ask, an unencodable request or an unusable answer; 9 the last answer belonged to
// another request; 10 the host name did not resolve. Every exchange adds one to the request-id.
// SNMPv3 (version 2) goes to the hooks below, which the SNMP control client installs; without them
// an SNMPv3 exchange answers 12 (cannot create the control instance).
//
// A partly answered request keeps the slots filled so far. A request and its socket are used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "base/socket.h"
#include "clients/snmp_request.h"

// The schedule of the UDP operations: 800, 1600, 3200, 6400 and 12500 ms (24.5 s, six sends).
// KX_SNMP_GIVE_UP_SECONDS (1 to 25, for tests; logged when taken, read once) cuts it to end within
// that many seconds.
extern const uint32_t snmp_default_schedule[6];

// SNMPv3 Get and GetNext through the SNMP control: host as dotted text, port, request; code out.
struct snmp_v3_hooks {
  bool (*get)(const char* host, uint16_t port, snmp_request* request, int* code) = nullptr;
  bool (*getnext)(const char* host, uint16_t port, snmp_request* request, int* code) = nullptr;
};
// Installs the hooks (process-wide; set once at start-up, before any exchange).
void snmp_set_v3_hooks(const snmp_v3_hooks& hooks);

int snmp_query(wsUdp* socket, snmp_request* request);
int snmp_query_getnext(wsUdp* socket, snmp_request* request);
int snmp_walk(wsUdp* socket, snmp_request* request);

// The same on a socket of their own aimed at host (name or dotted address, optionally ":port";
// port 161 otherwise), request-id reset to 7000 first. `schedule` (zero-terminated waits in ms,
// at most ten) replaces the default one; tests shorten it.
int snmp_query_udp(const char* host, snmp_request* request, const uint32_t* schedule = nullptr);
int snmp_walk_udp(const char* host, snmp_request* request, const uint32_t* schedule = nullptr);

