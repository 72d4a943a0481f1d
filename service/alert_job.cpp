/*
 * Takes one prepared alert from hand-over to recorded outcome. alert_job_start enters the job in a
 * mutex-guarded table and moves it to its thread; there alert_job_run calls the action's routine,
 * reads the result tree and tells the service log and the journal. The table entry is made before
 * the thread starts and erased when it ends, so alert_log_unfinished can name what is still under
 * way at the stop.
 */
#include "service/alert_job.h"

#include "base/crash_record.h"
#include "base/log_line.h"
#include "base/logger.h"
#include "base/outcome_note.h"
#include "service/worker_threads.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace {
std::atomic<alert_job_runner> test_runner{nullptr};

// Logs a failure when the action's condition changed to it, and the first success after failures.
void note_outcome(const alert_job& job, bool sent, const std::string& detail) {
  // The empty text stands for success in the comparison, so a failure must bring a non-empty
  // detail; alert_job_run sees to that with its fallback text.
  if (job.action_id == 0) return;
  if (!outcome_changed("alert " + std::to_string(job.action_id), sent ? std::string() : detail)) return;
  if (sent)
    service_logger()->info("alert \"{}\" is sent again (monitor \"{}\")", job.name, job.monitor);
  else
    service_logger()->warn("alert \"{}\" for monitor \"{}\" was not sent: {}", job.name, job.monitor, detail);
}

// The jobs on alerting threads now, by a serial of their own; guarded by its mutex.
struct running_jobs {
  struct entry {
    std::string name, monitor;
  };
  std::mutex lock;
  std::map<uint64_t, entry> jobs;
  uint64_t next = 1;
};
// Alerting threads can still erase their entry while the process is exiting, so the table must
// outlive static destruction.
running_jobs& running() {
  static auto* r = new running_jobs;  // never destroyed, as above
  return *r;
}

// Leaves the table of running jobs when the thread ends, however it ends.
struct running_entry {
  uint64_t serial;
  ~running_entry() {
    std::lock_guard<std::mutex> hold(running().lock);
    running().jobs.erase(serial);
  }
};

void run_on_thread(std::unique_ptr<alert_job> job, uint64_t serial) {
  // Declared before the job runs, so the entry leaves the table after the routine has returned.
  running_entry leave{serial};
  alert_thread_main(std::move(job));
}

}  // namespace

void alert_job_run(std::unique_ptr<alert_job> job) {
  if (!job) return;
  xml_ptr root(xml_new());
  xml_ptr result(xml_new());
  // The root's tree takes the settings over, hence release(); a job without settings gets an empty
  // "nv" node instead.
  xml_obj* settings = job->settings.release();
  if (!settings) settings = xml_new();
  xml_add_child(root.get(), "nv", settings);
  if (job->executor) job->executor(root.get(), job->content.get(), result.get());
  const char* msg = xml_value_text(result.get(), "msg");
  const bool sent = msg && std::string_view(msg) == "sent";
  std::string detail;
  if (!sent) {
    const char* text = xml_value_text(result.get(), "errortext");
    const char* code = xml_value_text(result.get(), "errorcode");
    // The error text wins over the code: an empty text with code "535" gives "error 535", and a
    // job without a routine ends at the last wording.
    detail = text && *text ? text : code && *code ? std::string("error ") + code : "the action gave no answer";
  }
  note_outcome(*job, sent, detail);
  if (job->journal) job->journal->add_alert(job->queued, job->recovery, sent, job->name, job->recipient, detail);
}

void alert_thread_main(std::unique_ptr<alert_job> job) {
  fatal_guard guard("alerting");
  // The name is read here because the next line moves the job away.
  if (job) guard.set_field("name", job->name);
  alert_job_run(std::move(job));
}

bool alert_job_start(std::unique_ptr<alert_job> job) {
  if (!job) return false;
  if (alert_job_runner r = test_runner.load()) {
    r(std::move(job));
    return true;
  }
  // These copies serve the failure path below: by then the job has been moved from and can no
  // longer be asked.
  const std::string name = job->name;
  const std::shared_ptr<monitor_journal> journal = job->journal;
  const uint32_t queued = job->queued;
  const bool recovery = job->recovery;
  const std::string recipient = job->recipient;
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> hold(running().lock);
    serial = running().next++;
    // Entered before the thread starts; a quick thread could otherwise erase its serial first and
    // leave an entry that nobody removes.
    running().jobs[serial] = {job->name, job->monitor};
  }
  // The shared pointer keeps the lambda copyable, which a captured unique_ptr would not.
  auto held = std::make_shared<std::unique_ptr<alert_job>>(std::move(job));
  if (worker_thread_start([held, serial] { run_on_thread(std::move(*held), serial); })) return true;
  // errno is read first, before locking or logging can overwrite it.
  const std::string error = std::system_category().message(errno);
  {
    std::lock_guard<std::mutex> hold(running().lock);
    running().jobs.erase(serial);
  }
  // The job went with the thread that failed to start.
  log_line line("alerting thread not started");
  line.add_field("name", name);
  line.add_field("error", error);
  if (journal) journal->add_alert(queued, recovery, false, name, recipient, "no alerting thread: " + error);
  return false;
}

void alert_set_job_runner(alert_job_runner runner) { test_runner.store(runner); }

size_t alert_log_unfinished() {
  // Held through the loop and the count, so the answer matches the lines written; threads that
  // finish meanwhile wait to leave.
  std::lock_guard<std::mutex> hold(running().lock);
  for (const auto& [serial, e] : running().jobs)
    service_logger()->warn("alert \"{}\" for monitor \"{}\" was still being sent when the service stopped: whether "
                           "it arrived is not known",
                           e.name, e.monitor);
  return running().jobs.size();
}
