// Delivery of rendered reports: saved as files into a folder ("report-to-disk") or mailed to a
// list of recipients ("report-via-email"), on a report record's schedule or on request from the
// report pages.
//
// A job holds its own copies of the delivery settings and the report template, and, for a request,
// a counted reference to the web session with the session's event id (and sponsor id) read when the
// job is made (caller holds the configuration read lock). The reporting service renders over the
// report link (service/report_link.h); the disk job then writes the archive it answers entry by
// entry into the folder, the mail job sends the MIME body (or a substitute text) to each recipient.
//
// Archive entry names come from the peer: only plain names are written (no "/", "\", "..", drive
// letter, control character or leading "."), each through a temporary file in the folder renamed
// over the entry's name, never through a symbolic link; other names count as not saved.
//
// A scheduled run writes its start into the report's state file; a state file that cannot be
// written is said in the service log once while writes fail, and once when one goes again.
//
// Threads: the scheduled tasks run on the task manager's threads, the on-request bodies on threads
// of their own; the configuration lock is held only while records are read and results stored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/xml.h"
#include "config/config_obj.h"

class file_mem;
class kx6_viewstate_obj;
class zip_archive;

struct rpt_todisk_job {
  xml_ptr settings;         // "filename", "dir", "credid"
  xml_ptr report;           // the template
  config_ref session;       // the requesting web session, or null
  int64_t reader = 0;       // the account whose view governs the report (rpt_send_render); 0: none
  int64_t event_id = 0;
  int64_t sponsor_id = 0;
  bool success = false;
  std::string failure;  // why it was not saved (whole), in words; empty on success
};

struct rpt_email_job {
  xml_ptr settings;         // "subject", "emailfrom", "sendmail", "imgtype", "receipt", "utc", "ord"
  xml_ptr report;
  config_ref session;
  int64_t reader = 0;       // as the disk job's
  xml_ptr recipients;       // values "emailto" of the recipients that accepted; made by the web thread
  int64_t event_id = 0;
  bool some_sent = false;
  bool some_failed = false;
  std::string failure;       // why it did not go (out) to everyone, in words; the first reason only
  bool substituted = false;  // the report could not be had: a notice went in its place
  std::string render_failure;  // with substituted: why, in words
};

// Copy both trees (null: empty ones) and take a reference to the session (null allowed), whose
// account becomes the job's reader: a report published now shows what its publisher may view. A
// scheduled report's job reads as its author, the account that last stored it (".rpt.author").
std::unique_ptr<rpt_todisk_job> rpt_todisk_job_new(const xml_obj* settings, const xml_obj* report,
                                                   kx6_viewstate_obj* session);
void rpt_todisk_job_free(std::unique_ptr<rpt_todisk_job> job);
std::unique_ptr<rpt_email_job> rpt_email_job_new(const xml_obj* settings, const xml_obj* report,
                                                 kx6_viewstate_obj* session);
void rpt_email_job_free(std::unique_ptr<rpt_email_job> job);

// Renders and saves; success when every entry of the answer was written.
void rpt_todisk_run(rpt_todisk_job& job);
// Renders and mails; sets the job's flags.
void rpt_email_send(rpt_email_job& job);

// Task bodies of "report-to-disk" and "report-via-email" (user data: an rpt_task_context).
void rpt_todisk_task(void* context);
void rpt_email_task(void* context);
// Fills the two slots of config_task_routines_table() and the publish-now hooks of the report
// pages (at start-up, before the store loads).
void rpt_delivery_install_routines();

// The report browser's mail ("uirptemail"): schedules, due at once, a task that mails the report
// with the browser's settings (a copy of wiz/rtempl: "emailto" values, one recipient each,
// "emailfrom", "subject", "imgtype", "receipt", "utc", "ord"). Takes both trees in every case;
// the task's free function frees them. False when the task could not be scheduled. With a
// session, the task ends by writing what became of mail `number` into the session's "rptmail"
// (report_browser_mail_done), unless a newer mail of the session has begun.
bool rpt_browser_email_schedule(xml_obj* settings, xml_obj* report, kx6_viewstate_obj* session, int64_t number);
// What the task does: renders the report, mails it to the settings' "emailto" recipients and logs
// the outcome; the job's flags, failure and "recipients" say what happened.
// `reader` as the job's.
std::unique_ptr<rpt_email_job> rpt_browser_email_run(const xml_obj* settings, const xml_obj* report,
                                                     int64_t reader = 0);
// The task body and its free function (user data: the record the schedule call made).
void rpt_browser_email_task(void* record);
void rpt_browser_email_free(void* record);

// On-request bodies: run the job and store the results in the session's event (the job stays the
// caller's); the thread forms take ownership and free it. A mail that carried the notice instead of
// the report reached nobody with the report: its results are those of a failure, with the reason.
void rpt_todisk_publish(rpt_todisk_job& job);
void rpt_email_publish(rpt_email_job& job);
void rpt_todisk_thread(rpt_todisk_job* job);
void rpt_email_thread(rpt_email_job* job);

// Writes the archive entry `name` into the folder open as `folder_fd`; true when written whole.
// `source` reads the archive bytes the zip directory came from. On failure `why` (when given) says
// what became of the file, to follow its name ("cannot be written: No space left on device").
bool zip_entry_extract(int folder_fd, const char* name, file_mem& source, zip_archive& archive,
                       std::string* why = nullptr);
// A name that may become a file in the folder.
bool rpt_plain_file_name(const char* name);

// The substitute texts of a mailed report that could not be had.
extern const char* const rpt_email_failed_text;
extern const char* const rpt_email_no_link_text;
