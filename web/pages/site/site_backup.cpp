#include "web/pages/site/site_backup.h"

#include <string>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/access_refusal.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

namespace {
constexpr const char* site_backup_templates_names[] = {"v8_site.manualbackup"};
}  // namespace
const tpl_name_table site_backup_templates{site_backup_templates_names};

namespace {

namespace T = config_typeid;

constexpr uint64_t permission_encrypt = 0x80;

// A decimal id of at most 19 digits; 0 for anything else.
int64_t decimal_id(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoll(text);
}

bool usable_by(int64_t credential_id, const kx6_user_obj* user) {
  const config_ref record = cfg_credentials().find(credential_id);
  const auto* credential = dynamic_cast<const kx6_credential_obj*>(record.get());
  return credential && user && credential->usable_by(user->id());
}

// Opens the credential; true when it opened and may encrypt a backup (its read kind then set).
bool open_encrypting(cred_access& access, int64_t id, bool& opened) {
  opened = access.open(static_cast<uint64_t>(id), credstore_current()) == 0;
  if (!opened || !(access.allowed_kinds() & permission_encrypt) || !access.slot(1)) return false;
  access.set_read_kind(permission_encrypt);
  return true;
}

access_refusal download_refusal(const kx6_user_obj* user) {
  return access_refusal_admin_only(user, "users", "backup", "download a backup of the configuration");
}

bool download(wsTcp& c, const xml_obj* request, bool keep_alive, config_lock_guard& guard, const kx6_user_obj* user,
              int64_t credential_id) {
  if (!user || !user->has_access("users", 1)) {
    const access_refusal refusal = download_refusal(user);
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal);
  }
  cred_access access;
  bool opened = false;
  const bool encrypt = credential_id != 0 && open_encrypting(access, credential_id, opened);
  const std::vector<config_backup_singleton> records = site_backup_system_records();
  MemQ archive(65536);
  config_backup_write(archive, encrypt ? &access : nullptr, records.data(), static_cast<uint32_t>(records.size()));
  guard.unlock();
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Content-Type", "application/octet-stream");
  http_add_field(fields.get(), "Content-Disposition", "attachment; filename=kx_ManualBackup.kxbackup");
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  // The cred_access wipes its secrets when it goes, before the archive is on its way.
  return http_send_memq(c, 200, "ok", keep_alive, fields.get(), &archive, false);
}

}  // namespace

std::vector<config_backup_singleton> site_backup_system_records() {
  std::vector<config_backup_singleton> out;
  auto add = [&](int64_t id, uint32_t type) {
    if (id) out.push_back({id, type});
  };
  auto singleton = [&](uint32_t type) {
    if (config_ref r = cfg_singleton_get(type)) add(r->id(), type);
  };
  add(cfg_root_group_id().load(), T::root_group);
  for (uint32_t type : {T::server_settings, T::log_settings, T::content_generator, T::update_settings,
                        T::network_list})
    singleton(type);
  add(cfg_root_report_id().load(), T::todisk_report);
  for (uint32_t type : {T::whiteboard, T::network_scan, T::internal_maint, T::quirks, T::discovery_recs,
                        T::default_home_dashboard, T::default_group_dashboard, T::default_device_dashboard,
                        T::default_monitor_dashboard, T::managed_devices, T::subnets_group})
    singleton(type);
  return out;
}

bool cgi_site_backup(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool manual = cgi_field_bool("manual", query, false), backup = cgi_field_bool("backup", query, false);
  const bool cancel = cgi_field_bool("cancel", query, false);
  const std::string* cred_field = cgi_field_find_either("cred", query, body);

  config_lock_guard guard("site backup");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  config_ref maint = cfg_singleton_get(T::internal_maint);
  if (!vs || !maint) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  const bool changed = cgi_viewstate_update(request, query, body, vs, true);
  if (cancel) {
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "site", "edit");
  }
  if (!changed) cgi_pending_to_once(vs);

  // The credential a request names counts only when this user may use it.
  int64_t credential_id = 0;
  if (cred_field) {
    credential_id = decimal_id(*cred_field);
    if (credential_id && !usable_by(credential_id, user)) credential_id = 0;
  } else {
    credential_id = xml_get_int64(maint->tree(), "nv/tasks/backup/credid", 0);
  }
  if (!manual) return download(c, request, keep_alive, guard, user, credential_id);

  xml_obj* object = xml_find_child(vs, "object");
  if (!object || xml_get_int64(object, "id", 0) != maint->id()) {
    alert_keep_edit_copy(vs, *maint, maint->id());
    xml_set_value_at_path(vs, "ui2/backup/credid",
                          xml_get_text(xml_find_child(vs, "object"), "nv/tasks/backup/credid", "0"));
  }
  if (changed) {
    guard.unlock();
    const std::string digits = cred_field ? std::to_string(decimal_id(*cred_field)) : "0";
    if (backup)
      return cgi_redirect_action(c, request, keep_alive, "site", "backup", ("manual=true&backup=true&cred=" + digits + "&").c_str());
    return cgi_redirect_action(c, request, keep_alive, "site", "backup", "manual=true&");
  }
  // The page offers the download only to an account that may make it; the others are told why.
  const bool may_download = user && user->has_access("users", 1);
  const int64_t chosen = decimal_id(xml_get_text(vs, "ui2/backup/credid", ""));
  if (may_download && chosen && usable_by(chosen, user)) {
    cred_access access;
    bool opened = false;
    const bool encrypt = open_encrypting(access, chosen, opened);
    if (opened) xml_set_value_at_path(vs, "ui2/backup/credencrypt", encrypt ? "true" : "false");
  }
  if (backup) return download(c, request, keep_alive, guard, user, credential_id);
  const std::string refused = may_download ? "" : download_refusal(user).sentence;
  guard.unlock();
  return cgi_render_page(c, keep_alive, session, user, "Configuration Backup", "site", "backup",
                         {{"hhint", "site4"}, {"is.config", "true"}, {"refused", refused}}, "v8_site.manualbackup");
}
