/*
 * Loads an SNMPv3 credential in two stages and puts it into a request. The settings are copied as
 * text from the record's tree under the configuration lock, which is released before the secrets
 * are read. The credential's members are set only after every check and read has succeeded, so a
 * failed load leaves them unchanged.
 */
#include "config/snmpv3_cred.h"

#include <cstring>
#include <string>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/config_obj.h"

namespace {

// Returns its own copy, so the text stays usable after the lock is released; a failed lookup and a
// null text both give an empty string.
std::string property(config_obj* record, const char* key) {
  sz_ptr out;
  return record->base_get_property(key, out) && out ? std::string(out.get()) : std::string();
}

}  // namespace

bool snmpv3_cred::load(int64_t credential_id) {
  // The record's tree is read under the lock too: a writer may replace it at any time.
  std::string context, auth, auth_key, priv, priv_key;
  {
    config_lock_guard lock("snmpv3_cred::load");
    if (!lock.lock_read()) return false;
    config_ref record = cfg_credentials().find(credential_id);
    if (record) {
      context = property(record.get(), "nv/snmpv3cred/context");
      auth = property(record.get(), "nv/snmpv3cred/auth/method");
      auth_key = property(record.get(), "nv/snmpv3cred/auth/passaskey");
      priv = property(record.get(), "nv/snmpv3cred/priv/method");
      priv_key = property(record.get(), "nv/snmpv3cred/priv/passaskey");
    }
    // Taken before the reset, which would make every record look missing. The reference is dropped
    // while the lock is still held.
    bool found = record != nullptr;
    record.reset();
    lock.unlock();
    if (!found) return false;
  }
  cred_access access;
  if (access.open(uint64_t(credential_id), credstore_current()) != 0) return false;
  if (!(access.allowed_kinds() & snmpv3_cred_kind)) return false;
  for (int slot = 3; slot <= 5; ++slot)
    if (!access.slot(slot)) return false;

  // secret_text wipes with 0xFF bytes whenever it lets a text go, read or failed.
  secret_text user, auth_secret, priv_secret;
  if (credstore_read_secret(access.slot(3), user, snmpv3_cred_kind) != 0 ||
      credstore_read_secret(access.slot(4), auth_secret, snmpv3_cred_kind) != 0 ||
      credstore_read_secret(access.slot(5), priv_secret, snmpv3_cred_kind) != 0)
    return false;

  set_user(user.c_str());
  set_context(context.c_str());
  set_auth_key(auth_secret.c_str());
  set_priv_key(priv_secret.c_str());
  // Matching is exact, and whatever is not listed, an empty text included, becomes 2: "sha1" gives
  // 1, "SHA1" gives 2.
  auth_method = auth == "md5" ? 0 : auth == "sha1" ? 1 : 2;
  priv_method = priv == "des56" ? 0 : priv == "aes128" ? 1 : 2;
  auth_pass_is_key = auth_key == "true" ? 1 : 0;
  priv_pass_is_key = priv_key == "true" ? 1 : 0;
  return true;
}

int snmp_request_apply_version(snmp_request* request, const char* version, int64_t credential_id) {
  if (!request || !version) return 0;
  if (std::strcmp(version, "1") == 0 || std::strcmp(version, "2") == 0) return 1;
  if (std::strcmp(version, "3") != 0) return 0;
  if (credential_id == 0) return 341;
  // Loading into a local keeps a failure from leaving the request half changed.
  snmpv3_cred loaded;
  if (!loaded.load(credential_id)) return 106;
  request->v3.copy_from(loaded);
  return 1;
}
