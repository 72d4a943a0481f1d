// What the network scan announces on the global job queue, for the pages that wait on a scan:
// entry state changes (kind 0), finds of a tactic (2), the server scan worker's start and stop (4)
// and the end of a recomputation of an entry's recommendations (5).
#pragma once

#include <cstdint>

#include "base/xml.h"

inline constexpr uint32_t NETSCAN_JOB_ENTRY = 0;
inline constexpr uint32_t NETSCAN_JOB_FOUND = 2;
inline constexpr uint32_t NETSCAN_JOB_WORKER = 4;
inline constexpr uint32_t NETSCAN_JOB_RECOMPUTED = 5;

// The entry's "file" read as a signed 64-bit decimal; 0 when missing or not a number.
int64_t netscan_entry_job_id(const xml_obj* entry);
// Kind 0: `word` ("scanning", "scanned", "error", "reinit", "include", "deleted", "updating",
// "added", "manual") with the entry's file id.
bool netscan_post_entry(const char* word, const xml_obj* entry);
// Kind 5: the state kept after a recomputation, "scanned" when none was kept.
bool netscan_post_recomputed(const char* state, const xml_obj* entry);
// Kind 2: "<address>: <text>", or the text alone without an address; id 0.
bool netscan_post_found(const char* address, const char* text);
// Kind 4: "Start" or "Stop"; id 0.
bool netscan_post_worker(bool start);
