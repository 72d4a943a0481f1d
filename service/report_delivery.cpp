// Delivery jobs, the scheduled tasks that start them and the threads that run them for a request.
#include "service/report_delivery.h"

#include <strings.h>

#include <mutex>
#include <string>

#include "base/error_text.h"
#include "base/logger.h"
#include "base/taskman.h"
#include "base/timezone.h"
#include "base/timezone_reference.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/report_link.h"
#include "config/report_obj.h"
#include "config/state_file.h"
#include "config/task_routines.h"
#include "config/viewstate_obj.h"
#include "service/alert_actions/alert_mail.h"
#include "web/pages/reports/report_browser.h"
#include "web/pages/reports/report_publish.h"

namespace {

// The clone belongs to the caller alone, so it stays valid after the configuration lock is
// released or the source record changes. A null source gives an empty tree, never a null pointer.
xml_ptr copy_or_empty(const xml_obj* tree) { return xml_ptr(tree ? xml_clone(tree) : xml_new()); }

// An unknown key and a null text both come out as an empty string, so callers need only test
// empty().
std::string property(config_obj* record, const char* key) {
  sz_ptr v;
  return record->get_property(key, v) && v ? std::string(v.get()) : std::string();
}

// The report record and its template's copy, read under the configuration read lock.
struct scheduled_report {
  // Starts as an empty tree because the tasks set values in it one by one. `report` starts null
  // instead, and stays so when there is no template, which is how the tasks know that nothing can
  // be delivered.
  xml_ptr settings{xml_new()};
  xml_ptr report;
  int64_t reader = 0;
};

// Null for an empty reference as well as for a record of another class, so this one test covers a
// report that is no longer in the store.
kx6_report_obj* as_report(const config_ref& r) { return dynamic_cast<kx6_report_obj*>(r.get()); }

// A built-in template comes out pointed at the report's own listing.
xml_ptr template_copy(kx6_report_obj* report) {
  // The caller holds the configuration lock, since the template is looked up and cloned here. Null
  // when the report names no template, the id is not a decimal number, no such record exists or
  // the record has no tree.
  int64_t tid = 0;
  const std::string id = property(report, ".rpt.rtemplate");
  if (id.empty() || !config_read_decimal_id(id.c_str(), tid)) return nullptr;
  config_ref tpl = cfg_rtemplates().find(tid);
  if (!tpl || !tpl->tree()) return nullptr;
  xml_ptr copy(xml_clone(tpl->tree()));
  // Only the clone is handed over for change; the stored template, which other reports may share,
  // stays as it is.
  report_point_builtin_at_listing(report->copy_for_save().get(), copy.get());
  return copy;
}

// Each search starts again from the first child, so repeated elements of the same name go too. The
// loop ends only because xml_free also unlinks the element from its parent. Call it on a job's own
// copy, not on a record's tree.
void strip_record_parts(xml_obj* report) {
  for (const char* name : {"nv", "tags"})
    while (xml_obj* e = xml_find_child(report, name)) xml_free(e);
}

// The run's start in the report's state file; one that cannot be written would let the next start
// run the report again, so the log says so once while writes fail and once when one goes again.
void write_state(int64_t id, uint32_t now) {
  // One flag for all reports: if report 5 fails and then report 7 fails, only the first is logged,
  // and the next write that succeeds, of whichever report, logs the return and clears the flag.
  static std::mutex lock;
  static bool failing = false;
  const bool written = state_file_write(id, std::to_string(now) + "\r\n");
  // Read straight after the write, before locking or logging can replace the last error.
  const std::string why = written ? std::string() : last_error_text();
  std::lock_guard<std::mutex> held(lock);
  if (!written && !failing)
    service_logger()->error("the last run of report {} could not be written to {} - {}", id, state_file_path(id), why);
  else if (written && failing)
    service_logger()->info("the last run of report {} is written again: {}", id, state_file_path(id));
  failing = !written;
}

// A scheduled report whose template record is gone delivers nothing; the log says so once.
void note_template(int64_t report_id, const std::string& name, bool found) {
  const std::string what = "report \"" + name + "\" (" + std::to_string(report_id) + ")";
  // An empty second text stands for the good outcome. The first text names the subject, so it has
  // to come out the same on every run of the same report.
  rpt_note_outcome(what + " template", found ? std::string() : what + " is not delivered: its template no longer exists",
                   what + " has a template again");
}

// "report "subject" to a@x, b@y": the mail's line in the log.
std::string mail_label(const rpt_email_job& job) {
  std::string to;
  // Built from the job's settings, so the same subject and recipients give the same label on each
  // run, and note_mail can match a success to an earlier failure.
  for (const std::string& r : alert_mail_recipients(job.settings.get())) to += (to.empty() ? "" : ", ") + r;
  return "report \"" + std::string(xml_get_text(job.settings.get(), "subject", "Kestrix Report")) + "\" to " +
         (to.empty() ? "nobody" : to);
}

// Call it after rpt_email_send, which sets the flags and the failure text read here. With a
// failure, some_sent decides between a mail that missed some recipients and one that reached
// nobody.
void note_mail(const rpt_email_job& job) {
  const std::string what = mail_label(job);
  const char* verb = job.some_sent ? " did not reach everyone: " : " could not be mailed: ";
  rpt_note_outcome(what, job.failure.empty() ? std::string() : what + verb + job.failure, what + " is mailed again");
}

// The results of a failed publish: the event's fixed text and, as "reason", what went wrong.
xml_ptr failed_results(const char* text, const std::string& reason) {
  xml_ptr results(xml_new());
  // The error code is what marks a failure. A "reason" alone does not: rpt_email_publish also adds
  // one to the results of a mail that reached only some recipients.
  xml_set_value(results.get(), "errorcode", "301");
  xml_set_value(results.get(), "errortext", text);
  if (!reason.empty()) xml_set_value(results.get(), "reason", reason.c_str());
  return results;
}

void store_results(const config_ref& session, int64_t event_id, xml_ptr results) {
  // A job without a session gives null here as well, and the results are then dropped.
  auto* vs = dynamic_cast<kx6_viewstate_obj*>(session.get());
  if (!vs) return;
  config_lock_guard guard("report delivery results");
  // The session is shared with the threads that serve its pages, so the change needs the write
  // lock. The job has finished rendering and sending by now, so the lock is held only for the
  // store.
  const bool locked = guard.lock_write();
  vs->set_event_results(event_id, std::move(results));
  if (locked) guard.unlock();
}

}  // namespace

