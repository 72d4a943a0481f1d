#include "web/pages/reports/report_publishers.h"

#include <strings.h>

#include <string>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/report_obj.h"
#include "config/task_routines.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/page_job.h"
#include "web/pages/record_listings.h"
#include "web/pages/reports/report_publish.h"
#include "web/pages/reports/rtemplate_pages.h"
#include "web/server/access_refusal.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* report_publishers_templates_names[] = {
    "v8_publishers.list.main", "v8_publishers.add", "v8_publishers.add.event",
    "v8_publishers.edit",      "v8_publishers.edit.event",
};
}  // namespace
const tpl_name_table report_publishers_templates{report_publishers_templates_names};

namespace {

namespace T = config_typeid;

const std::vector<const char*>& listing_append() {
  static const std::vector<const char*> list{"object/listing_m/*", "object/listing_g/*"};
  return list;
}

bool is_post(const xml_obj* request) { return ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0; }

// The edit-page cycle after the layout fields: a post is a change, "clearvs", the posted fields
// (the listings appended) and "once" goes.
void cycle_fields(const xml_obj* request, const cgi_fields& query, const cgi_fields& body, xml_obj* vs,
                  bool& changed) {
  if (is_post(request)) changed = true;
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), &listing_append());
  xml_free_children(vs, "once");
}

// "event": "new" or "cancel", else empty.
std::string event_command(const cgi_fields& query) {
  const std::string* f = cgi_field_find("event", query);
  if (!f) return "";
  if (::strcasecmp(f->c_str(), "new") == 0) return "new";
  if (::strcasecmp(f->c_str(), "cancel") == 0) return "cancel";
  return "";
}

// Every posted "id" (leading slashes or backslashes of the name ignored) that is a whole number.
std::vector<int64_t> posted_ids(const cgi_fields& body) {
  std::vector<int64_t> ids;
  for (const auto& [name, value] : body) {
    const size_t start = name.find_first_not_of("/\\");
    int64_t id = 0;
    if (start != std::string::npos && ::strcasecmp(name.c_str() + start, "id") == 0 && alert_whole_number(value, id))
      ids.push_back(id);
  }
  return ids;
}

bool has_event(const kx6_viewstate_obj* session) { return session && session->event_status() != 3; }

// Dedupes the listings and ends an event that belongs to another report.
void settle_edit_object(kx6_viewstate_obj* session, xml_obj* object) {
  report_listing_dedupe(object);
  if (has_event(session) && session->get_event_sponsor() != xml_get_int64(object, "id", 0)) session->end_event();
}

// The folder rule of a tree about to be stored; on refusal the notice waits on the form.
bool folder_allowed(xml_obj* vs, const xml_obj* tree, const kx6_user_obj* user) {
  if (::strcasecmp(xml_get_text(tree, "subtype", ""), "disk") != 0) return true;
  const std::string refusal = report_folder_refusal(xml_get_text(tree, "dir", ""), user, config_store_root());
  if (refusal.empty()) return true;
  xml_set_value_at_path(vs, "pending/dir", refusal.c_str());
  return false;
}

// The template a tree about to be stored or published names: one the account may see, or for a
// store the one the report has already. Another account's private template is no choice, whatever
// id a form posts; on refusal the notice waits on the form and the refusal is logged once, as a
// refused page is. Under the write lock, which keeps the account's record as it is.
bool template_allowed(const xml_obj* request, xml_obj* vs, const xml_obj* tree, const kx6_user_obj* user,
                      const config_obj* stored, const char* action) {
  const char* named = xml_get_text(tree, "rtemplate", "");
  if (report_template_allowed(named, user, stored)) return true;
  constexpr const char* notice = "The template chosen is not one this account may use: choose one of the list.";
  xml_set_value_at_path(vs, "pending/rtemplate", notice);
  access_refusal_log(request, access_refusal_said(user, "recent", action,
                                                  "The account " + access_account_name(user) +
                                                      " may not use the report template " + named +
                                                      ": it is not one the account may see."));
  return false;
}

// Gives `tree` to the report and writes its file; the listings follow the accepted tree. A file not
// written puts the former tree back (none for a new report). `planned`: the record took a tree
// (and planned its delivery).
// `why`, when given, says why not for the page.
// The account storing it becomes its author, whose view its scheduled deliveries show.
bool store_report(kx6_report_obj* report, xml_ptr tree, const kx6_user_obj* user, bool& planned,
                  std::string* why = nullptr) {
  xml_ptr before = report->tree() ? report->copy_for_save() : nullptr;
  report_set_author(tree.get(), user ? user->id() : 0);
  planned = report->attach_tree(tree.release(), true);
  if (!planned) {
    if (why) *why = cgi_settings_refused("report");
    return false;
  }
  report_listing_ids(report, report->tree());
  if (config_write_object_file(report->copy_for_save(), report->id())) return true;
  if (why) *why = cgi_not_written("report");
  if (before && report->attach_tree(before.release(), true)) report_listing_ids(report, report->tree());
  return false;
}

bool to_list(wsTcp& c, const xml_obj* request, bool keep_alive) {
  return cgi_redirect_action(c, request, keep_alive, "reports", "list");
}

