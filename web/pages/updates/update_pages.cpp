#include "web/pages/updates/update_pages.h"

#include <strings.h>

#include "base/xml.h"
#include "clients/update_soap.h"
#include "config/config_lock.h"
#include "config/record_save.h"
#include "config/singletons.h"
#include "config/updateinfo_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/page_job.h"
#include "web/pages/updates/update_check.h"
#include "web/server/cgi_tools.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* update_pages_templates_names[] = {
    "v8_my.dashboard.updates.scan", "v8_my.dashboard.updates", "v8_my.dashboard.tips.scan",
    "v8_my.dashboard.tips",         "v8_event.event.updates.start", "v8_event.event.tips.start",
};
}  // namespace
const tpl_name_table update_pages_templates{update_pages_templates_names};

namespace {

struct check_kind {
  const char* verb;
  const char* title;
  const char* description;
  const char* thread;
  const char* event_template;
  const char* scan_template;
  xml_ptr (*work)(kx6_viewstate_obj*);
};
const check_kind update_kind{"updateinfo", "Contacting Kestrix Support Portal for Updates", update_check_description,
                             "updateinfo", "v8_event.event.updates.start", "v8_my.dashboard.updates.scan",
                             update_check_work};
const check_kind tips_kind{"updatetips", "Contacting Kestrix Support Portal for Tips", tips_check_description,
                           "updatetips", "v8_event.event.tips.start", "v8_my.dashboard.tips.scan", tips_check_work};

// A missing value differs from a present one; present ones compare without case.
bool same_text(const xml_obj* a, const xml_obj* b, const char* path) {
  const char* x = a ? xml_get_text(a, path, nullptr) : nullptr;
  const char* y = b ? xml_get_text(b, path, nullptr) : nullptr;
  if (!x || !y) return !x && !y;
  return ::strcasecmp(x, y) == 0;
}

// Stores the edited choice of protocol and proxy into the record when it differs. Under the write lock.
// False when the changed record could not be written (the old file stays; the write logged why).
bool store_choices(xml_obj* vs, kx6_updateinfo_obj& record, std::string& why) {
  const xml_obj* object = xml_find_child(vs, "object");
  const xml_obj* edited = object ? xml_find_child(object, "nv") : nullptr;
  xml_ptr stored(record.tree() ? xml_clone(xml_find_child(record.tree(), "nv")) : nullptr);
  if (stored && same_text(edited, stored.get(), "proto") && same_text(edited, stored.get(), "useproxy")) return true;
  xml_ptr tree = alert_take_child(vs, "object");
  if (!tree) return true;
  alert_restore_tags(tree.get(), record.tree());
  switch (config_save_tree(record, std::move(tree))) {
    case config_save_result::saved: return true;
    case config_save_result::refused: why = cgi_settings_refused("update settings"); break;
    case config_save_result::not_written: why = cgi_not_written("update settings", "nothing was checked"); break;
  }
  return false;
}

// Steps 1 and 2 of every page of the four, under the write lock the caller holds: the record (null
// when none) and the changed flag.
kx6_updateinfo_obj* begin_request(xml_obj* request, const cgi_fields& query, const cgi_fields& body, xml_obj* vs,
                                  config_ref& ref, bool& changed) {
  changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  ref = cfg_singleton_get(KX6_UPDATEINFO_TYPEID);
  auto* record = dynamic_cast<kx6_updateinfo_obj*>(ref.get());
  if (!record || !vs) return nullptr;
  alert_keep_edit_copy(vs, *record, record->id());
  if (cgi_viewstate_update(request, query, body, vs, false)) changed = true;
  return record;
}

bool check_page(const check_kind& kind, wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool init = cgi_field_bool("init", query, false);
  const std::string* event = cgi_field_find("event", query);
  {
    config_lock_guard guard(kind.verb);
    guard.lock_write();
    xml_obj* vs = session ? session->tree() : nullptr;
    config_ref ref;
    bool changed;
    kx6_updateinfo_obj* record = begin_request(request, query, body, vs, ref, changed);
    if (!record) {
      guard.unlock();
      return alert_send_not_found(c, keep_alive);
    }
    if (session->get_event_id() != 0 &&
        (session->get_event_sponsor() != record->id() || !session->event_desc_is(kind.description)))
      session->end_event();
    if (init) {
      session->end_event();
      changed = true;
    }
    if (event) {
      session->end_event();
      if (::strcasecmp(event->c_str(), "new") == 0) {
        // A choice that did not reach the disk would be gone at the next start: say so, check nothing.
        std::string why;
        if (!store_choices(vs, *record, why)) {
          guard.unlock();
          return alert_send_rejected(c, request, keep_alive, why);
        }
        page_job_start(session, record->id(), kind.description, kind.thread,
                       [session, work = kind.work] { return work(session); });
      }
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "self", kind.verb);
    }
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
    if (changed) return cgi_redirect_action(c, request, keep_alive, "self", kind.verb);
  }
  const char* status = nullptr;
  {
    config_lock_guard guard(kind.verb);
    guard.lock_read();
    status = page_job_status_word(session);
    guard.unlock();
  }
  cgi_page_vars values;
  if (status) values.emplace_back(".eventstatus", status);
  return cgi_render_page(c, keep_alive, session, user, kind.title, "self", kind.verb, {},
                         status ? kind.event_template : kind.scan_template, true, values);
}

bool list_page(const char* verb, const char* title, const char* part, const cgi_page_vars& vars, wsTcp& c,
               xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
               kx6_viewstate_obj* session, kx6_user_obj* user) {
  config_ref ref;
  {
    config_lock_guard guard(verb);
    guard.lock_write();
    xml_obj* vs = session ? session->tree() : nullptr;
    bool changed;
    if (!begin_request(request, query, body, vs, ref, changed)) {
      guard.unlock();
      return alert_send_not_found(c, keep_alive);
    }
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
    if (changed) return cgi_redirect_action(c, request, keep_alive, "self", verb);
  }
  return cgi_render_page(c, keep_alive, session, user, title, "self", verb, vars, part, true, {}, ref.get());
}

}  // namespace

bool cgi_self_updateinfo(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user) {
  return check_page(update_kind, c, request, keep_alive, query, body, session, user);
}

bool cgi_self_updatetips(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user) {
  return check_page(tips_kind, c, request, keep_alive, query, body, session, user);
}

bool cgi_self_updates(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  return list_page("updates", "Updates from the Kestrix Support Portal", "v8_my.dashboard.updates",
                   {{"hhint", "self7"}, {"is.config", "true"}}, c, request, keep_alive, query, body, session, user);
}

bool cgi_self_tips(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user) {
  return list_page("tips", "Tips from the Kestrix Support Portal", "v8_my.dashboard.tips", {}, c, request, keep_alive,
                   query, body, session, user);
}
