// Publish now: a report under edit rendered and delivered at once, as a one-shot task of the task
// planner (config/task_routines.h) that reports through the session's event ("publishnow", the
// report's id as sponsor), and the rules that keep a saved report's folder and credential within
// what the user may use.
//
// kx_web does not link the delivery jobs: the service fills report_publish_hooks() at start-up.
// A job is made under the configuration write lock from copies of the two trees and a counted
// reference to the session (whose event it reads then); the task body runs it and stores its
// results in the event; the completion routine frees it, run or not. A publish that cannot be
// queued (no hooks, the planner refuses) ends its event with the job's failure results at once,
// so the page never waits for ever.
#pragma once

#include <cstdint>
#include <string>

#include "base/taskman.h"

struct xml_obj;
class kx6_viewstate_obj;
class kx6_user_obj;
class config_obj;

struct report_publish_hooks_table {
  void* (*email_job)(const xml_obj* settings, const xml_obj* report, kx6_viewstate_obj* session) = nullptr;
  dyntask_fn email_run = nullptr;
  dyntask_fn email_free = nullptr;
  void* (*disk_job)(const xml_obj* settings, const xml_obj* report, kx6_viewstate_obj* session) = nullptr;
  dyntask_fn disk_run = nullptr;
  dyntask_fn disk_free = nullptr;
};
report_publish_hooks_table& report_publish_hooks();

// The event's results of a job that failed as a whole ("errorcode" "301").
extern const char* const report_email_failed_text;  // "None of the Reports were received ..."
extern const char* const report_disk_failed_text;   // "There were errors while saving the report."

// The two trees of a publish from the report tree `object` and its template `tpl` (a stored
// template's tree): the template copy without "nv" and "tags" ("imgtype" added for mail), and the
// settings ("sendmail", "emailfrom", "subject", "utc" for mail; "filename", "dir", "credid" for
// disk). `now` is the current time; "utc" is one second before the report's local midnight.
void report_publish_email_trees(const xml_obj* object, const xml_obj* tpl, uint32_t now, xml_obj* settings,
                                xml_obj* report);
void report_publish_disk_trees(const xml_obj* object, const xml_obj* tpl, xml_obj* settings, xml_obj* report);

// A built-in device or group template stands for no object of its own: published, it covers what
// the report lists. The template copy `report`'s first "many" data source gets the containers of
// `listing`'s "listing_g" and "listing_m" as "members" and the monitors of "listing_m" as "monitors".
// Nothing changes for another template, the system report or an empty listing. Under a lock.
void report_point_builtin_at_listing(const xml_obj* listing, xml_obj* report);

// Publish now of the session's edit object `object` (report `id`), by its "subtype": "email" or
// "disk" start a job (nothing without a sender, file name, folder or known template, nor into a
// folder the user may not use); any other kind ends the event. Under the write lock.
void report_publish_now(kx6_viewstate_obj* session, const kx6_user_obj* user, const xml_obj* object, int64_t id);

// Whether a disk report of `user` may write into folder `dir` (a path text of the installation
// folder `base`): a user who is no administrator only ".\wwwroot\saved" or below; nobody into
// ".\config", ".\keys", ".\internal" or ".\state" or below (symbolic links followed). Empty when
// allowed, else the form's error text.
std::string report_folder_refusal(const char* dir, const kx6_user_obj* user, const std::string& base);
