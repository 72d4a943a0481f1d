/*
 * Turns a report under edit into a one-shot delivery task and decides which folders a disk report
 * may write to. report_publish_now() checks the tree, takes a copy of the stored template, builds
 * a settings tree and a report tree from them and passes both to start(). That begins the
 * session's event and queues the job, or stores failure results in the event at once. The tree
 * builders clear their outputs first, so later additions rely on that order. The config tables are
 * read without locking here, so the caller must hold the lock.
 */
#include "web/pages/reports/report_publish.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/timezone_reference.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_obj.h"
#include "config/record_file.h"
#include "config/task_routines.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/paths.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/record_listings.h"

const char* const report_email_failed_text = "None of the Reports were received by the intended recipients.";
const char* const report_disk_failed_text = "There were errors while saving the report.";

// The table is created on the first call and shared by all callers. Its pointers are null until
// filled, which start() treats as a publish that cannot be queued.
report_publish_hooks_table& report_publish_hooks() {
  static report_publish_hooks_table table;
  return table;
}

namespace {

namespace fs = std::filesystem;

// Empty text counts as missing. The result points into `tree`, so it must not outlive a change to
// that value.
const char* text_or_null(const xml_obj* tree, const char* path) {
  const char* v = xml_get_text(tree, path, nullptr);
  return v && *v ? v : nullptr;
}

// The stored template `rtemplate` names, as a clean copy without "nv" and "tags"; null when unknown.
xml_ptr template_copy(const char* rtemplate) {
  int64_t id = 0;
  if (!rtemplate || !config_read_id_digits(rtemplate, id)) return nullptr;
  config_ref tpl = cfg_rtemplates().find(id);
  return tpl ? tpl->copy_for_save() : nullptr;
}

// Only top-level "nv" and "tags" are left out; deeper ones stay, since children are cloned whole.
// A null `tpl` leaves `report` empty.
void copy_template(const xml_obj* tpl, xml_obj* report) {
  xml_clear(report);
  for (const xml_item* it = tpl ? tpl->first : nullptr; it; it = it->next) {
    if (it->is_element()) {
      if (::strcasecmp(it->name, "nv") != 0 && ::strcasecmp(it->name, "tags") != 0)
        xml_add_child(report, it->name, xml_clone(it->child));
    } else {
      xml_add_value(report, it->name, it->text);
    }
  }
}

// The job's own failure, stored at once for a publish that could not be queued.
void fail_event(kx6_viewstate_obj* session, int64_t event_id, const char* text) {
  xml_ptr results(xml_new());
  xml_set_value(results.get(), "errorcode", "301");
  xml_set_value(results.get(), "errortext", text);
  session->set_event_results(event_id, std::move(results));
}

// Begins the event and queues the one-shot task of a job made by `make`.
void start(kx6_viewstate_obj* session, int64_t id, const char* task_name, const xml_obj* settings,
           const xml_obj* report, bool email) {
  const report_publish_hooks_table& h = report_publish_hooks();
  auto make = email ? h.email_job : h.disk_job;
  dyntask_fn run = email ? h.email_run : h.disk_run, drop = email ? h.email_free : h.disk_free;
  // The event must exist before the job is made, because the job reads it from the session.
  const int64_t event_id = session->begin_event(id, "publishnow");
  void* job = make && run ? make(settings, report, session) : nullptr;
  if (job && config_task_planner_table().schedule(task_name, run, drop, job, config_task_now(), 0, false, 0)) return;
  // A job the planner did not take still belongs to this function and is freed here; after a
  // successful schedule it must not be touched.
  if (job && drop) drop(job);
  fail_event(session, event_id, email ? report_email_failed_text : report_disk_failed_text);
}

// The folder itself or a path below it (both resolved).
bool below(const fs::path& path, const fs::path& folder) {
  // The comparison goes by path component, not by text: against /a/saved, /a/saved/x gives "x" and
  // the folder itself ".", but /a/saved2 gives "../saved2" and is outside. An empty result means
  // no relative path exists.
  const fs::path rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

// The existing part of the path is resolved through links and the rest normalised as text, so a
// folder not yet created can be compared too. On an error only the text is normalised.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

}  // namespace

void report_point_builtin_at_listing(const xml_obj* listing, xml_obj* report) {
  if (!listing || !report || xml_get_uint(report, "typeid", 0, UINT32_MAX, 0) != config_typeid::default_report ||
      ::strcasecmp(xml_get_text(report, "systype", ""), "system") == 0)
    return;
  std::vector<int64_t> containers, monitors;
  // Keeps the first occurrence of an id, so a group named in both listings is added once.
  auto add = [](std::vector<int64_t>& to, int64_t id) {
    if (std::find(to.begin(), to.end(), id) == to.end()) to.push_back(id);
  };
  // "listing_g" holds groups only; "listing_m" monitors and devices.
  for (const auto& [list, takes_monitors] : {std::pair{"listing_g", false}, std::pair{"listing_m", true}}) {
    const xml_obj* node = xml_find_child(listing, list);
    for (const xml_item* it = node ? node->first : nullptr; it; it = it->next) {
      int64_t id = 0;
      if (it->is_element() || !config_read_id_digits(it->text, id)) continue;
      // Ids found in neither table are dropped. With container 5 and monitor 7, "listing_g" 5, 7
      // and "listing_m" 7, 5 give containers {5} and monitors {7}; the 7 in "listing_g" is
      // ignored.
      if (cfg_containers().find(id)) add(containers, id);
      else if (takes_monitors && cfg_monitors().find(id)) add(monitors, id);
    }
  }
  // When no listed id resolves, the template keeps its own sources.
  if (containers.empty() && monitors.empty()) return;
  xml_obj* sources = xml_find_child(report, "datasources");
  for (xml_item* it = sources ? sources->first : nullptr; it; it = it->next) {
    if (!it->is_element() || ::strcasecmp(xml_get_text(it->child, "type", ""), "many") != 0) continue;
    // Both old lists go even if only one is refilled; otherwise a report listing just monitors
    // would still cover the template's members.
    for (const char* name : {"members", "monitors"})
      while (xml_obj* old = xml_find_child(it->child, name)) xml_free(old);
    for (const auto& [name, ids] : {std::pair{"members", &containers}, std::pair{"monitors", &monitors}}) {
      if (ids->empty()) continue;
      xml_obj* to = xml_add_new_child(it->child, name);
      for (int64_t id : *ids) xml_add_value(to, "item", std::to_string(id).c_str());
    }
    return;
  }
}

void report_publish_email_trees(const xml_obj* object, const xml_obj* tpl, uint32_t now, xml_obj* settings,
                                xml_obj* report) {
  copy_template(tpl, report);
  report_point_builtin_at_listing(object, report);
  // Set after the copy, which clears `report`, so the report's choice replaces the template's.
  if (const char* imgtype = text_or_null(object, "nv/imgtype")) xml_set_value(report, "imgtype", imgtype);
  xml_clear(settings);
  const xml_obj* nv = xml_find_child(object, "nv");
  if (const xml_obj* sendmail = nv ? xml_find_child(nv, "sendmail") : nullptr)
    xml_add_child(settings, "sendmail", xml_clone(sendmail));
  xml_set_value(settings, "emailfrom", xml_get_text(object, "nv/emailfrom", ""));
  if (const char* subject = text_or_null(object, "nv/subject")) xml_set_value(settings, "subject", subject);
  // "utc" is left out when the helper returns 0. For a zone at UTC, `now` 1700000000 gives
  // 1699919999.
  if (::strcasecmp(xml_get_text(object, "asyesterday", ""), "true") == 0)
    if (const uint32_t utc = tz_end_of_previous_day(xml_get_text(object, "tz", ""), now))
      xml_set_value(settings, "utc", std::to_string(utc).c_str());
}

void report_publish_disk_trees(const xml_obj* object, const xml_obj* tpl, xml_obj* settings, xml_obj* report) {
  copy_template(tpl, report);
  report_point_builtin_at_listing(object, report);
  xml_clear(settings);
  // Missing fields are written as empty text. "credid" is taken over unchecked, so the caller
  // settles the credential afterwards.
  for (const char* name : {"filename", "dir", "credid"}) xml_set_value(settings, name, xml_get_text(object, name, ""));
}

void report_publish_now(kx6_viewstate_obj* session, const kx6_user_obj* user, const xml_obj* object, int64_t id) {
  if (!session || !object) return;
  const char* kind = xml_get_text(object, "subtype", "");
  const bool email = ::strcasecmp(kind, "email") == 0;
  if (!email && ::strcasecmp(kind, "disk") != 0) {
    session->end_event();
    return;
  }
  xml_ptr tpl = template_copy(text_or_null(object, "rtemplate"));
  // This and the later early returns come before start(), so they leave the session's event as it
  // was.
  if (!tpl) return;
  xml_ptr settings(xml_new()), report(xml_new());
  if (email) {
    if (!text_or_null(object, "nv/emailfrom")) return;
    report_publish_email_trees(object, tpl.get(), config_task_now(), settings.get(), report.get());
    start(session, id, "emailpublishnow", settings.get(), report.get(), true);
    return;
  }
  const char* dir = text_or_null(object, "dir");
  if (!text_or_null(object, "filename") || !dir) return;
  if (!report_folder_refusal(dir, user, config_store_root()).empty()) return;
  report_publish_disk_trees(object, tpl.get(), settings.get(), report.get());
  // The job writes under the credential: only one the user may use, else the stored report's.
  config_ref stored = cfg_reports().find(id);
  // Must follow the tree builder, which refills `settings`, and precede start(), which makes the
  // job from it.
  report_credential_from_fields(settings.get(), stored.get(), user ? user->id() : 0);
  start(session, id, "diskpublishnow", settings.get(), report.get(), false);
}

std::string report_folder_refusal(const char* dir, const kx6_user_obj* user, const std::string& base) {
  std::string native, root;
  if (!dir || !*dir || platform::native_path(dir, native) != 0 || platform::native_path(base, root) != 0)
    return "The folder is not a valid path.";
  std::error_code ec;
  // An empty root stands for the working directory.
  const fs::path home = resolved(fs::absolute(root.empty() ? "." : root, ec));
  fs::path target(native);
  // A relative folder counts from the installation folder, not from the working directory.
  if (target.is_relative()) target = home / target;
  // Resolving after the join removes ".." steps before the checks: wwwroot/saved/../../keys is
  // compared as keys under the installation folder.
  target = resolved(target);
  // A null user is held to the same limit as one who is no administrator.
  if (!user || !user->is_administrator()) {
    if (!below(target, resolved(home / "wwwroot" / "saved")))
      return "Reports can only be saved into .\\wwwroot\\saved or a folder below it.";
    return "";
  }
  // Administrators may write anywhere else, including outside the installation folder. Each kept
  // folder is resolved like the target, so a linked one still matches.
  for (const char* kept : {"config", "keys", "internal", "state"}) {
    const fs::path folder = resolved(home / kept);
    if (below(target, folder))
      return "Reports cannot be saved into the configuration, key, template or state folders.";
  }
  return "";
}
