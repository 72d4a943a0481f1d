#include "web/pages/monitors/monitor_edit.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/edit_journal.h"
#include "config/monitor_obj.h"
#include "config/record_save.h"
#include "config/store_load.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/form_rules.h"
#include "web/pages/monitors/monitor_forms.h"
#include "web/pages/monitors/monitor_scans.h"
#include "web/pages/monitors/program_monitors.h"
#include "web/pages/page_job.h"
#include "web/pages/record_listings.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_providers.h"
#include "web/server/access_refusal.h"

namespace {



std::string id_query(int64_t id) {
  char text[40];
  std::snprintf(text, sizeof text, "id=%" PRId64 "&", id);
  return text;
}

bool to_edit_page(wsTcp& c, const xml_obj* request, bool keep_alive, int64_t id) {
  const std::string q = id_query(id);
  return cgi_redirect_action(c, request, keep_alive, "monitors", "edit", q.c_str());
}

bool to_device_manager(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& tab) {
  return cgi_redirect_action(c, request, keep_alive, "devices", "manage", tab.empty() ? nullptr : tab.c_str());
}


// Under the read lock: the page of the monitor's type, or false for a type without one.
// `refused` (when given) says why the save was refused, beside the form field it names.
bool render_page(kx6_monitor_obj* monitor, kx6_viewstate_obj* session, kx6_user_obj* user, const cgi_fields& query,
                 const cgi_fields& body, MemQ& out, const form_refusal* refused = nullptr) {
  const tpl_table_entry fixed[] = {{".title", "Monitor Edit"},
                                   {".area", "monitors"},
                                   {".action", "edit"},
                                   {".formerror", refused ? refused->message.c_str() : ""},
                                   {".formfield", refused ? refused->field.c_str() : ""},
                                   {nullptr, nullptr}};
  const bool debug = cgi_field_find("debug", query) != nullptr;
  return monitor_form_page(monitor->type_id(), fixed, monitor,
                           {{"hhint", "mon3"}, {"is.devices", "true"}, {"debug", debug ? "visible" : nullptr}}, session,
                           user, query, body, out);
}

}  // namespace

int64_t monitor_return_container(int64_t parent) {
  return parent && parent != cfg_root_group_id().load() && cfg_containers().find(parent) ? parent : 0;
}

bool monitor_to_container(wsTcp& c, const xml_obj* request, bool keep_alive, int64_t container, const std::string& tab) {
  if (!container) return to_device_manager(c, request, keep_alive, tab);
  return cgi_redirect_action(c, request, keep_alive, "groups", "edit", id_query(container).c_str());
}

xml_ptr monitor_scan_thread(monitor_scan_job& job) {
  xml_ptr holder(xml_new());
  xml_add_child(holder.get(), "nv", job.settings ? job.settings.release() : xml_new());
  xml_ptr clone(xml_clone(holder.get()));
  xml_ptr results;
  if (job.scan) job.scan(clone, int32_t(job.time_limit), results);
  return results;
}

bool monitor_scan_start(kx6_viewstate_obj* session, std::unique_ptr<monitor_scan_job> job, int64_t monitor_id,
                        kx6_user_obj* user, config_obj* monitor) {
  if (!session || !job) return false;
  const xml_obj* nv = xml_find_path(session->tree(), "object/nv", nullptr, nullptr, false);
  if (!nv) return false;
  job->settings.reset(xml_clone(nv));
  // The scan sends what a save would store: a credential the user may not use falls back to the
  // monitor's own.
  if (xml_obj* cred = xml_find_child(job->settings.get(), "cred"))
    set_monitor_credentials_from_fields(cred, monitor, user ? user->id() : 0);
  job->monitor_id = monitor_id;
  std::shared_ptr<monitor_scan_job> shared(std::move(job));
  const int64_t event = page_job_start(session, monitor_id, shared->progress_text, "monitoredit",
                                       [shared] { return monitor_scan_thread(*shared); });
  shared->event_id = event;
  return event != 0;
}

bool monitor_read_duration(const char* text, uint64_t& seconds) {
  seconds = 0;
  if (!text) return false;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t digit = uint64_t(*p - '0');
    seconds = seconds > (UINT64_MAX - digit) / 10 ? UINT64_MAX : seconds * 10 + digit;
  }
  return true;
}

void monitor_apply_duration(kx6_monitor_obj* monitor, uint64_t seconds) {
  if (!monitor) return;
  if (seconds == 0) {
    monitor->change_state(MONITOR_UNINITIALIZED);
    return;
  }
  // Never MONITOR_TIME_NEVER, never wrapped into the past.
  constexpr uint64_t last = MONITOR_TIME_NEVER - 1;
  const uint64_t now = kx6_monitor_obj::now();
  monitor->resetat.store(uint32_t(now >= last || seconds >= last - now ? last : now + seconds));
  monitor->change_state(MONITOR_SUSPENDED);
}

