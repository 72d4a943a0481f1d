// The logon of a stored credential for the calling thread (`credential_logon`).
//
// A "new credentials" logon: the credential becomes the thread's current credential for the outgoing
// connections that use it (base/impersonation.h); the process identity never changes. One object
// belongs to one thread and one block (a probe run or an alert action); reset (or the destructor)
// ends the impersonation and wipes what was decrypted. Chosen (constructor or select) -> loaded
// (load, check_secrets, impersonate) -> impersonating -> reset.
//
// The store is read under the configuration read lock, taken here (it may be held already); secrets
// are read and the logon made without it. A named credential that cannot be used fails with its
// code: nothing then runs as the service's account in its place.
// Part of the service core; kept here because the records, the probes and the actions all use it.
#pragma once

#include <cstdint>
#include <optional>

#include "base/child_process.h"
#include "base/impersonation.h"

struct xml_obj;

// Kind-mask bits of a stored credential read here.
inline constexpr uint64_t credential_kind_logon = 4;     // Windows logon and impersonation
inline constexpr uint64_t credential_kind_process = 8;   // starting an external process

class credential_logon {
 public:
  credential_logon() = default;
  explicit credential_logon(uint64_t credential_id) : id_(credential_id) {}
  ~credential_logon() { reset(); }
  credential_logon(const credential_logon&) = delete;
  credential_logon& operator=(const credential_logon&) = delete;

  // Chooses the credential named by the "cred" node's "monitoring" (or "alerting") entry: its decimal
  // value, 0 when absent or not a number (a null node chooses none). False, choosing nothing, when a
  // credential is chosen already.
  bool select(const xml_obj* cred, bool for_monitoring);

  // True for credential id 0 (nothing to do) or when the thread now acts with the credential.
  // Otherwise false with a result code: 144 no credential database, 145 the owner is missing or not
  // entitled, 147 no credential record or store entry, 148 no user, 149 no password, 154 not for
  // Windows logons (also every credential on a domain controller), 159 a secret refused for the use,
  // 219 a logon failure (a failed logon of the credential is still cached). No system call can fail
  // here, so `is_win_error` stays false.
  bool impersonate(int32_t& result, uint32_t& win_error, bool& is_win_error);
  // The network clear-text logon of an already loaded credential: as impersonate, without loading.
  bool impersonate_network(int32_t& result, uint32_t& win_error, bool& is_win_error);

  // Opens the credential's secrets without acting with them (an object loads once until reset).
  // True with nothing opened for id 0, or when the store has no entry for the record (loaded()
  // stays false). Otherwise false with a code: 144 no credential database, 145 the owner is missing
  // or not entitled, 147 no credential record; 0 when already loaded.
  bool load(int32_t& code);

  // Whether the credential may start an external process: true at once without a credential
  // (`tried` false). Otherwise `tried` is set and, after loading: 147 no store entry, 155 not for
  // external processes (also every credential on a domain controller), 148 no user, 149 no password.
  // False without a code when the secrets were opened already.
  bool check_secrets(int32_t& code, bool& tried);

  uint64_t id() const { return id_; }
  // The store had an entry for the credential at the last load.
  bool loaded() const { return access_.has_value() && access_->is_open(); }
  // Permitted uses of the loaded credential (0x02 digest schemes, 0x04 Windows logon, ...).
  uint64_t kinds() const { return loaded() ? access_->allowed_kinds() : 0; }
  // Whether secret slot 0 (user), 1 (password) or 2 (the extra secret, e.g. a RADIUS secret) exists.
  bool has_secret(int slot) const { return loaded() && access_->slot(slot) != nullptr; }
  // The secrets wanted (a null out is not wanted), read for one use kind: false with 148 (no user),
  // 149 (no password), 150 (no extra secret) or 159 (refused for that kind); the outs are then
  // empty. The texts wipe themselves when they go.
  bool get_secrets(int32_t& code, uint64_t kind, secret_text* user, secret_text* password,
                   secret_text* extra);
  // As above, with the domain split off the user name when `domain` is wanted: "user@domain" stays
  // whole with no domain; "domain\user" splits at the first backslash; otherwise no domain.
  bool get_secrets(int32_t& code, uint64_t kind, secret_text* user, secret_text* password,
                   secret_text* domain, secret_text* extra);
  // Back to the service's own identity; the decrypted fields are wiped, the choice forgotten.
  void reset();

 private:
  bool logon_loaded(int32_t& result);

  uint64_t id_ = 0;
  std::optional<cred_access> access_;  // set by a load; open when the store had an entry
  impersonation_guard guard_;
};

// The account of kind 8 for starting a process as that account: user, password and a domain that is
// always present ("user@domain" keeps the domain empty but present, "domain\user" splits, else ".",
// and "." in any case becomes the computer's name). False when get_secrets fails.
bool credential_logon_process_account(credential_logon& logon, secret_text& account, secret_text& password,
                                      secret_text& domain);

// Hands the logon's process account to a child program's runner when it asks
// (credential_logon_process_account).
class credential_logon_source final : public credential_source {
 public:
  explicit credential_logon_source(credential_logon& logon) : logon_(logon) {}
  bool get(secret_text& user, secret_text& domain, secret_text& password) override {
    return credential_logon_process_account(logon_, user, password, domain);
  }

 private:
  credential_logon& logon_;
};

// The result code of a refused logon's Windows error: 220 (1327, 1328), 221 (1329), 222 (1330),
// 223 (1331), else 219.
int32_t credential_logon_failure_code(uint32_t win_error);

// Makes the configuration store the owner lookup of every credential open (cred_access): the
// credential record in cfg_credentials (none: 147) and its owner in cfg_users with the owner's
// credential key (missing, or not entitled to the "users" area: 145). Called at start-up.
void credential_logon_install_owner_resolver();
