/*
 * Holds the waiting jobs and runs them one at a time in rpt_job_loop, which wakes on an event set
 * by rpt_jobs_queue. The render and roll work comes from two hooks. A running job is no longer in
 * the queue, so a newer request, a cancel or a drop reaches a running render only through the
 * shared cancel flag. The render's id, times and row count are atomics, which the info document
 * reads while the render goes on.
 */
#include "reporting/rpt_job_queue.h"

#include "clients/rpt_bridge_session.h"
#include "platform/waitable.h"
#include "reporting/rpt_info.h"

#include <ctime>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// lock guards jobs and job_event, hooks_lock guards the two functions. The jobs in the deque are
// owned by it.
struct job_queue {
  std::mutex lock;
  std::unique_ptr<std::deque<rpt_job*>> jobs;  // null: no queue (before start-up, after shut-down)
  std::unique_ptr<platform::event> job_event;
  std::mutex hooks_lock;
  rpt_render_fn render;
  rpt_roll_fn roll;
};

job_queue& q() {
  static job_queue* j = new job_queue();  // task and connection threads may outlive main
  return *j;
}

uint32_t now_seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

// Removes the waiting renders of a report (the lock held); the caller releases them outside.
void take_renders_of(uint64_t report_id, std::vector<rpt_job*>& dropped) {
  // The caller has checked that the queue exists.
  std::deque<rpt_job*>& jobs = *q().jobs;
  for (auto it = jobs.begin(); it != jobs.end();) {
    if ((*it)->kind == rpt_job_render && (*it)->second_id == report_id) {
      dropped.push_back(*it);
      it = jobs.erase(it);
    } else {
      ++it;
    }
  }
}

// Meant to run with the queue lock free, because releasing a job can give up the last reference to
// its session.
void release_all(std::vector<rpt_job*>& jobs) {
  for (rpt_job* j : jobs) rpt_job_release(j);
  jobs.clear();
}

}  // namespace

void rpt_job_release(rpt_job* job) {
  if (!job) return;
  if (job->session) job->session->release();
  delete job;
}

std::atomic<uint64_t>& running_render_id() {
  static std::atomic<uint64_t> v{0};
  return v;
}
std::atomic<bool>& render_cancel_requested() {
  static std::atomic<bool> v{false};
  return v;
}
std::atomic<uint32_t>& render_rows_seen() {
  static std::atomic<uint32_t> v{0};
  return v;
}
std::atomic<uint32_t>& render_started_at() {
  static std::atomic<uint32_t> v{0};
  return v;
}
std::atomic<uint32_t>& render_stopped_at() {
  static std::atomic<uint32_t> v{0};
  return v;
}

void rpt_set_render(rpt_render_fn fn) {
  std::lock_guard<std::mutex> g(q().hooks_lock);
  q().render = std::move(fn);
}

void rpt_set_roll(rpt_roll_fn fn) {
  std::lock_guard<std::mutex> g(q().hooks_lock);
  q().roll = std::move(fn);
}

// Has to come before rpt_job_loop, which returns at once when there is no event. An earlier queue
// is closed first and its jobs are released unanswered.
void rpt_jobs_open() {
  rpt_jobs_close();
  std::lock_guard<std::mutex> g(q().lock);
  q().jobs = std::make_unique<std::deque<rpt_job*>>();
  q().job_event = platform::event::create(true, false);
}

void rpt_jobs_close() {
  std::unique_ptr<std::deque<rpt_job*>> jobs;
  std::unique_ptr<platform::event> event;
  {
    std::lock_guard<std::mutex> g(q().lock);
    // Once the pointer is moved out, rpt_jobs_queue refuses new jobs, and the old ones can be
    // released without the lock.
    jobs = std::move(q().jobs);
    event = std::move(q().job_event);
  }
  if (jobs)
    for (rpt_job* j : *jobs) rpt_job_release(j);
}

// Takes ownership in every case: on false the job has already been deleted.
bool rpt_jobs_queue(rpt_job* job) {
  std::vector<rpt_job*> dropped;
  bool queued = false;
  {
    std::lock_guard<std::mutex> g(q().lock);
    if (q().jobs) {
      // Id 0 is left out because running_render_id uses 0 for no render; such requests do not
      // replace one another.
      if (job->kind == rpt_job_render && job->second_id != 0) {
        // A newer request of a report stops its render in progress and replaces its waiting ones.
        if (running_render_id().load() == job->second_id) render_cancel_requested() = true;
        take_renders_of(job->second_id, dropped);
      }
      q().jobs->push_back(job);
      // Set under the lock under which the loop finds the queue empty and resets the event.
      // Otherwise the reset could wipe out the signal for a job just added.
      if (q().job_event) q().job_event->set();
      queued = true;
    }
  }
  if (!queued) dropped.push_back(job);
  release_all(dropped);
  return queued;
}

void rpt_jobs_cancel_report(uint64_t report_id) {
  std::vector<rpt_job*> dropped;
  {
    std::lock_guard<std::mutex> g(q().lock);
    if (!q().jobs) return;
    if (running_render_id().load() == report_id) render_cancel_requested() = true;
    take_renders_of(report_id, dropped);
  }
  release_all(dropped);
}

