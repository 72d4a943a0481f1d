#include "service/alert_job.h"

#include "base/crash_record.h"
#include "base/log_line.h"

#include <atomic>
#include <string_view>
#include <system_error>
#include <thread>

namespace {
std::atomic<alert_job_runner> test_runner{nullptr};
}

void alert_job_run(std::unique_ptr<alert_job> job) {
  if (!job) return;
  xml_ptr root(xml_new());
  xml_ptr result(xml_new());
  xml_obj* settings = job->settings.release();
  if (!settings) settings = xml_new();
  xml_add_child(root.get(), "nv", settings);
  if (job->executor) job->executor(root.get(), job->content.get(), result.get());
  if (!job->journal) return;
  const char* msg = xml_value_text(result.get(), "msg");
  const bool sent = msg && std::string_view(msg) == "sent";
  std::string detail;
  if (!sent) {
    const char* text = xml_value_text(result.get(), "errortext");
    const char* code = xml_value_text(result.get(), "errorcode");
    detail = text && *text ? text : code && *code ? std::string("error ") + code : "the action gave no answer";
  }
  job->journal->add_alert(job->queued, job->recovery, sent, job->name, job->recipient, detail);
}

void alert_thread_main(std::unique_ptr<alert_job> job) {
  fatal_guard guard("alerting");
  if (job) guard.set_field("name", job->name);
  alert_job_run(std::move(job));
}

bool alert_job_start(std::unique_ptr<alert_job> job) {
  if (!job) return false;
  if (alert_job_runner r = test_runner.load()) {
    r(std::move(job));
    return true;
  }
  const std::string name = job->name;
  const std::shared_ptr<monitor_journal> journal = job->journal;
  const uint32_t queued = job->queued;
  const bool recovery = job->recovery;
  const std::string recipient = job->recipient;
  try {
    std::thread(alert_thread_main, std::move(job)).detach();
    return true;
  } catch (const std::system_error& e) {
    // The job went with the thread object that failed to start.
    log_line line("alerting thread not started");
    line.add_field("name", name);
    line.add_field("error", e.what());
    if (journal)
      journal->add_alert(queued, recovery, false, name, recipient, std::string("no alerting thread: ") + e.what());
    return false;
  }
}

void alert_set_job_runner(alert_job_runner runner) { test_runner.store(runner); }
