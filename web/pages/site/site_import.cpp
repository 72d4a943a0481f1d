/*
 * Turns an XML document into configuration records and keeps a tree of results for the page to
 * show. The page handler picks the source: posted text is parsed and applied within the request,
 * while a server path goes to a page job that reads the file first. Both routes meet in
 * import_parse_text and import_apply_document, which takes the elements kind by kind, passes them
 * to the SOAP appliers through import_run and frees them from the document. The handler gives up
 * the configuration lock before any applier runs, and the finished results tree ends up in the
 * session's event.
 */
#include "web/pages/site/site_import.h"

#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "base/strutil.h"
#include "config/config_lock.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/file.h"
#include "platform/file_regular.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/page_job.h"
#include "web/pages/site/site_export.h"
#include "web/server/cgi_tools.h"
#include "web/soap/soap_appliers.h"
#include "web/soap/soap_members.h"
#include "web/server/tpl_tables.h"
#include "web/server/access_refusal.h"

namespace {
constexpr const char* site_import_templates_names[] = {"v8_site.import", "v8_site.import.event"};
}  // namespace
const tpl_name_table site_import_templates{site_import_templates_names};

namespace {

// Shares its value with the -4 case of result_text, so an element that no applier took can be
// reported through the same entry writer as an applier's result.
constexpr int64_t invalid_import_type = -4;

// For failures before any object is reached; the results then have no "errors" child, because
// import_apply_document is what adds it.
void refuse(xml_obj* results, const std::string& text) {
  xml_set_value(results, "errorcode", "0");
  xml_set_value(results, "errortext", text.c_str());
}

// A positive result is a success, usually the object's id; zero and the negative values without a
// case, such as -5, read "unknown".
const char* result_text(int64_t result) {
  if (result > 0) return "success";
  switch (result) {
    case -1: return "Invalid data unable to load object";
    case -2: return "Unable to save object";
    case -3: return "ID exists in system as a different type";
    case -4: return "Invalid import type";
    case -6: return "Admin access required";
    default: return "unknown";
  }
}

// The element name a single record's type id chooses; null leaves the root as it is.
const char* element_for_type(uint64_t type) {
  if (type <= 999999) return "monitor";
  switch (type) {
    case 3899959: case 3899977: return "rtemplate";
    case 3899961: case 3899968: case 3899969: case 3899971: case 3899972: case 3899973: case 3899979:
    case 3899997: case 3899998: return "group";
    // Nothing in import_apply_document takes a "dashboard" element, so such a record is wrapped
    // but not applied.
    case 3899962: case 3899963: case 3899964: case 3899965: case 3899967: return "dashboard";
    case 3899987: return "maintenance";
    case 3899990: return "profile";
    case 3899992: return "report";
    default: return nullptr;
  }
}

// A single record's document becomes a document holding it as its one element.
void wrap_single_record(xml_obj* document) {
  // A root without a "typeid" value is left alone, which is how a document that already holds one
  // element per record passes through unchanged.
  const char* type = xml_value_text(document, "typeid");
  // The digit and length checks keep std::stoull from throwing: 18 digits always fit into 64 bits.
  if (!type || !*type || std::string(type).find_first_not_of("0123456789") != std::string::npos ||
      std::strlen(type) > 18)
    return;
  const char* name = element_for_type(std::stoull(type));
  if (!name) return;
  // The items move out before the new node is attached, as it would otherwise be among the items
  // being moved. A root with typeid 3899990 thus becomes a root with one "profile" child holding
  // everything the root had.
  xml_obj* record = xml_new();
  xml_move_items(record, document);
  xml_add_child(document, name, record);
}

void set_count(xml_obj* results, const char* name, int count) {
  xml_set_value(results, name, std::to_string(count).c_str());
}

// What an object's result entry names it by, taken before the object is freed.
struct entry_names {
  std::string name, type;
};

// The range check comes before the cast to 32 bits, which would otherwise cut a larger id down to
// some other type's number. A missing name or an unreadable type gives a placeholder text, so an
// entry can be written for a damaged object too.
entry_names names_of(const xml_obj* object) {
  const char* name = xml_get_text(object, "nv/ui/name", nullptr);
  int64_t type = -1;
  const char* type_text = xml_value_text(object, "typeid");
  const char* type_name = type_text && config_read_id_digits(type_text, type) && type >= 0 && type <= 0xffffffffll
                              ? config_type_name(static_cast<uint32_t>(type))
                              : nullptr;
  return {name ? name : "Name Missing", type_name && *type_name ? type_name : "Unknown Object Type"};
}

// A result of -2, for example, gives an "error" element with the error text "Unable to save
// object" and the errorid "-2".
void append_entry(xml_obj* errors, const entry_names& names, int64_t result) {
  xml_obj* entry = xml_add_new_child(errors, result > 0 ? "sucess" : "error");
  xml_set_value(entry, "name", names.name.c_str());
  xml_set_value(entry, "type", names.type.c_str());
  xml_set_value(entry, "error", result_text(result));
  xml_set_value(entry, "errorid", std::to_string(result).c_str());
}

// The applier calls of one import. Their files are written together (soap_batched_writes), a chunk
// of calls at a time so that a large document is not held twice in memory; an entry is appended,
// and a success counted, only once the object's file is on the disk, in the order of the calls.
class import_run {
 public:
  explicit import_run(xml_obj* errors) : errors_(errors) {}

