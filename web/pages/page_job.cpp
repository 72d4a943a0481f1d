/*
 * Runs a page's long action on a detached thread and hands its result tree back to the session's
 * event. A counted reference keeps the session alive meanwhile, and a count of running threads
 * under a mutex of its own lets the service wait for them at stop.
 */
#include "web/pages/page_job.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/crash_record.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/viewstate_obj.h"

namespace {

std::mutex running_mutex;
std::condition_variable running_changed;
int running = 0;  // guarded by running_mutex

void job_ended() {
  {
    std::lock_guard<std::mutex> hold(running_mutex);
    --running;
  }
  running_changed.notify_all();
}

}  // namespace

bool page_job_report(kx6_viewstate_obj* session, int64_t event_id, xml_ptr results) {
  if (!results) results.reset(xml_new());
  config_lock_guard guard("page job");
  guard.lock_write();
  bool stored = false;
  // A session logged out or expired meanwhile is no longer anybody's page: only released.
  const config_ref registered = cfg_sessions().find(session->id());
  if (registered.get() == session) stored = session->set_event_results(event_id, results.release());
  guard.unlock();
  return stored;
}

int64_t page_job_start(kx6_viewstate_obj* session, int64_t sponsor, const char* description, const char* thread_name,
                       page_job_work work) {
  if (!session) return 0;
  session->end_event();
  const int64_t event_id = session->begin_event(sponsor, description);
  // The reference and the count are taken before the thread exists, because a quick thread could
  // otherwise release and count down first. The catch below undoes both.
  session->add_ref();
  {
    std::lock_guard<std::mutex> hold(running_mutex);
    ++running;
  }
  try {
    std::thread([session, event_id, name = std::string(thread_name), work = std::move(work)] {
      ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
      {
        fatal_guard guard(name.c_str());
        page_job_report(session, event_id, work ? work() : xml_ptr());
      }
      // The count goes down last, so page_jobs_wait answers true only after the session reference
      // is gone.
      session->release();
      job_ended();
    }).detach();
  } catch (const std::system_error&) {
    session->end_event();
    session->release();
    job_ended();
    return 0;
  }
  return event_id;
}

const char* page_job_status_word(const kx6_viewstate_obj* session) {
  switch (session ? session->event_status() : 3) {
    case 0: return "completed";
    case 1: return "rejected";
    case 2: return "inprogress";
    default: return nullptr;
  }
}

int page_jobs_running() {
  std::lock_guard<std::mutex> hold(running_mutex);
  return running;
}

// Must not be called with the configuration lock held: the jobs need it in page_job_report and
// would be stuck until the time runs out.
bool page_jobs_wait(uint32_t ms) {
  std::unique_lock<std::mutex> hold(running_mutex);
  return running_changed.wait_for(hold, std::chrono::milliseconds(ms), [] { return running == 0; });
}
