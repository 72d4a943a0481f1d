// The logon of a stored credential for the calling thread (`credential_logon`).
//
// A "new credentials" logon: the credential becomes the thread's current credential for the outgoing
// connections that use it (base/impersonation.h); the process identity never changes. One object
// belongs to one thread and one block; reset (or the destructor) ends the impersonation and wipes
// what was decrypted.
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
  // Back to the service's own identity; the decrypted fields are wiped.
  void reset();

 private:
  uint64_t id_;
  std::optional<cred_access> access_;  // open while impersonating
  impersonation_guard guard_;
};
