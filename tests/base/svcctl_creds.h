// Stored credentials for the logins of svcctl_peer.h: a credential store of the test's own with
// k_root_cred (root and its password), k_wrong_cred (root with a wrong password) and k_plain_cred
// (the plain account), all of the Windows-logon kind, owned by a resolver that entitles every
// credential. install() makes it the current store; the destructor puts the one before back.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "harness/svcctl_peer.h"

namespace kx_test {

class svcctl_creds {
 public:
  static constexpr int64_t k_root_cred = 8101, k_wrong_cred = 8102, k_plain_cred = 8103;

  void install() {
    cred_access_set_owner_resolver(resolve_owner);
    auto store = std::make_unique<credstore>();
    add(*store, k_root_cred, "root", svcctl_peer::k_root_password);
    add(*store, k_wrong_cred, "root", "not-the-password");
    add(*store, k_plain_cred, svcctl_peer::k_user, svcctl_peer::k_user_password);
    previous_ = credstore_set_current(std::move(store));
    installed_ = true;
  }

  ~svcctl_creds() {
    if (!installed_) return;
    for (int64_t id : {k_root_cred, k_wrong_cred, k_plain_cred}) impersonation_cache_forget(uint64_t(id));
    credstore_set_current(std::move(previous_));
    cred_access_set_owner_resolver(nullptr);
  }

 private:
  static constexpr uint64_t k_owner_key = 0x5C7C71;
  static constexpr uint64_t k_logon_kind = 4;

  static int resolve_owner(uint64_t, uint64_t* key) {
    *key = k_owner_key;
    return 0;
  }

  static void add(credstore& store, int64_t id, const char* user, const char* password) {
    credstore_entry* e = nullptr;
    if (credstore_add(&store, &e, uint64_t(id), 77, k_logon_kind) != 0) return;
    credstore_set_secret(e, 0, user, uint32_t(std::strlen(user)), k_owner_key, nullptr);
    credstore_set_secret(e, 1, password, uint32_t(std::strlen(password)), k_owner_key, nullptr);
  }

  std::unique_ptr<credstore> previous_;
  bool installed_ = false;
};

}  // namespace kx_test