bool cancel_edit(wsTcp& c, const xml_obj* request, bool keep_alive, kx6_viewstate_obj* session, xml_obj* vs,
                 config_lock_guard& guard) {
  xml_free_children(vs, "object");
  session->end_event();
  guard.unlock();
  return to_list(c, request, keep_alive);
}

bool send_saved(wsTcp& c, const xml_obj* request, bool keep_alive, bool stored, const std::string& why, bool apply,
                int64_t id) {
  if (!stored) return alert_send_rejected(c, request, keep_alive, why);
  if (apply) return cgi_redirect_action(c, request, keep_alive, "reports", "edit", alert_query_part("id", id).c_str());
  return to_list(c, request, keep_alive);
}

// The form, its template choices being the templates the user may see.
bool render(wsTcp& c, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user, bool add,
            config_obj* record) {
  cgi_page_vars values;
  const bool event = has_event(session);
  if (event) values.emplace_back(".eventstatus", page_job_status_word(session));
  const char* part = add ? (event ? "v8_publishers.add.event" : "v8_publishers.add")
                         : (event ? "v8_publishers.edit.event" : "v8_publishers.edit");
  cgi_render_options options;
  options.fill_lists = rtemplate_fill_visible;
  options.fill_arg = user;
  options.record = record;
  const std::string text =
      cgi_render_text_with(session, user, add ? "Add Report Publisher" : "Edit Report Publisher", "reports",
                           add ? "add" : "edit", {{"hhint", add ? "rpt1" : "rpt2"}, {"is.config", "true"}}, part,
                           true, values, options);
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

// A fresh edit object of a new report of `mode` ("email", "disk" or another); answers its id.
int64_t new_edit_object(xml_obj* vs, const std::string& mode) {
  xml_free_children(vs, "object");
  xml_obj* object = xml_add_new_child(vs, "object");
  const int64_t id = config_new_object_id();
  xml_set_value(object, "id", std::to_string(id).c_str());
  xml_set_value(object, "typeid", std::to_string(T::email_report).c_str());
  config_apply_defaults(T::email_report, object);
  if (::strcasecmp(mode.c_str(), "email") == 0) {
    xml_set_value(object, "subtype", "email");
    xml_obj* weekly = xml_make_path(object, "weekly");
    for (const char* day : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"})
      xml_set_value(weekly, day, "true");
  } else if (::strcasecmp(mode.c_str(), "disk") == 0) {
    xml_set_value(object, "subtype", "disk");
    xml_set_value(object, "filename", (std::to_string(id) + ".htm").c_str());
    xml_set_value(object, "dir", ".\\wwwroot\\saved");
  }
  return id;
}

void cancel_tasks(const std::vector<int64_t>& ids) {
  for (int64_t id : ids) config_task_planner_table().cancel(id);
}

}  // namespace

bool cgi_reports_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  config_lock_guard guard("reports list");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  const cgi_list_next next =
      cgi_list_page_cycle(request, query, body, vs, "reports", {"sort", "page", "pagesize"}, true);
  guard.unlock();
  if (next == cgi_list_next::cancel) return cgi_redirect_action(c, request, keep_alive, "self", "config");
  if (next == cgi_list_next::reload) return to_list(c, request, keep_alive);
  return cgi_render_page(c, keep_alive, session, user, "Report Publishers List", "reports", "list",
                         {{"hhint", "rpt0"}, {"is.config", "true"}}, "v8_publishers.list.main");
}

bool cgi_reports_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false),
             cancel = cgi_field_bool("cancel", query, false);
  const std::string event = event_command(query);
  const std::string* mode = cgi_field_find("mode", query);
  int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("reports add");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!vs) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  if (id != 0) {
    // Only the session's own unsaved report is taken up again.
    const xml_obj* object = xml_find_child(vs, "object");
    if (cfg_reports().contains(id) || !object || xml_get_int64(object, "id", 0) != id) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "reports", "add");
    }
  } else {
    id = new_edit_object(vs, mode ? *mode : "");
    changed = true;
  }
  cycle_fields(request, query, body, vs, changed);
  if (cancel) return cancel_edit(c, request, keep_alive, session, vs, guard);
  settle_edit_object(session, xml_find_child(vs, "object"));
  if (!event.empty()) {
    session->end_event();
    changed = true;
  }
  if ((save || apply) && folder_allowed(vs, xml_find_child(vs, "object"), user) &&
      template_allowed(request, vs, xml_find_child(vs, "object"), user, nullptr, "add")) {
    session->end_event();
    config_ref record(config_create_object(T::email_report, id));
    auto* report = dynamic_cast<kx6_report_obj*>(record.get());
    xml_ptr tree = alert_take_child(vs, "object");
    bool stored = false, planned = false;
    std::string why = cgi_form_closed("report");
    if (report && tree) {
      xml_free_children(tree.get(), "tags");
      report_credential_from_fields(tree.get(), nullptr, user ? user->id() : 0);
      stored = store_report(report, std::move(tree), user, planned, &why);
      if (stored) cfg_reports().insert(report);
    }
    if (stored) cgi_note_saved(vs);
    guard.unlock();
    // A record that took the tree planned its delivery; unregistered, it must not run.
    if (planned && !stored) cancel_tasks({id});
    return send_saved(c, request, keep_alive, stored, why, apply, id);
  }
  if (save || apply) changed = true;  // the folder or the template was refused: the form shows why
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "reports", "add", alert_query_part("id", id).c_str());
  return render(c, keep_alive, session, user, true, nullptr);
}

