#include "web/pages/credentials/creds_pages.h"

#include <strings.h>

#include <string>
#include <vector>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/logger.h"
#include "base/socket.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/credentials_db.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/store_load.h"
#include "config/tpl_list_store.h"
#include "config/viewstate_obj.h"
#include "platform/errors.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/credentials/cred_form.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* creds_pages_templates_names[] = {
    "v8_cred.list.main",
    "v8_cred.edit",
};
}  // namespace
const tpl_name_table creds_pages_templates{creds_pages_templates_names};

namespace {

constexpr const char* rejected_page = "/editrejected.htm";

const std::vector<const char*> form_deny{"id", "typeid", "object/*", "event/*"};
const std::vector<const char*> edit_allow{"object/categories/*", "object/init/*", "object/nv/snmpv3cred/*"};
const std::vector<const char*> add_allow{"object/nv/ui/name", "object/categories/*", "object/init/*"};
const std::vector<const char*> form_append{"object/init/*/*"};

bool is_post(const xml_obj* request) { return ::strcasecmp(http_value(request, "verb") ? http_value(request, "verb") : "", "post") == 0; }

void drop_once(xml_obj* vs) {
  xml_free_children(vs, "once");
}

std::string id_query(int64_t id) { return "id=" + std::to_string(id) + "&"; }

bool rejected(wsTcp& c, const xml_obj* request, bool keep_alive) {
  return http_redirect(c, request, keep_alive, true, rejected_page, nullptr, nullptr);
}

cgi_page_vars form_vars(const creds_transport& t) {
  cgi_page_vars vars{{"hhint", "cred2"}, {"is.config", "true"}};
  if (t.local) vars.emplace_back("islocal", "true");
  return vars;
}

// Posted fields of the form into the view state; answers the changed flag.
bool merge_form(const xml_obj* request, const cgi_fields& query, const cgi_fields& body, xml_obj* vs, bool changed,
                const std::vector<const char*>& allow) {
  changed = changed || is_post(request);
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, &form_deny, &allow, &form_append);
  drop_once(vs);
  return changed;
}

void fill_all_credentials(tpl_list_store& lists, void*) { lists.load_credentials(0); }

}  // namespace

creds_transport creds_transport_of(const xml_obj* request) {
  creds_transport t;
  const char* s = http_value(request, "secure");
  t.secure = s && (::strcasecmp(s, "true") == 0 || s[0] == '1');
  const char* ip = http_value(request, "ip");
  t.local = !t.secure && ip && is_local_address(ip);
  return t;
}

bool creds_list_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  const creds_transport t = creds_transport_of(request);
  cgi_list_next next;
  {
    config_lock_guard guard("creds list");
    guard.lock_write();
    xml_obj* vs = session->tree();
    // This list takes its settings from the query alone.
    next = cgi_list_page_cycle_after(cgi_viewstate_update(request, query, body, vs, true), query, cgi_fields{}, vs,
                                     "creds", {"sort", "page", "pagesize"}, true);
    guard.unlock();
  }
  if (next == cgi_list_next::cancel) return cgi_redirect_action(c, request, keep_alive, "self", "config");
  if (next == cgi_list_next::reload) return cgi_redirect_action(c, request, keep_alive, "creds", "list");
  cgi_page_vars vars{{"hhint", "cred0"}, {"is.config", "true"}};
  if (t.local) vars.emplace_back("islocal", "true");
  // Credentials that cannot be used are named, never just missing.
  if (const std::string unusable = cgi_unusable_files_text(config_unusable_credentials()); !unusable.empty())
    vars.emplace_back("unusable", unusable);
  {
    config_lock_guard guard("creds list store");
    guard.lock_read();
    if (!credstore_current()) vars.emplace_back("storeoffline", "true");
    guard.unlock();
  }
  cgi_render_options options;
  options.no_xml = true;
  options.fill_lists = fill_all_credentials;
  const std::string text =
      cgi_render_text_with(session, user, "Credentials List", "creds", "list", vars, "v8_cred.list.main", true,
                           {{".secure", t.secure ? "true" : "false"}}, options);
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

bool creds_edit_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  const creds_transport t = creds_transport_of(request);
  int64_t id = 0;
  std::string orphaned;
  {
    config_lock_guard guard("creds edit");
    guard.lock_write();
    xml_obj* vs = session->tree();
    id = cgi_field_int64("id", query, 0);
    bool changed = false;
    cgi_apply_layout_fields(query, vs, changed);
    xml_obj* copy = nullptr;
    kx6_credential_obj* raw = nullptr;
    const int r = cred_form_init(vs, id, copy, raw, user);
    config_ref record(raw);
    if (r == 0) {
      guard.unlock();
      return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
    }
    if (r == 1) {
      session->end_event();
      cred_form_free_copy(vs);
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "creds", "list");
    }
    changed = merge_form(request, query, body, vs, changed, edit_allow);
    std::string not_stored;
    const int action = cred_form_action(session, query, copy, id, changed, user, &not_stored);
    if (action == 1) {
      cred_form_free_copy(vs);
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "creds", "list");
    }
    if (action == 3) {
      guard.unlock();
      return cgi_redirect_rejected(c, request, keep_alive, not_stored);
    }
    if (action == 4 || action == 5) {
      session->end_event();
      std::string why;
      if (!cred_form_apply(copy, user, id, &why)) {
        guard.unlock();
        return cgi_redirect_rejected(c, request, keep_alive, why);
      }
      const bool written = cred_form_store_copy(vs, copy, record.get(), true, &why);
      if (written) cgi_note_saved(vs);
      guard.unlock();
      if (!written) return cgi_redirect_rejected(c, request, keep_alive, why);
      if (action == 4) return cgi_redirect_action(c, request, keep_alive, "creds", "list");
      return cgi_redirect_action(c, request, keep_alive, "creds", "edit", id_query(id).c_str());
    }
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
    if (changed) return cgi_redirect_action(c, request, keep_alive, "creds", "edit", id_query(id).c_str());
  }
  {
    config_lock_guard guard("creds edit page");
    guard.lock_read();
    config_ref record = cfg_credentials().find(id);
    MemQ q(64);
    if (record && record->write_property(".cred.orphaned", q)) orphaned = q.to_string();
    guard.unlock();
  }
  cgi_page_vars vars = form_vars(t);
  if (!orphaned.empty()) vars.emplace_back("isorphaned", orphaned);
  return cgi_render_page(c, keep_alive, session, user, "Edit Credential", "creds", "edit", vars, "v8_cred.edit", true,
                         {{".secure", t.secure ? "true" : "false"}});
}

