/*
 * Turns a location template and a credential id into one backup archive. backup_run prepares the
 * folder, lets backup_credential_reason decide whether the credentials database can go in, then
 * collects the well-known records and writes the archive in one write-lock section. A refused
 * credential only keeps that database out and logs a warning; the rest of the backup still runs.
 */
#include "service/config_backup_task.h"

#include "base/file_obj.h"
#include "base/impersonation.h"
#include "config/config_backup.h"
#include "config/config_lock.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "service/background_task_log.h"
#include "service/file_template.h"

namespace T = config_typeid;

namespace {

constexpr uint64_t permission_encrypt = 0x80;

// The eleven well-known records by their live ids: other files of their types are stale.
std::vector<config_backup_singleton> system_records() {
  std::vector<config_backup_singleton> out;
  auto add = [&](int64_t id, uint32_t type) {
    // An id of 0 is left out, so the list can hold fewer than eleven records.
    if (id) out.push_back({id, type});
  };
  add(cfg_root_group_id().load(), T::root_group);
  for (uint32_t type : {T::server_settings, T::log_settings, T::content_generator, T::update_settings,
                        T::network_list})
    if (config_ref r = cfg_singleton_get(type)) add(r->id(), type);
  add(cfg_root_report_id().load(), T::todisk_report);
  for (uint32_t type : {T::whiteboard, T::network_scan, T::internal_maint, T::quirks})
    if (config_ref r = cfg_singleton_get(type)) add(r->id(), type);
  return out;
}

}  // namespace

std::string backup_credential_reason(uint64_t credential_id, cred_access& access) {
  if (credential_id == 0) return "no credential specified";
  switch (access.open(credential_id, credstore_current())) {
    case 0:
      // The permission is tested as a bit: allowed kinds 0x81 pass, while 0x01 is refused before
      // the password slot is looked at.
      if (!(access.allowed_kinds() & permission_encrypt)) return "credential not authorized to encrypt";
      if (!access.slot(1)) return "credential missing a password";
      access.set_read_kind(permission_encrypt);
      return {};
    case 3: case 4: case 5: case 9: return "orphaned credential";
    case 7: return "credential missing a password";
    case 10: case 11: return "offline credentials database";
    default: return "internal error";
  }
}

bool backup_run(const char* location, uint64_t credential_id) {
  // Only a null location returns false. Failures further down are logged and still return true, so
  // the result does not tell whether a backup was written.
  if (!location) return false;
  const std::string path = normalize_task_path(expand_file_template(location));
  if (!make_dirs_for_file(path)) {
    background_task_log(background_task_failed, "backup", {{"msg", "cannot create file path"}, {"path", path.c_str()}});
    return true;
  }
  // Has to outlive the write below, which gets a pointer to it when the reason is empty.
  cred_access access;
  const std::string reason = backup_credential_reason(credential_id, access);
  if (!reason.empty()) {
    background_task_log(background_task_warning, "backup",
                        {{"msg", "credentials database not archived"}, {"reason", reason.c_str()}});
  }
  config_lock_guard guard("backup");
  const bool locked = guard.lock_write();
  // Collected after lock_write, so that the ids and the files archived belong to one state of the
  // configuration.
  const std::vector<config_backup_singleton> records = system_records();
  bool complete = false;
  const bool saved = config_backup_write_file(path, reason.empty() ? &access : nullptr, records.data(),
                                              uint32_t(records.size()), &complete);
  if (locked) guard.unlock();
  if (!saved) {
    background_task_log(background_task_failed, "backup",
                        {{"msg", "backup file could not be saved"}, {"reason", "see runtime.log for details"}});
  } else if (!complete) {
    background_task_log(background_task_warning, "backup",
                        {{"msg", "not all files were backed up"}, {"reason", "see runtime.log for details"}});
  }
  return true;
}