bool cgi_reports_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false),
             cancel = cgi_field_bool("cancel", query, false);
  const std::string event = event_command(query);
  const int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("reports edit");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  config_ref record = cfg_reports().find(id);
  auto* report = dynamic_cast<kx6_report_obj*>(record.get());
  if (!report || !vs) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  alert_keep_edit_copy(vs, *report, id);
  cycle_fields(request, query, body, vs, changed);
  if (cancel) return cancel_edit(c, request, keep_alive, session, vs, guard);
  xml_obj* object = xml_find_child(vs, "object");
  settle_edit_object(session, object);
  if (event == "cancel") session->end_event();
  if (event == "new") {
    // A refused folder starts nothing and says why.
    if ((::strcasecmp(xml_get_text(object, "subtype", ""), "disk") != 0 || folder_allowed(vs, object, user)) &&
        template_allowed(request, vs, object, user, nullptr, "edit"))
      report_publish_now(session, user, object, id);
  }
  if (!event.empty()) changed = true;
  if ((save || apply) && folder_allowed(vs, object, user) && template_allowed(request, vs, object, user, report, "edit")) {
    session->end_event();
    xml_ptr tree = alert_take_child(vs, "object");
    if (tree && cgi_copy_outdated(vs, report, "report")) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "reports", "edit", alert_query_part("id", id).c_str());
    }
    bool stored = false, planned = false;
    std::string why = cgi_form_closed("report");
    if (tree) {
      alert_restore_tags(tree.get(), report->tree());
      report_credential_from_fields(tree.get(), report, user ? user->id() : 0);
      stored = store_report(report, std::move(tree), user, planned, &why);
    }
    if (stored) cgi_note_saved(vs);
    guard.unlock();
    return send_saved(c, request, keep_alive, stored, why, apply, id);
  }
  if (save || apply) changed = true;
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "reports", "edit", alert_query_part("id", id).c_str());
  return render(c, keep_alive, session, user, false, report);
}

bool cgi_reports_clone(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                       kx6_viewstate_obj*, kx6_user_obj* user) {
  const std::vector<int64_t> ids = posted_ids(body);
  std::vector<int64_t> dropped;
  std::string not_cloned;  // the first failure's reason: a copy not made is not shown as made
  config_lock_guard guard("reports clone");
  guard.lock_write();
  for (int64_t old : ids) {
    config_ref source = cfg_reports().find(old);
    if (!source || source->type_id() == T::todisk_report) continue;
    xml_ptr tree = source->copy_for_save();
    if (!tree) continue;
    xml_obj* ui = xml_make_path(tree.get(), "nv/ui");
    if (!user || !user->has_access("reports", 34)) xml_free_children(tree.get(), "tags");
    if (!xml_find_child(tree.get(), "tags")) xml_add_new_child(tree.get(), "tags");
    const int64_t id = config_new_object_id();
    xml_set_value(tree.get(), "id", std::to_string(id).c_str());
    xml_set_value(ui, "name", alert_clone_name(xml_get_text(ui, "name", "")).c_str());
    // The copy writes only under a credential the cloning user may use.
    report_credential_from_fields(tree.get(), nullptr, user ? user->id() : 0);
    config_ref record(config_create_object(source->type_id(), id));
    auto* report = dynamic_cast<kx6_report_obj*>(record.get());
    if (!report) continue;
    bool planned = false;
    std::string why;
    if (store_report(report, std::move(tree), user, planned, &why)) {
      cfg_reports().insert(report);
      continue;
    }
    if (planned) dropped.push_back(id);
    if (not_cloned.empty()) not_cloned = why;
  }
  guard.unlock();
  cancel_tasks(dropped);
  if (!not_cloned.empty()) return alert_send_rejected(c, request, keep_alive, not_cloned);
  return to_list(c, request, keep_alive);
}

bool cgi_reports_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj*) {
  const std::vector<int64_t> ids = posted_ids(body);
  std::vector<int64_t> deleted;
  std::string kept;
  config_lock_guard guard("reports del");
  guard.lock_write();
  for (int64_t id : ids) {
    config_ref report = cfg_reports().find(id);
    if (!report || report->type_id() != T::email_report) continue;
    // A report whose file stays would be back, and sending, at the next start: it stays here too.
    if (!cgi_remove_record_file(report->type_id(), id, "report",
                                xml_get_text(report->tree(), "nv/ui/name", std::to_string(id).c_str()), kept))
      continue;
    cfg_reports().remove(id);
    deleted.push_back(id);
  }
  if (!kept.empty()) cgi_note_not_saved(session ? session->tree() : nullptr, kept);
  guard.unlock();
  cancel_tasks(deleted);
  return to_list(c, request, keep_alive);
}