bool creds_add_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user) {
  const creds_transport t = creds_transport_of(request);
  int64_t id = 0;
  {
    config_lock_guard guard("creds add");
    guard.lock_write();
    xml_obj* vs = session->tree();
    id = cgi_field_int64("id", query, 0);
    bool changed = false;
    cgi_apply_layout_fields(query, vs, changed);
    xml_obj* copy = nullptr;
    if (cred_form_begin_new(id, session, copy, changed, user) == 1) {
      session->end_event();
      cred_form_free_copy(vs);
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "creds", "list");
    }
    changed = merge_form(request, query, body, vs, changed, add_allow);
    const int action = cred_form_action(session, query, copy, id, changed, user);
    if (action == 1) {
      cred_form_free_copy(vs);
      session->end_event();
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "creds", "list");
    }
    if (action == 4 || action == 5) {
      session->end_event();
      std::string why;
      if (!cred_form_apply(copy, user, id, &why)) {
        guard.unlock();
        return cgi_redirect_rejected(c, request, keep_alive, why);
      }
      config_ref record(config_create_object(KX6_CREDENTIAL_TYPEID, id));
      if (!record) {
        cred_form_free_copy(vs);
        guard.unlock();
        return rejected(c, request, keep_alive);
      }
      const bool written = cred_form_store_copy(vs, copy, record.get(), false, &why);
      if (written) {
        cfg_credentials().insert(record.get());
        cgi_note_saved(vs);
      }
      guard.unlock();
      if (!written) return cgi_redirect_rejected(c, request, keep_alive, why);
      if (action == 4) return cgi_redirect_action(c, request, keep_alive, "creds", "list");
      return cgi_redirect_action(c, request, keep_alive, "creds", "edit", id_query(id).c_str());
    }
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
    if (changed) return cgi_redirect_action(c, request, keep_alive, "creds", "add", id_query(id).c_str());
  }
  return cgi_render_page(c, keep_alive, session, user, "Add Credential", "creds", "add", form_vars(t), "v8_cred.edit",
                         true, {{".secure", t.secure ? "true" : "false"}});
}

bool creds_del_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                    kx6_viewstate_obj* session, kx6_user_obj*) {
  {
    config_lock_guard guard("creds del");
    guard.lock_write();
    std::vector<int64_t> ids;
    for (const auto& [raw, value] : query) {
      const char* name = raw.c_str();
      while (*name == '/' || *name == '\\') ++name;
      int64_t id = 0;
      if (::strcasecmp(name, "id") == 0 && config_read_id_digits(value.c_str(), id)) ids.push_back(id);
    }
    // The secrets go first: a database file that keeps them would bring them back at the next
    // start, so then nothing is deleted and the page says why.
    std::vector<uint64_t> entries(ids.begin(), ids.end());
    unsigned removed = 0;
    std::string why;
    if (!credentials_db_remove(entries, removed, why)) {
      guard.unlock();
      return cgi_redirect_rejected(c, request, keep_alive,
                                   "The credentials database file could not be written (" + why +
                                       "), so no credential was deleted");
    }
    std::string kept;
    for (int64_t id : ids) {
      // A cached logon must not outlive its credential.
      impersonation_cache_forget(static_cast<uint64_t>(id));
      config_ref record = cfg_credentials().find(id);
      if (!record) continue;
      // A record file that stays brings the credential back at the next start: it stays listed.
      if (!config_delete_object_file(KX6_CREDENTIAL_TYPEID, id)) {
        const uint32_t err = platform::last_error();
        if (err != platform::ERROR_FILE_NOT_FOUND && err != platform::ERROR_PATH_NOT_FOUND) {
          const std::string why = cgi_last_error_reason();
          const std::string name = xml_get_text(record->tree(), "nv/ui/name", "");
          service_logger()->error("the credential {} was not deleted: its file {} could not be removed - {}", id,
                                  config_record_path(KX6_CREDENTIAL_TYPEID, id), why);
          kept += (kept.empty() ? "" : " ") + creds_not_deleted(name, why);
          continue;
        }
      }
      cfg_credentials().remove(id);
    }
    if (!kept.empty() && session) xml_set_value_at_path(session->tree(), "pending/notsaved", kept.c_str());
    guard.unlock();
  }
  return cgi_redirect_action(c, request, keep_alive, "creds", "list");
}