std::unique_ptr<rpt_todisk_job> rpt_todisk_job_new(const xml_obj* settings, const xml_obj* report,
                                                   kx6_viewstate_obj* session) {
  auto job = std::make_unique<rpt_todisk_job>();
  job->settings = copy_or_empty(settings);
  job->report = copy_or_empty(report);
  if (session) {
    job->session = config_ref_add(session);
    job->reader = session->user_id;
    // The event is fixed now: the results go to this one even if the session has begun another by
    // the time the job ends.
    job->event_id = session->get_event_id();
    job->sponsor_id = session->get_event_sponsor();
  }
  return job;
}

void rpt_todisk_job_free(std::unique_ptr<rpt_todisk_job> job) { job.reset(); }

// `recipients` stays null. Callers that report who accepted the mail make the list before sending;
// the scheduled task does without it.
std::unique_ptr<rpt_email_job> rpt_email_job_new(const xml_obj* settings, const xml_obj* report,
                                                 kx6_viewstate_obj* session) {
  auto job = std::make_unique<rpt_email_job>();
  job->settings = copy_or_empty(settings);
  job->report = copy_or_empty(report);
  if (session) {
    job->session = config_ref_add(session);
    job->reader = session->user_id;
    job->event_id = session->get_event_id();
  }
  return job;
}

void rpt_email_job_free(std::unique_ptr<rpt_email_job> job) { job.reset(); }

