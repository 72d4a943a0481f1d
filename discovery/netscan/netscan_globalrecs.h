// The global recommendations worker: after the discovery recommendation settings changed, every
// scanned or added entry of the network scan list is marked "updating" and recomputed, one entry
// per hold of the store's write lock, from the scan result its entry file keeps.
//
// The named events "globalrecs" (stop; exists while a worker runs), "globalrecs_recycle" (mark
// again and restart the walk) and "globalrecs_recycle_ack" (set after a recycle when it exists).
#pragma once

#include "base/xml.h"

// Recomputes the recommendations of one entry from its entry file `id` and saves the file again;
// the number of checked monitors, 0 when an argument is missing or the file does not load. The
// caller holds the store's write lock.
int monrec_recommend_for_address(const char* id, xml_obj* entry);

// A running worker restarts its walk; without one a worker thread is started. True.
bool netscan_recycle_globalrecs();

// The worker's body ("networkscan_globalrecs_thread"); takes the store's lock itself.
void netscan_globalrecs_worker();
