// The database browse wizard's steps: the page's dispatcher, the request runner with its book of
// finished results, and the five jobs that run the engine calls on threads of their own.
//
// A request is identified by its key (sqlwiz.h's preparations). Its life in the session's event:
// running (an event described by the key, without results), finished (results stored by the job),
// collected (copied into "eventresults" and the book event2/sqlwiz/evts/NAME, event ended).
// Everything here but the jobs runs on the web request's thread with the configuration write lock
// held; a job reads only its private copy of the wizard state and stores its results through
// web/pages/page_job.h, which drops those of an event that is no longer current.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/xml.h"

class kx6_viewstate_obj;
class sqlwiz;

// The page values of a dispatcher call (fixed texts).
struct sqlwiz_pages {
  const char* currentpage = "1";
  const char* prevpage = "0";
  const char* nextpage = "2";
  const char* labelstep = "1";
};

// Runs step `step` for the type (the state's nv/dbtype) and answers the page name: a step number,
// "event" (the wait page), "event.error" (the failed request) or "other".
const char* sqlwiz_dispatch(kx6_viewstate_obj* session, const char* type, int step, sqlwiz_pages& pages);

// Request `name` of `kind` (SQLWIZ_SERVERTEST, SQLWIZ_DBGET, SQLWIZ_TABLEGET, SQLWIZ_COLSGET,
// SQLWIZ_QUERY); `shown` tells the page to show the wait or failure page.
bool sqlwiz_run_request(const char* name, int kind, sqlwiz& wiz, kx6_viewstate_obj* session, bool& shown);

// Ends the session's event unless this session began it for `key`. False when either is null.
bool wizard_end_other_event(const char* key, kx6_viewstate_obj* session);

// The handshake shared by the browse wizards, over the wizard state at `state_path` of the
// session tree: collecting finished results into its "eventresults", and starting a job on a
// thread named `thread` with a private copy of the state and the session's user (a thread that
// cannot start ends the request at once with "servercheck_result" "0" and `failure`).
bool wizard_collect_results(const char* key, kx6_viewstate_obj* session, const char* state_path);
bool wizard_start_job(const char* key, kx6_viewstate_obj* session, const char* state_path, const char* thread,
                      std::function<xml_ptr(xml_obj*, int64_t)> job, const char* failure);
// Copies finished results of `key` into "eventresults" and ends the event; true when it did.
bool sqlwiz_collect_results(const char* key, kx6_viewstate_obj* session);

// A job: the private state copy in, the results tree out.
using sqlwiz_job_fn = xml_ptr (*)(xml_obj* state, int64_t account);
bool sqlwiz_start_job(const char* key, kx6_viewstate_obj* session, sqlwiz_job_fn job);

xml_ptr sqlwiz_job_servertest(xml_obj* state, int64_t account);
xml_ptr sqlwiz_job_dbget(xml_obj* state, int64_t account);
xml_ptr sqlwiz_job_tableget(xml_obj* state, int64_t account);
xml_ptr sqlwiz_job_colsget(xml_obj* state, int64_t account);
xml_ptr sqlwiz_job_query(xml_obj* state, int64_t account);