bool cgi_monitors_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false);
  const bool apply = cgi_field_bool("apply", query, false);
  const bool cancel = cgi_field_bool("cancel", query, false);
  const bool clone = cgi_field_bool("clone", query, false);
  const std::string* event = cgi_field_find("event", query);
  uint64_t duration = 0;
  const std::string* duration_field = cgi_field_find("duration", body);
  const bool has_duration = duration_field && monitor_read_duration(duration_field->c_str(), duration);
  const bool post = ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0;
  const int64_t id = cgi_field_int64("id", query, 0);

  config_lock_guard guard("monitoredit");
  guard.lock_write();
  if (!session->tree()) session->attach_tree(xml_new(), true);
  xml_obj* vs = session->tree();
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);

  config_ref record = cfg_monitors().find(id);
  auto* monitor = dynamic_cast<kx6_monitor_obj*>(record.get());
  if (!monitor) {
    guard.unlock_sessions_only();
    return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
  }
  if (!kx6_user_obj::may_set_up_monitor(user, monitor->type_id())) {
    const access_refusal refusal = monitor_program_refusal(user, "edit", "change");
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal, access_reply::head);
  }
  // A suspension is the attributes right's, as on the list's suspend command.
  if (has_duration && !(user && user->has_access("monitors", USER_RIGHT_ATTRIB))) {
    const access_refusal refusal = access_refusal_of(user, "monitors", "edit", USER_RIGHT_ATTRIB);
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal);
  }

  const xml_obj* object = xml_find_child(vs, "object");
  if (!object || xml_get_int64(object, "id", 0) != id) {
    xml_free_children(vs, "object");
    xml_ptr copy = monitor->copy_for_save();
    xml_add_child(vs, "object", copy ? copy.release() : xml_new());
    cgi_note_copy(vs, monitor);
  }

  if (post) changed = true;
  if (cgi_viewstate_update(request, query, body, vs, false)) changed = true;
  monitor_rows_from_fields(body, vs);

  if (cancel) {
    xml_free_children(vs, "object");
    session->end_event();
    std::string tab;
    crumbs_tab_key(vs, tab);
    guard.unlock_sessions_only();
    return to_device_manager(c, request, keep_alive, tab);
  }

  if (xml_find_child(vs, "event") && session->get_event_sponsor() != id) session->end_event();

  if (event) {
    std::unique_ptr<monitor_scan_job> job = monitor_scan_job_for_type(vs);
    if (::strcasecmp(event->c_str(), "commit") == 0 && job && job->commit) job->commit(vs);
    session->end_event();
    if (!save && !apply) {
      if (::strcasecmp(event->c_str(), "new") == 0 && job) monitor_scan_start(session, std::move(job), id, user, monitor);
      guard.unlock();
      return to_edit_page(c, request, keep_alive, id);
    }
  }

  if (save || apply) {
    if (form_refusal refused; !form_refusal_check(refused, vs, monitor->type_id(), "monitor", id)) {
      // Nothing was stored, a suspension posted with it neither: the form again with what was typed and why.
      guard.unlock_sessions_only();
      MemQ out(4080);
      guard.lock_read();
      render_page(monitor, session, user, query, body, out, &refused);
      guard.unlock();
      return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
    }
    session->end_event();
    xml_obj* edited = xml_find_child(vs, "object");
    if (edited) xml_remove_child(vs, edited);
    if (edited && cgi_copy_outdated(vs, monitor, "monitor")) {
      xml_free(edited);
      guard.unlock();
      return to_edit_page(c, request, keep_alive, id);
    }
    bool saved = false;
    std::string why = cgi_form_closed("monitor");
    if (edited) {
      xml_free_children(edited, "tags");
      xml_ptr tags;
      if (monitor->copy_subtree("tags", tags) && tags) xml_add_child(edited, "tags", tags.release());
      if (xml_obj* cred = xml_find_path(edited, "nv/cred", nullptr, nullptr, false))
        set_monitor_credentials_from_fields(cred, monitor, user ? user->id() : 0);
      // One whose file cannot be written keeps its old tree, so record and file never disagree.
      why = cgi_save_reason(config_save_tree(*monitor, xml_ptr(edited)), "monitor");
      saved = why.empty();
    }
    if (has_duration) monitor_apply_duration(monitor, duration);
    std::string tab;
    crumbs_tab_key(vs, tab);
    if (saved) cgi_note_saved(vs);
    const int64_t container = monitor_return_container(monitor->parentid);
    // This hold changed the monitor by a new tree (which the record notes) and its state alone.
    config_journal_vouch();
    guard.unlock();
    if (!saved) return cgi_redirect_rejected(c, request, keep_alive, why);
    if (clone) {
      const std::string q = id_query(id);
      return cgi_redirect_action(c, request, keep_alive, "monitors", "clone", q.c_str());
    }
    if (apply) return to_edit_page(c, request, keep_alive, id);
    return monitor_to_container(c, request, keep_alive, container, tab);
  }

  if (!changed) cgi_pending_to_once(vs);
  // Opening the page and posting its fields change only the session's copy: the texts kept under
  // the store's version stay valid. A suspension changes the monitor.
  if (has_duration) {
    monitor_apply_duration(monitor, duration);
    config_journal_vouch();  // a state alone, no tree
    guard.unlock();
  } else {
    guard.unlock_sessions_only();
  }
  if (changed) return to_edit_page(c, request, keep_alive, id);

  MemQ out(4080);
  guard.lock_read();
  const bool shown = render_page(monitor, session, user, query, body, out);
  guard.unlock();
  if (!shown)
    return cgi_redirect_rejected(c, request, keep_alive, "Monitors of this type have no form in the web interface");
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}