  // One applier call on `element`; its success is counted into `count` (if any) once final.
  template <class Apply>
  void call(xml_obj* element, int* count, Apply apply) {
    // A queue that has grown across the call shows that the applier left a file to be written, so
    // its result is provisional. Otherwise the result is already final, as when the object was
    // rejected.
    const size_t before = writes_.waiting();
    const int64_t result = apply(element);
    // The names are copied now because the callers free the element right after this call, while
    // its entry is appended later.
    calls_.push_back({names_of(element), result, writes_.waiting() > before, count});
    if (writes_.waiting() >= chunk) write();
  }
  // Writes what waits; answers the final results of the calls since the last settle, in order.
  std::vector<int64_t> settle() {
    // Results gathered by earlier automatic writes are included. If 300 calls queue one file each,
    // the first 256 are written from call(), the other 44 here, and all 300 results are answered.
    write();
    std::vector<int64_t> results;
    results.swap(results_);
    return results;
  }

 private:
  // Writes what waits and appends the entries.
  void write() {
    const std::vector<soap_batched_writes::outcome> written = writes_.finish();
    // Outcomes exist for the waiting calls alone, so they are matched by a separate index. With
    // calls A (waits), B (failed with -1) and C (waits), A takes written[0], B keeps -1 and C
    // takes written[1]. The pairing relies on a call queueing no more than one outcome.
    size_t next = 0;
    for (pending& p : calls_) {
      if (p.waits && next < written.size()) p.result = written[next++].result;
      append_entry(errors_, p.names, p.result);
      if (p.result > 0 && p.count) ++*p.count;
      results_.push_back(p.result);
    }
    // Without this the next write would append the same entries and count the same successes
    // again.
    calls_.clear();
  }

  // Calls between two writes: a few hundred records' images at most are held at once.
  static constexpr size_t chunk = 256;
  struct pending {
    entry_names names;
    int64_t result;
    bool waits;  // its file is written with the others
    // Points at a counter of the caller, which must stay alive until the next write; null for
    // calls that are reported but not counted.
    int* count;
  };
  // Borrowed from the results tree, which has to outlive the run.
  xml_obj* errors_;
  soap_batched_writes writes_;
  std::vector<pending> calls_;
  std::vector<int64_t> results_;
};

// Applies every element of that name, in order; answers the successes once written.
template <class Apply>
int apply_all(import_run& run, xml_obj* document, const char* name, Apply apply) {
  int ok = 0;
  // The search starts afresh each time, so removing the element is what moves the loop on; it is
  // removed whether or not it was applied.
  while (xml_obj* element = xml_find_child(document, name)) {
    run.call(element, &ok, apply);
    xml_free(xml_remove_child(document, element));
  }
  // The counter is a local variable that is filled when the files are written, so the calls must
  // be settled before it is read and goes out of scope.
  run.settle();
  return ok;
}

}  // namespace

void import_report_result(const xml_obj* object, int64_t result, xml_obj* errors) {
  append_entry(errors, names_of(object), result);
}

