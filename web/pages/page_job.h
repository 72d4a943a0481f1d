// Page jobs: a long action that a page starts for its session, run on a thread of its own, that
// reports through the session's event (config/viewstate_obj.h: "event" with "id", "sponsorid",
// "desc" and, once the job has reported, "results").
//
// page_job_start, called by the handler under the configuration write lock it holds: ends the
// session's event, begins a new one with `sponsor` and `description`, and runs `work` on a thread
// named `thread_name` under fatal_guard (a crash is recorded under that name). The thread holds one
// counted reference on the session. `work` runs without any lock (copy its inputs into it) and
// answers the results tree (null reads as an empty one). The results are stored under the write
// lock only while the session is still registered in cfg_sessions and its event is still this
// job's: a cancelled or replaced event, or a session removed meanwhile, drops them; then the
// reference goes. Answers the event id; 0 when no thread could be started (no event is left).
//
// page_job_status_word gives the page's word for the session's event, read under a lock the caller
// holds: "inprogress" (no results yet), "rejected" (results holding "errorcode"), "completed";
// null without an event.
//
// page_jobs_wait is the service's wait at stop, before the store is freed, so that no late report
// touches a freed record: true when no job thread is left within `ms`.
#pragma once

#include <cstdint>
#include <functional>

#include "base/xml.h"

class kx6_viewstate_obj;

using page_job_work = std::function<xml_ptr()>;

int64_t page_job_start(kx6_viewstate_obj* session, int64_t sponsor, const char* description, const char* thread_name,
                       page_job_work work);
// The report step alone (the job thread's; tests): stores `results` as above. True when stored.
bool page_job_report(kx6_viewstate_obj* session, int64_t event_id, xml_ptr results);

const char* page_job_status_word(const kx6_viewstate_obj* session);

// Job threads started and not yet ended.
int page_jobs_running();
bool page_jobs_wait(uint32_t ms);
