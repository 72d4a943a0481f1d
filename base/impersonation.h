// Access to stored credentials and the "impersonation" of their accounts.
//
// cred_access is the unlocked view of one stored credential: opened from the credential secret store
// (base/cred_store.h) for a credential whose owner is entitled to it, it reads the user name, domain
// and password. It lives on the caller's stack and wipes every secret it holds when it goes.
//
// Windows logons and thread impersonation do not exist here. impersonation_begin makes a "new
// credentials" logon: the credential is kept in a process-wide cache of logon tokens and becomes the
// calling thread's current credential (impersonation_current) for the outgoing connections that
// use it; the process identity never changes. One credential is logged on once at a time: a second
// thread that wants it waits for the first one's result. Failed logons are cached at most 60 s, and
// a credential's cached logon is dropped when the credential changes (impersonation_cache_forget).
// Running a child program as another account is base/child_process.h's (checked through PAM).
//
// Window-station and desktop rights, SIDs and ACLs have no meaning here and are left out.
// Thread-safe: the cache has its own lock; a cred_access or a guard belongs to one thread.
#pragma once

#include "base/cred_store.h"
#include "base/secret.h"

#include <array>
#include <cstdint>
#include <memory>

// Finds a credential's owner for cred_access::open, under the configuration read lock: answers 0
// with the owner's credential key (kx6_user_obj::credential_key); 9 when the credential record is
// not registered or has owner 0; 4 when the owner is not a registered user entitled to the "users"
// area with rights mask 127. Installed by the record layer; without one every open answers 9.
using cred_owner_resolver = int (*)(uint64_t credential_id, uint64_t* credential_key);
void cred_access_set_owner_resolver(cred_owner_resolver resolver);

class cred_access {
 public:
  cred_access() = default;
  ~cred_access();
  cred_access(const cred_access&) = delete;
  cred_access& operator=(const cred_access&) = delete;

  // 2 already open; 10 no store; 5 no entry for the id; 9 not an entry, or no credential record
  // or owner; 4 owner missing or not entitled; 0 done. On a domain controller (dc_restricted) the
  // kinds 4 and 8 are removed from the allowed kinds.
  int open(uint64_t credential_id, const credstore* store);

  // 1 not open; 6 no user-name slot; 7 no password slot; 11 a read failed (both outs then empty).
  int get_user_password(secret_text& user, secret_text& password);
  // As get_user_password, then the name is split: "user@domain" stays whole with no domain
  // (domain not held); "domain\user" is split at the first backslash; otherwise the domain is ".",
  // which the local flag turns into the computer name.
  int get_domain_user_password(secret_text& domain, secret_text& user, secret_text& password, bool local);
  // "domain\user" (or the user alone when the domain is absent or "."), and the password.
  bool get_user_and_password_text(secret_text& user_text, secret_text& password);

  bool is_open() const { return open_; }
  uint64_t id() const { return id_; }
  uint64_t allowed_kinds() const { return kinds_; }
  // The one kind bit under which reads ask the store.
  uint64_t read_kind() const { return read_kind_; }
  void set_read_kind(uint64_t kind) { read_kind_ = kind; }
  const credstore_secret* slot(int i) const { return i >= 0 && i < 6 ? slots_[i].get() : nullptr; }
  // The code of the last failed read of get_user_and_password_text, or one a user of the secrets
  // keeps here for its caller (12: a user name or password the use needs is empty); 0 when none.
  int error() const { return error_; }
  void set_error(int code) { error_ = code; }

 private:
  bool open_ = false;
  uint64_t kinds_ = 0;
  uint64_t read_kind_ = 0;
  uint64_t id_ = 0;
  int error_ = 0;
  std::array<std::unique_ptr<credstore_secret>, 6> slots_;
};

// Reads the password (slot 1): 1 not open; 7 no password slot; 11 the read failed; 0 done.
int cred_secret_read_one(cred_access& access, secret_text& out);

// Overwrites each non-empty text with 0xFF bytes.
void cred_wipe_strings(char* a, char* b = nullptr, char* c = nullptr);

// One cached logon: the credential kept for outgoing connections. Shared by the cache and every
// thread impersonating with it; immutable once ready.
struct logon_token {
  secret_text domain, user, password;
};

struct logon_record;

// Held by an impersonating caller.
class impersonation_guard {
 public:
  impersonation_guard() = default;
  ~impersonation_guard();
  impersonation_guard(const impersonation_guard&) = delete;
  impersonation_guard& operator=(const impersonation_guard&) = delete;
  bool active() const { return record_ != nullptr; }

 private:
  friend bool impersonation_begin(impersonation_guard&, cred_access&, uint32_t&);
  friend void impersonation_end(impersonation_guard&);
  std::shared_ptr<logon_record> record_;
};

// True when the calling thread now acts with the credential. False without an open credential or
// without kind 4 among its allowed kinds (then the read kind is cleared); false with `error` set to
// the read's code when the secrets cannot be read; false with error 0 while a failed logon of the
// credential is cached.
bool impersonation_begin(impersonation_guard& guard, cred_access& access, uint32_t& error);
// Ends the calling thread's impersonation through the guard (also done by the guard's destructor).
void impersonation_end(impersonation_guard& guard);
// The calling thread's current credential, or null when it impersonates none.
const logon_token* impersonation_current();

// Removes cached logons last used more than `idle_seconds` ago or made more than `max_age_seconds`
// ago (and failures older than 60 s); threads still using one keep it until they end.
void impersonation_cache_sweep(uint32_t idle_seconds, uint32_t max_age_seconds);
// Drops the cached logon of a credential (its secrets or owner changed).
void impersonation_cache_forget(uint64_t credential_id);
// Logons made since the process started (diagnostics and tests).
uint64_t impersonation_logons_made();
// The clock of the cache in seconds since 1970; tests inject one. Null restores the real clock.
void impersonation_set_clock(uint32_t (*now)());

inline constexpr uint32_t impersonation_failure_lifetime = 60;