void rpt_todisk_task(void* context) {
  const auto* c = static_cast<const rpt_task_context*>(context);
  if (!c) return;
  const uint32_t now = config_task_now();
  scheduled_report r;
  std::string name;
  bool found = false;
  {
    config_lock_guard guard("report-to-disk");
    const bool locked = guard.lock_read();
    config_ref record = cfg_reports().find(c->report_id);
    if (kx6_report_obj* report = as_report(record)) {
      found = true;
      name = property(report, ".rpt.nv/ui/name");
      r.reader = report_author(report);  // a scheduled report shows what its author may view
      // Set before anything is rendered, so a delivery that fails still counts as a run.
      report->set_last_run(now);
      const std::pair<const char*, const char*> keys[] = {
          {".rpt.filename", "filename"}, {".rpt.dir", "dir"}, {".rpt.credid", "credid"}};
      // Inside the loop `name` is the settings key and hides the report's name declared above. A
      // property the report lacks is left out of the settings, not set empty.
      for (const auto& [key, name] : keys) {
        sz_ptr v;
        if (report->get_property(key, v) && v) xml_set_value(r.settings.get(), name, v.get());
      }
      r.report = template_copy(report);
    }
    if (locked) guard.unlock();
  }
  // Written outside the lock, so a slow disk does not hold up the configuration, and before
  // rendering, so a stop during delivery does not make the next start repeat the run.
  write_state(c->report_id, now);
  if (found) note_template(c->report_id, name, r.report != nullptr);
  if (!r.report) return;
  strip_record_parts(r.report.get());
  std::unique_ptr<rpt_todisk_job> job = rpt_todisk_job_new(r.settings.get(), r.report.get(), nullptr);
  // Without a session the job's reader is 0, so the author has to be filled in before the run.
  job->reader = r.reader;
  rpt_todisk_run(*job);
  rpt_todisk_job_free(std::move(job));
}

void rpt_email_task(void* context) {
  const auto* c = static_cast<const rpt_task_context*>(context);
  if (!c) return;
  const uint32_t now = config_task_now();
  scheduled_report r;
  std::string name;
  bool found = false;
  {
    config_lock_guard guard("report-via-email");
    const bool locked = guard.lock_read();
    config_ref record = cfg_reports().find(c->report_id);
    if (kx6_report_obj* report = as_report(record)) {
      found = true;
      name = property(report, ".rpt.nv/ui/name");
      r.reader = report_author(report);  // a scheduled report shows what its author may view
      report->set_last_run(now + 5);
      const std::pair<const char*, const char*> keys[] = {{".rpt.nv/subject", "subject"},
                                                          {".rpt.nv/emailfrom", "emailfrom"}};
      for (const auto& [key, name] : keys) {
        sz_ptr v;
        if (report->get_property(key, v) && v) xml_set_value(r.settings.get(), name, v.get());
      }
      // The settings tree takes ownership of what is added to it, hence a clone: the original
      // still belongs to the report record.
      if (const xml_obj* sendmail = xml_find_child(xml_find_child(report->tree(), "nv"), "sendmail"))
        xml_add_child(r.settings.get(), "sendmail", xml_clone(sendmail));
      if (strcasecmp(property(report, ".rpt.asyesterday").c_str(), "true") == 0)
        if (const uint32_t utc = tz_end_of_previous_day(property(report, ".rpt.tz").c_str(), now))
          xml_set_value(r.settings.get(), "utc", std::to_string(utc).c_str());
      r.report = template_copy(report);
      const std::string imgtype = property(report, ".rpt.nv/imgtype");
      // The image type goes into the template copy, not the settings, so this has to follow
      // template_copy. It sits outside "nv" and therefore survives strip_record_parts.
      if (r.report && !imgtype.empty()) xml_set_value(r.report.get(), "imgtype", imgtype.c_str());
    }
    if (locked) guard.unlock();
  }
  write_state(c->report_id, now);
  if (found) note_template(c->report_id, name, r.report != nullptr);
  // No early return as in the disk task: even without a template the report must still plan its
  // next delivery below.
  if (r.report) {
    strip_record_parts(r.report.get());
    std::unique_ptr<rpt_email_job> job = rpt_email_job_new(r.settings.get(), r.report.get(), nullptr);
    job->reader = r.reader;
    rpt_email_send(*job);
    note_mail(*job);
    rpt_email_job_free(std::move(job));
  }
  // The task runs once: the report plans its next delivery.
  config_lock_guard guard("report-via-email");
  const bool locked = guard.lock_read();
  // Looked up afresh, because the report may have been removed or replaced while the mail was
  // being rendered and sent without the lock.
  config_ref record = cfg_reports().find(c->report_id);
  if (kx6_report_obj* report = as_report(record)) report->load_schedule();
  if (locked) guard.unlock();
}