void import_apply_document(const site_import_job& job, xml_obj* results, xml_obj* document) {
  xml_obj* errors = xml_add_new_child(results, "errors");
  // Has to come first, since everything below looks for records as named children of the root.
  wrap_single_record(document);
  // A plain pointer is enough here: the job's reference keeps the user alive for the whole import.
  const auto* user = static_cast<const kx6_user_obj*>(job.user.get());
  import_run run(errors);
  // Each kind is written before the next is applied: the groups take monitors as members, the
  // reports and schedules list both.
  if (job.monitors)
    set_count(results, "monitors",
              apply_all(run, document, "monitor", [&](xml_obj* e) { return soap_apply_monitor(e, user, true); }));
  if (job.groups)
    set_count(results, "groups",
              apply_all(run, document, "group", [](xml_obj* e) { return soap_apply_group(e, true, true); }));
  // Two element names share one count: 3 reports and 2 templates stored give "reports" 5.
  if (job.reports) {
    int ok = apply_all(run, document, "report", [&](xml_obj* e) { return soap_apply_report(e, user, true, true); });
    ok += apply_all(run, document, "rtemplate", [](xml_obj* e) { return soap_apply_object_import(e); });
    set_count(results, "reports", ok);
  }
  if (job.maints)
    set_count(results, "maints", apply_all(run, document, "maintenance", [&](xml_obj* e) {
                return soap_apply_maintenance(e, user, true, true);
              }));
  if (!job.profiles) return;
  int profiles = 0;
  while (xml_obj* profile = xml_find_child(document, "profile")) {
    // The member list is rebuilt from the actions that apply.
    xml_free_children(profile, "col");
    // Detached so that the profile is applied without its actions; the pointer owns them and frees
    // what is left at the end of the iteration.
    xml_ptr alerts = alert_take_child(profile, "alerts");
    // The profile is written before its actions join it.
    run.call(profile, &profiles, [](xml_obj* e) { return soap_apply_profile(e, true, true); });
    // Everything earlier has been settled, so there is exactly one result here, and back() cannot
    // meet an empty list. For a stored profile it is the id its actions are attached to.
    const int64_t id = run.settle().back();
    set_count(results, "profiles", profiles);
    while (xml_obj* alert = alerts ? xml_find_child(alerts.get(), "alert") : nullptr) {
      // Actions get their own result entries but pass no counter, so they do not raise the
      // "profiles" count.
      run.call(alert, nullptr, [&](xml_obj* e) { return soap_apply_alert(e, user, id, true); });
      xml_free(xml_remove_child(alerts.get(), alert));
    }
    // Members are added after the actions' files are written, so an action that was not stored
    // does not enter the profile's list. The results keep the order of the calls, so members are
    // added in document order.
    for (const int64_t action : run.settle())
      if (action > 0) soap_add_members({action}, id);
    xml_free(xml_remove_child(document, profile));
  }
  // What is left cannot be imported by the chosen kinds.
  for (xml_item* it = document->first; it; it = it->next)
    if (it->is_element()) import_report_result(it->child, invalid_import_type, errors);
}

std::string import_parse_error_text(const char* text, const char* pos, const char* message) {
  unsigned line = 1;
  const char* start = text;
  if (pos)
    for (const char* p = text; p + 1 < pos && *p; ++p)
      if (*p == '\n') {
        ++line;
        start = p + 1;
      }
  const unsigned column = pos ? static_cast<unsigned>(pos - start) + 1 : 1;
  return "Error parsing XML at line " + std::to_string(line) + ", character " + std::to_string(column) + " (" +
         (message ? message : "no document element") + ")";
}

void import_parse_text(const site_import_job& job, xml_obj* results, const char* text) {
  const char* pos = nullptr;
  const char* message = nullptr;
  xml_ptr document(xml_parse(text ? text : "", &pos, &message));
  if (!document) {
    refuse(results, import_parse_error_text(text ? text : "", pos, message));
    return;
  }
  import_apply_document(job, results, document.get());
}

// The tree returned is never null: failures to open or size the file are described inside it, so
// the job has something to show either way.
xml_ptr import_file_run(const site_import_job& job) {
  xml_ptr results(xml_new());
  const int fd = platform::file_open_regular(job.path);
  if (fd < 0) {
    refuse(results.get(), "XML (import) file would not open for reading");
    return results;
  }
  // The limit is tested before the buffer is allocated, and it also keeps the byte count within
  // the 32 bits that file_read is given.
  const int64_t size = platform::file_size(fd);
  if (size < 0 || static_cast<uint64_t>(size) > site_import_max_file) {
    platform::file_close(fd);
    refuse(results.get(), size < 0 ? "XML (import) file would not open for reading"
                                   : "The import file exceeds the maximum allowable size of 20 megabytes.");
    return results;
  }
  std::unique_ptr<char[]> text(new char[static_cast<size_t>(size) + 20]);
  int64_t got = 0;
  // A read may return fewer bytes than asked for, hence the loop; a file that has shrunk since it
  // was measured ends it early.
  while (got < size) {
    const int64_t n = platform::file_read(fd, text.get() + got, static_cast<uint32_t>(size - got));
    if (n <= 0) break;
    got += n;
  }
  platform::file_close(fd);
  // The end mark goes after the bytes actually read, not at the measured size, because the rest of
  // the buffer is uninitialised. The buffer is larger than the file, so the mark fits even when
  // all of it was read.
  text[static_cast<size_t>(got)] = 0;
  import_parse_text(job, results.get(), text.get());
  return results;
}