// Empties the queue but leaves it open for new jobs. The cancel flag is set even with no render
// running; run_render clears it at its start.
void rpt_jobs_drop_all() {
  std::vector<rpt_job*> dropped;
  {
    std::lock_guard<std::mutex> g(q().lock);
    if (q().jobs) {
      dropped.assign(q().jobs->begin(), q().jobs->end());
      q().jobs->clear();
    }
    render_cancel_requested() = true;
  }
  release_all(dropped);
}

void rpt_jobs_write_queue(MemQ& out) {
  std::lock_guard<std::mutex> g(q().lock);
  if (!q().jobs) return;
  // The running render comes first, with id -1 in place of a sequence number. Report ids are
  // printed as signed numbers, and waiting jobs other than renders and rolls are not listed.
  if (const uint64_t running = running_render_id().load())
    out.append("<u><t>rpt</t><id>-1</id><own>" + std::to_string(static_cast<int64_t>(running)) + "</own></u>");
  for (const rpt_job* j : *q().jobs) {
    if (j->kind == rpt_job_render)
      out.append("<u><t>rpt</t><id>" + std::to_string(j->sequence) + "</id><own>" +
                 std::to_string(static_cast<int64_t>(j->second_id)) + "</own></u>");
    else if (j->kind == rpt_job_roll)
      out.append("<u><t>roll</t></u>");
  }
}

size_t rpt_jobs_count() {
  std::lock_guard<std::mutex> g(q().lock);
  return q().jobs ? q().jobs->size() : 0;
}

namespace {

bool run_render(rpt_job& job) {
  running_render_id() = job.second_id;
  render_cancel_requested() = false;
  render_rows_seen() = 0;
  // Zeroed before the first push, so a stop time of 0 next to a start time tells that the render
  // is still going.
  render_stopped_at() = 0;
  render_started_at() = now_seconds();
  // While the render runs the monitoring service hears rt and q at once, then rt every 5 s.
  rpt_info_schedule(info_runtime | info_queue | info_then_runtime_only, 0, 5, 3);
  rpt_render_fn render;
  {
    std::lock_guard<std::mutex> g(q().hooks_lock);
    // Copied so that the hook runs without the lock; rpt_set_render then need not wait for a
    // render to end and affects the next one.
    render = q().render;
  }
  bool ok = false;
  if (render) {
    ok = render(job);
  } else {
    job.body.free_blocks();
  }
  render_stopped_at() = now_seconds();
  // Cleared before the last push is scheduled, so the queue part of that push does not list this
  // render as running.
  running_render_id() = 0;
  // The same key 3 ends the push repeating every 5 s; this one runs once, 2 s from now.
  rpt_info_schedule(info_runtime | info_queue, 2, 0, 3);
  return ok;
}

bool run_roll() {
  rpt_info_schedule(info_runtime | info_queue, 0, 0, 3);
  rpt_roll_fn roll;
  {
    std::lock_guard<std::mutex> g(q().hooks_lock);
    roll = q().roll;
  }
  if (roll) roll();
  // Replaces the push scheduled above if that is still queued, since both use key 3.
  rpt_info_schedule(info_runtime | info_queue, 0, 0, 3);
  // The monitoring service ignores the answer; it stays a fail with the request body.
  return false;
}

}  // namespace

void rpt_job_loop(platform::waitable& stop) {
  platform::event* job_event;
  {
    std::lock_guard<std::mutex> g(q().lock);
    // A plain pointer, good only until rpt_jobs_close or rpt_jobs_open destroys the event, so the
    // loop must have ended before either is called.
    job_event = q().job_event.get();
  }
  if (!job_event) return;
  for (;;) {
    // The stop request comes first when both are set; a failed wait counts as a stop.
    if (platform::wait_for_multiple({&stop, job_event}, false, platform::INFINITE) != platform::WAIT_OBJECT_0 + 1)
      return;
    // Works until the queue is empty before waiting again, so a stop request is noticed only after
    // the jobs already queued have run.
    for (;;) {
      rpt_job* job = nullptr;
      {
        std::lock_guard<std::mutex> g(q().lock);
        if (!q().jobs || q().jobs->empty()) {
          if (q().job_event) q().job_event->reset();
          break;
        }
        job = q().jobs->front();
        q().jobs->pop_front();
      }
      // Stays false for repair and the kinds under default, so those requests are answered as
      // failed.
      bool ok = false;
      switch (job->kind) {
        case rpt_job_render: ok = run_render(*job); break;
        case rpt_job_roll: ok = run_roll(); break;
        case rpt_job_repair: break;  // nothing runs; the request body goes back
        default: job->body.free_blocks(); break;
      }
      // Also when the session has closed meanwhile: the answer then goes nowhere.
      job->session->send_answer(job->sequence, ok, &job->body);
      // Comes last, as the answer still uses the job's session and body.
      rpt_job_release(job);
    }
  }
}