void rpt_delivery_install_routines() {
  config_task_routines& r = config_task_routines_table();
  r.rpt_todisk_task = rpt_todisk_task;
  r.rpt_email_task = rpt_email_task;
  // Publish now of the report pages: the job runs as the task's data, its completion frees it.
  report_publish_hooks() = {
      [](const xml_obj* settings, const xml_obj* report, kx6_viewstate_obj* session) -> void* {
        // Ownership leaves the unique_ptr here and returns to one only in the matching free hook.
        // The hooks come as make, run and free, first for mail and then for disk; they pass void*,
        // so a mixed-up order would compile and cast to the wrong job type.
        return rpt_email_job_new(settings, report, session).release();
      },
      [](void* job) { rpt_email_publish(*static_cast<rpt_email_job*>(job)); },
      [](void* job) { rpt_email_job_free(std::unique_ptr<rpt_email_job>(static_cast<rpt_email_job*>(job))); },
      [](const xml_obj* settings, const xml_obj* report, kx6_viewstate_obj* session) -> void* {
        return rpt_todisk_job_new(settings, report, session).release();
      },
      [](void* job) { rpt_todisk_publish(*static_cast<rpt_todisk_job*>(job)); },
      [](void* job) { rpt_todisk_job_free(std::unique_ptr<rpt_todisk_job>(static_cast<rpt_todisk_job*>(job))); }};
}

void rpt_todisk_publish(rpt_todisk_job& job) {
  rpt_todisk_run(job);
  if (!job.session) return;
  store_results(job.session, job.event_id,
                job.success ? xml_ptr(xml_new()) : failed_results(report_disk_failed_text, job.failure));
}

void rpt_email_publish(rpt_email_job& job) {
  // The list must exist before the send, which collects in it the recipients that accepted.
  job.recipients.reset(xml_new());
  rpt_email_send(job);
  note_mail(job);
  if (!job.session) return;
  // A notice mailed in the report's place delivered no report: the publish failed, and says why.
  const bool delivered = job.some_sent && !job.substituted;
  std::string why = job.failure;
  // With render_failure "no answer" and failure "b@y refused", the reason reads "a notice was
  // mailed in the report's place: no answer; b@y refused".
  if (job.some_sent && job.substituted)
    why = "a notice was mailed in the report's place: " + job.render_failure + (why.empty() ? "" : "; " + why);
  xml_ptr results = delivered ? xml_ptr(xml_new()) : failed_results(report_email_failed_text, why);
  // Some went: the page still says who did not get it and why.
  if (delivered && !why.empty()) xml_set_value(results.get(), "reason", why.c_str());
  // The results tree now owns the list, and job.recipients is null from here on.
  xml_add_child(results.get(), "recipients", job.recipients.release());
  store_results(job.session, job.event_id, std::move(results));
}

namespace {

// The record of a report browser mail: the browser's settings and the report, both owned, and the
// session whose page waits for mail `number`.
struct browser_email_record {
  xml_ptr settings;
  xml_ptr report;
  config_ref session;
  int64_t number = 0;
  int64_t reader = 0;  // the session's account
};

std::string report_name(const xml_obj* report) {
  const char* name = xml_get_text(report, "nv/ui/name", "");
  return *name ? name : xml_get_text(report, "id", "");
}

// Two values a@x and b@y give "a@x, b@y". Child elements are skipped, and a null tree gives an
// empty string.
std::string joined(const xml_obj* values) {
  std::string out;
  for (const xml_item* it = values ? values->first : nullptr; it; it = it->next)
    if (!it->is_element()) out += (out.empty() ? "" : ", ") + std::string(it->text);
  return out;
}

}  // namespace

