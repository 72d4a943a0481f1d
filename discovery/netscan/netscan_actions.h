// The actions on the network scan list that the scan-list pages and the store's start-up call:
// abandoning pending scans, creating the chosen devices with their monitors, clearing the list,
// noticing the end of a server scan, setting entries aside, and repairing a freshly loaded list.
//
// None takes a lock: the pages hold the configuration store's write lock, the repair runs on the
// start-up thread before anything else uses the store.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/xml.h"
#include "config/networkscan_obj.h"

// Stores the scan status, its "config2/scanstatus" word and the want-notice flag when the status
// changes, and marks the record changed.
void netscan_set_scan_status(kx6_networkscan_obj* list, uint32_t status);

// Entries "scanning" or "queued" (exact case) become "error" and the running device scans are told
// to stop. Without `entries` the list record's own are changed and the record is saved.
void netscan_fail_pending_entries(xml_obj* entries);

// Creates the devices and their kept monitors for the entry ids of "event2/createlist/item" in the
// page tree; false only without a list record.
bool netscan_add_devices(xml_obj* page);

// Deletes every entry file (through the all-digits rule), empties "entries" and "config", applies
// the record's defaults and writes it; false only without a list record.
bool netscan_clear_list();

// True exactly when it moved the scan status from scanning to done (the worker's "serverscan"
// event is gone).
bool netscan_check_scan_finished();

// Sets aside the entries named by the request fields "item" (also "/item", "\item") whose value is
// an optional "-" and digits; a running device scan of one is told to stop. False only without a
// list record.
bool netscan_set_entries_manual(const std::vector<std::pair<std::string, std::string>>& fields);

// The start-up repair: entries without a usable "file" go, interrupted scans are queued again, and
// every entry has a name and a primary address. The record is saved. True.
bool netscan_repair_entries();
