// The server scan: one worker ("networkscan_addserver") walks the network scan list and scans every
// queued device with a tactic pool, at most four devices at a time, each on a thread of its own. A
// device's completion records its result and recommendations in its entry file, runs a single-host
// discovery for its topology facts and moves the entry to "scanned" or "error"; in express mode it
// also creates the device's checked monitors with the default recommendation settings.
//
// Named events: "serverscan" (stop; exists while a worker runs), "serverscan_recycle" (re-sort and
// restart the walk), "serverscan_recycle_ack", and "serverscan_<file id>" per device scan (its stop
// request and its end). The worker and the completions take the store's write lock themselves,
// never while sleeping or while the single-host discovery runs; the operations below are called
// with it held. When the worker ends it ends the events of the sessions the list record holds as
// waiting for the scan (those whose event is still the one they queued).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/xml.h"

class tactic_pool;

// What the worker reads once from the list's tree.
struct netscan_scan_settings {
  std::vector<std::string> credentials;
  int16_t snmp_version = 1;
  std::string snmpv3_credential;
  std::vector<std::string> communities;
  std::string kinds;  // express only: "16,36," form; empty for every kind
  bool express = false;
};
netscan_scan_settings netscan_read_scan_settings(const xml_obj* list_tree);

// True (false only without a list record).
bool netscan_start_server_scan();
bool netscan_cancel_scan();
// `command` "include", "rescan" or "del"; `days` may be null. True (false without a list record).
bool netscan_rescan_entries(const std::vector<std::pair<std::string, std::string>>& fields, const char* days,
                            const char* command);

void netscan_server_scan_worker();
bool netscan_report_found(const char* text, const xml_obj* probe);
void netscan_device_scan_done(tactic_pool& pool);

// How the worker polls while four device scans run (500 ms unless told).
void netscan_set_scan_poll_ms(uint32_t ms);
// Fills a device scan's pool before it is planned (tests point it at their own ports); null: none.
void netscan_set_pool_preparer(void (*prepare)(tactic_pool& pool));

// The engine client's operating-system guess, which the node import uses. Installed once at start-up.
void netscan_install_discovery_hooks();
