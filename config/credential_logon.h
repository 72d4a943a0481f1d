// The logon of a stored credential for the calling thread (`credential_logon`).
//
// A "new credentials" logon: the credential becomes the thread's current credential for the outgoing
// connections that use it (base/impersonation.h); the process identity never changes. One object
// belongs to one thread and one block; reset (or the destructor) ends the impersonation and wipes
// what was decrypted.
// Part of the service core; kept here because the records, the probes and the actions all use it.
#pragma once

#include <cstdint>
#include <optional>

#include "base/impersonation.h"

class credential_logon {
 public:
  explicit credential_logon(uint64_t credential_id) : id_(credential_id) {}
  ~credential_logon() { reset(); }
  credential_logon(const credential_logon&) = delete;
  credential_logon& operator=(const credential_logon&) = delete;

  // True for credential id 0 (nothing to do) or when the thread now acts with the credential.
  // Otherwise false with a result code: 147 no credential, 148 no user, 149 no password, 151 the
  // impersonation failed, 154 not a Windows credential, 219 a logon failure (a failed logon of the
  // credential is still cached). No system call can fail here, so `is_win_error` stays false.
  bool impersonate(int32_t& result, uint32_t& win_error, bool& is_win_error);

  // Opens the credential's secrets without acting with them (an object loads once until reset).
  // True with nothing opened for id 0, or when the store has no entry for the record (loaded()
  // stays false). Otherwise false with a code: 144 no credential database, 145 the owner is missing
  // or not entitled, 147 no credential record; 0 when already loaded.
  bool load(int32_t& code);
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
  // Back to the service's own identity; the decrypted fields are wiped.
  void reset();

 private:
  uint64_t id_;
  std::optional<cred_access> access_;  // open while impersonating
  impersonation_guard guard_;
};
