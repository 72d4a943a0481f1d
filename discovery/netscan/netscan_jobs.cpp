/*
 * Turns scan events into named posts on the job queue, using the number in an entry's "file" as
 * the id by which a waiting page recognises it.
 */
#include "discovery/netscan/netscan_jobs.h"

#include <string>

#include "base/job_queue.h"
#include "base/strutil.h"

// Negative numbers are returned as they are; only 0 means that there is no usable id.
int64_t netscan_entry_job_id(const xml_obj* entry) {
  int64_t id = 0;
  const char* file = xml_value_text(entry, "file");
  return file && sz_to_int64(file, id) ? id : 0;
}

bool netscan_post_entry(const char* word, const xml_obj* entry) {
  return job_queue_post_named(NETSCAN_JOB_ENTRY, word, netscan_entry_job_id(entry));
}

bool netscan_post_recomputed(const char* state, const xml_obj* entry) {
  return job_queue_post_named(NETSCAN_JOB_RECOMPUTED, state && *state ? state : "scanned", netscan_entry_job_id(entry));
}

bool netscan_post_found(const char* address, const char* text) {
  const std::string t = text ? text : "";
  const std::string line = address && *address ? std::string(address) + ": " + t : t;
  return job_queue_post_named(NETSCAN_JOB_FOUND, line.c_str(), 0);
}

bool netscan_post_worker(bool start) { return job_queue_post_named(NETSCAN_JOB_WORKER, start ? "Start" : "Stop", 0); }
