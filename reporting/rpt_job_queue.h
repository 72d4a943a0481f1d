// The reporting service's job queue: queued report-link commands run one at a time by the job loop
// on the service thread, in arrival order, each answered on the session it came from.
//
// Render state shared with the info document and the render: `running_render_id`,
// `render_cancel_requested` and the `rt` counters are atomics (read by connection and task threads
// without a lock). The queue, its existence and the job event are guarded by the job-queue lock;
// the queue exists from rpt_jobs_open to rpt_jobs_close (shut-down), and commands that arrive
// outside that time are dropped. Jobs hold one reference to their session.
#pragma once

#include "base/memq.h"
#include "platform/event.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class rpt_bridge_session;

enum : uint32_t { rpt_job_render = 0, rpt_job_roll = 17, rpt_job_repair = 18 };

struct rpt_job {
  uint32_t kind = 0;
  rpt_bridge_session* session = nullptr;  // one reference
  MemQ_tk body{16368};                    // the request body after the ids; the answer body after the run
  uint32_t sequence = 0;
  uint64_t first_id = 0;   // render: the flags word
  uint64_t second_id = 0;  // render: the report id
};
// Drops the session reference and frees the job.
void rpt_job_release(rpt_job* job);

std::atomic<uint64_t>& running_render_id();
std::atomic<bool>& render_cancel_requested();
std::atomic<uint32_t>& render_rows_seen();
std::atomic<uint32_t>& render_started_at();
std::atomic<uint32_t>& render_stopped_at();

// The render job (the render of a report). Until one is installed every render fails with an empty
// answer. It reads `job.body` and leaves the answer body there; polls render_cancel_requested.
using rpt_render_fn = std::function<bool(rpt_job& job)>;
void rpt_set_render(rpt_render_fn fn);
// The promotion of "db.roll.1" (the report store); false until one is installed.
using rpt_roll_fn = std::function<bool()>;
void rpt_set_roll(rpt_roll_fn fn);

// Makes the empty queue and its job event; a queue left from before is closed first.
void rpt_jobs_open();
// Shut-down: closes the job event, drops every queued job without an answer and deletes the queue.
void rpt_jobs_close();

// Queues a job (taking it over): a render with a report id other than 0 stops the running render
// of that report and replaces its waiting renders. False (job released) when the queue is gone.
bool rpt_jobs_queue(rpt_job* job);
// "cancel.1": stops the running render of the report and drops its waiting renders.
void rpt_jobs_cancel_report(uint64_t report_id);
// The default connection ended: every queued job is dropped and the running render told to stop.
void rpt_jobs_drop_all();

// One line per queued job for the info document's `q` part, in queue order, after the running one.
void rpt_jobs_write_queue(MemQ& out);
size_t rpt_jobs_count();

// Runs queued jobs until `stop` is set (looked at only while the queue is empty) or the wait fails.
void rpt_job_loop(platform::waitable& stop);