bool rpt_browser_email_schedule(xml_obj* settings, xml_obj* report, kx6_viewstate_obj* session, int64_t number) {
  // Both trees are owned from this line on, so they are freed whether or not the scheduling works.
  auto* r = new browser_email_record{xml_ptr(settings), xml_ptr(report), config_ref(), number};
  if (session) {
    r->session = config_ref_add(session);
    r->reader = session->user_id;
  }
  // Once scheduled, the record belongs to the task and may already be gone, so it must not be
  // touched after a success.
  if (dyntask_schedule("uirptemail", rpt_browser_email_task, rpt_browser_email_free, r, 0, 0, false, 0)) return true;
  rpt_browser_email_free(r);
  return false;
}

std::unique_ptr<rpt_email_job> rpt_browser_email_run(const xml_obj* settings_in, const xml_obj* report,
                                                     int64_t reader) {
  // Each "emailto" of the form is one recipient of the mail list.
  xml_ptr settings(settings_in ? xml_clone(settings_in) : xml_new());
  while (xml_obj* old = xml_find_child(settings.get(), "sendmail")) xml_free(old);
  // The new list is itself a child of the settings being walked below. It is skipped as an
  // element, and the values go into it, not beside it, so the walk does not grow. Values "a@x", ""
  // and "b@y" give two recipients.
  xml_obj* list = xml_add_new_child(settings.get(), "sendmail");
  for (const xml_item* it = settings->first; it; it = it->next)
    if (!it->is_element() && strcasecmp(it->name, "emailto") == 0 && *it->text) xml_add_value(list, "emailto", it->text);
  std::unique_ptr<rpt_email_job> job = rpt_email_job_new(settings.get(), report, nullptr);
  job->reader = reader;
  job->recipients.reset(xml_new());
  // Tests the argument, because the job's own copy of a null report is an empty tree and not null.
  if (!report) {
    job->failure = "there was no report to mail";
  } else {
    strip_record_parts(job->report.get());
    rpt_email_send(*job);
  }
  // Taken from the caller's report: the job's copy has lost "nv", and the name with it.
  const std::string name = report_name(report);
  if (job->some_sent)
    service_logger()->info("report {} mailed to {}{}", name, joined(job->recipients.get()),
                           job->substituted ? " (a notice in its place: the report could not be rendered)" : "");
  if (!job->failure.empty()) service_logger()->warn("report {} could not be mailed: {}", name, job->failure);
  return job;
}

void rpt_browser_email_task(void* record) {
  auto* r = static_cast<browser_email_record*>(record);
  if (!r) return;
  std::unique_ptr<rpt_email_job> job = rpt_browser_email_run(r->settings.get(), r->report.get(), r->reader);
  // Must come before the job is freed, since the recipient list is only lent to the call. The
  // record itself is left for the task's free function.
  if (auto* vs = dynamic_cast<kx6_viewstate_obj*>(r->session.get()))
    report_browser_mail_done(vs, r->number, job->some_sent, job->failure, job->recipients.get(), job->substituted);
  rpt_email_job_free(std::move(job));
}

// The cast back to the real type is what makes delete release both trees and the session
// reference.
void rpt_browser_email_free(void* record) { delete static_cast<browser_email_record*>(record); }

void rpt_todisk_thread(rpt_todisk_job* raw) {
  // Owned from the first line, so every way out of the thread frees the job.
  std::unique_ptr<rpt_todisk_job> job(raw);
  if (!job) return;
  rpt_todisk_publish(*job);
  rpt_todisk_job_free(std::move(job));
}

void rpt_email_thread(rpt_email_job* raw) {
  std::unique_ptr<rpt_email_job> job(raw);
  if (!job) return;
  rpt_email_publish(*job);
  rpt_email_job_free(std::move(job));
}
