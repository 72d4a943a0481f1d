// The settings scans of the monitor pages: which monitor types can look at their target from the
// edit page (`monitor_scan_job_for_type`, with the type's progress text, scan routine and commit
// routine), and the commit routines that copy the chosen findings from "event/results" of the
// session's view state into the edited monitor, "object/nv".
//
// Everything here runs on the caller's thread under the configuration write lock it holds; the scan
// routine itself runs later on the job's thread, on its own copy of the settings, without a lock.
#pragma once

#include <cstdint>
#include <memory>

#include "base/xml.h"

struct xml_obj;

// A scan routine: the settings (a tree whose one entry is "nv"), the time limit in seconds and the
// results slot it fills (a failed scan leaves "errorcode" in it).
using monitor_scan_routine = void (*)(xml_ptr& settings, int32_t maxtest, xml_ptr& out);
// A commit routine: changes "object/nv" of the view-state tree from "event/results".
using monitor_scan_commit = void (*)(xml_obj* viewstate);

struct monitor_scan_job {
  xml_ptr settings;        // copy of "object/nv", set by the page
  int64_t monitor_id = 0;  // the sponsor of the event
  int64_t event_id = 0;
  uint32_t time_limit = 300;
  const char* progress_text = nullptr;
  monitor_scan_routine scan = nullptr;
  monitor_scan_commit commit = nullptr;  // null: nothing to copy
};

// One row of the scan table.
struct monitor_scan_kind {
  uint32_t type_id;
  const char* progress_text;
  monitor_scan_routine scan;
  monitor_scan_commit commit;
};
// The row of a type, or null for a type without a scan.
const monitor_scan_kind* monitor_scan_kind_of(uint32_t type_id);

// The job of the type of "object" (its "typeid" read as an unsigned decimal, its "maxtest" clamped
// to 10..86400, 300 when missing or not a number); null without "object", without a readable type
// id, or for a type without a scan.
std::unique_ptr<monitor_scan_job> monitor_scan_job_for_type(const xml_obj* viewstate);

// The commit routines (file samples; DNS answers, deduplicated by address; a share; an instance of
// a listed set; a group of another installation).
void scan_commit_sample(xml_obj* viewstate);
void scan_commit_dns_answers(xml_obj* viewstate);
void scan_commit_share(xml_obj* viewstate);
void scan_commit_instance(xml_obj* viewstate);
void scan_commit_remote_group(xml_obj* viewstate);