// Deals with the request in a fixed order: refusal, cancel, import of posted text, start of a file
// import, redirect after a change, and last the page itself. Each of these releases the lock
// before it answers.
bool cgi_site_import(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool apply = cgi_field_bool("apply", query, false), cancel = cgi_field_bool("cancel", query, false);
  const std::string* event = cgi_field_find("event", query);

  config_lock_guard guard("site import");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!vs || !user || !user->has_access("users", 1)) {
    // Worked out while the lock still covers the user record; the reply is sent after the lock is
    // released.
    const access_refusal refusal = access_refusal_of(user, "users", "import", USER_RIGHT_VIEW);
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal);
  }
  bool changed = cgi_viewstate_update(request, query, body, vs, true);
  if (event && *event == "cancel") {
    session->end_event();
    changed = true;
  }
  if (cancel) {
    session->end_event();
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "site", "edit");
  }
  // Ends an event that this page did not start, recognised by its sponsor or description, unless
  // its status is 3. Both imports below use the same sponsor and description, so their own events
  // stay.
  if (session->event_status() != 3 &&
      (session->get_event_sponsor() != session->id() || !session->event_desc_is(site_import_description)))
    session->end_event();
  if (apply) {
    const xml_obj* pending = xml_find_child(vs, "pending");
    // The job is shared because the thread's closure outlives this request. It copies the options
    // and holds its own reference to the user, so it needs nothing from the view state once the
    // lock is gone.
    auto job = std::make_shared<site_import_job>();
    job->user = config_ref_add(user);
    job->monitors = site_option_set(pending, "import_monitors");
    job->groups = site_option_set(pending, "import_groups");
    job->profiles = site_option_set(pending, "import_profiles");
    job->maints = site_option_set(pending, "import_maints");
    job->reports = site_option_set(pending, "import_reports");
    session->end_event();
    const std::string* text = nullptr;
    // The field names are tried in this order and the first match stays, so an uploaded file wins
    // over pasted text, and either wins over a server path.
    for (const char* name : {"=1:data", "once/xmltext"})
      for (const auto& [field, value] : body)
        if (!text && ::strcasecmp(field.c_str(), name) == 0) text = &value;
    if (text) {
      guard.unlock();
      xml_ptr results(xml_new());
      import_parse_text(*job, results.get(), text->c_str());
      // Locked again just to hand over the results. The event begins after the work is done, so it
      // gets its results at once.
      guard.lock_write();
      const int64_t id = session->begin_event(session->id(), site_import_description);
      session->set_event_results(id, std::move(results));
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "site", "import");
    }
    // Unquoted in place; leading blanks go either way.
    std::string raw = xml_get_text(pending, "file", "");
    sz_unquote(raw.data());
    // Unquoting shortens the text in place without changing the string's length, so it is copied
    // again up to its new end. A path of blanks alone becomes empty below and starts no job.
    std::string file = raw.c_str();
    file.erase(0, file.find_first_not_of(' ') == std::string::npos ? file.size() : file.find_first_not_of(' '));
    if (!file.empty()) {
      job->path = file;
      page_job_start(session, session->id(), site_import_description, "siteimport",
                                     [job] { return import_file_run(*job); });
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "site", "import");
    }
  }
  if (changed) {
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "site", "import");
  }
  cgi_pending_to_once(vs);
  const char* status = page_job_status_word(session);
  // Copied under the lock, so the rendering below does not depend on a pointer obtained from the
  // session. An empty word selects the form, any other the event view.
  const std::string word = status ? status : "";
  guard.unlock();
  if (word.empty())
    return cgi_render_page(c, keep_alive, session, user, "Configuration Import", "site", "import",
                           {{"hhint", "site3"}, {"is.config", "true"}}, "v8_site.import");
  return cgi_render_page(c, keep_alive, session, user, "Configuration Import", "site", "import",
                         {{"hhint", "site3"}, {"is.config", "true"}}, "v8_site.import.event", true,
                         {{".eventstatus", word}});
}
