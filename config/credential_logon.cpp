#include "config/credential_logon.h"

#include <strings.h>

#include <string>
#include <string_view>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/user_obj.h"
#include "platform/logon.h"

namespace {

// Open codes of cred_access to result codes; 5 (no entry) is a load with nothing opened.
int32_t load_code_of(int open_code) {
  switch (open_code) {
    case 0:
    case 5: return 0;
    case 10: return 144;
    case 4: return 145;
    default: return 147;
  }
}

int owner_of_credential(uint64_t credential_id, uint64_t* key) {
  config_lock_guard guard("credential");
  if (!guard.lock_read()) return 9;
  int rc = 9;
  config_ref cred = cfg_credentials().find(static_cast<int64_t>(credential_id));
  if (auto* c = dynamic_cast<kx6_credential_obj*>(cred.get()); c && c->owner_id() != 0) {
    config_ref owner = cfg_users().find(c->owner_id());
    auto* u = dynamic_cast<kx6_user_obj*>(owner.get());
    if (!u || !u->has_access("users", 127)) {
      rc = 4;
    } else {
      *key = u->credential_key();
      rc = 0;
    }
  }
  guard.unlock();
  return rc;
}

}  // namespace

bool credential_logon::select(const xml_obj* cred, bool for_monitoring) {
  if (id_ != 0) return false;
  if (cred) id_ = static_cast<uint64_t>(xml_get_int64(cred, for_monitoring ? "monitoring" : "alerting", 0));
  return true;
}

bool credential_logon::load(int32_t& code) {
  code = 0;
  if (id_ == 0) return true;
  if (access_) return false;  // loaded already: reset first
  access_.emplace();
  int rc;
  {
    // The store has no lock of its own; the configuration read lock guards it.
    config_lock_guard guard("credential");
    if (!guard.lock_read()) {
      access_.reset();
      code = 144;
      return false;
    }
    rc = access_->open(id_, credstore_current());
    guard.unlock();
  }
  code = load_code_of(rc);
  if (code == 0) return true;
  access_.reset();
  return false;
}

bool credential_logon::check_secrets(int32_t& code, bool& tried) {
  code = 0;
  tried = false;
  if (id_ == 0) return true;
  tried = true;
  if (has_secret(0) || has_secret(1)) return false;
  if (access_ && !loaded()) {
    code = 147;  // loaded before, with no store entry
    return false;
  }
  if (!load(code)) return false;
  if (!loaded()) code = 147;
  else if (!(kinds() & credential_kind_process)) code = 155;
  else if (!has_secret(0)) code = 148;
  else if (!has_secret(1)) code = 149;
  return code == 0;
}

bool credential_logon::logon_loaded(int32_t& result) {
  if (!loaded()) {
    result = 147;
    return false;
  }
  if (!(kinds() & credential_kind_logon)) {
    result = 154;
    return false;
  }
  if (!has_secret(0)) result = 148;
  else if (!has_secret(1)) result = 149;
  if (result != 0) return false;
  uint32_t error = 0;
  if (impersonation_begin(guard_, *access_, error)) return true;
  if (error == 6) result = 148;
  else if (error == 7) result = 149;
  else if (error == 11) result = 159;
  else result = credential_logon_failure_code(error);
  return false;
}

bool credential_logon::impersonate(int32_t& result, uint32_t& win_error, bool& is_win_error) {
  result = 0;
  win_error = 0;
  is_win_error = false;
  if (id_ == 0) return true;
  const uint64_t id = id_;
  reset();
  id_ = id;
  if (!load(result)) return false;
  if (logon_loaded(result)) return true;
  reset();
  id_ = id;
  return false;
}

bool credential_logon::impersonate_network(int32_t& result, uint32_t& win_error, bool& is_win_error) {
  result = 0;
  win_error = 0;
  is_win_error = false;
  if (id_ == 0) return true;
  impersonation_end(guard_);
  return logon_loaded(result);
}

bool credential_logon::get_secrets(int32_t& code, uint64_t kind, secret_text* user, secret_text* password,
                                   secret_text* extra) {
  code = 0;
  secret_text* outs[3] = {user, password, extra};
  static constexpr int32_t missing[3] = {148, 149, 150};
  for (secret_text* o : outs)
    if (o) o->clear();
  for (int i = 0; i < 3 && code == 0; ++i) {
    if (!outs[i]) continue;
    const credstore_secret* s = loaded() ? access_->slot(i) : nullptr;
    if (!s) code = missing[i];
    else if (credstore_read_secret(s, *outs[i], kind) != 0) code = 159;
  }
  if (code == 0) return true;
  for (secret_text* o : outs)
    if (o) o->clear();
  return false;
}

bool credential_logon::get_secrets(int32_t& code, uint64_t kind, secret_text* user, secret_text* password,
                                   secret_text* domain, secret_text* extra) {
  if (domain) domain->clear();
  if (!get_secrets(code, kind, user, password, extra)) return false;
  if (!domain || !user) return true;
  const std::string_view name = user->view();
  if (name.find('@') != std::string_view::npos) return true;
  const size_t bs = name.find('\\');
  if (bs == std::string_view::npos) return true;
  *domain = secret_text(name.substr(0, bs));
  secret_text only(name.substr(bs + 1));
  *user = std::move(only);  // the combined text is wiped as it goes
  return true;
}

void credential_logon::reset() {
  impersonation_end(guard_);
  access_.reset();  // the view wipes its secrets as it goes
  id_ = 0;
}

bool credential_logon_process_account(credential_logon& logon, secret_text& account, secret_text& password,
                                      secret_text& domain) {
  int32_t code = 0;
  if (!logon.get_secrets(code, credential_kind_process, &account, &password, &domain, nullptr)) return false;
  if (!domain.held()) {
    if (account.view().find('@') != std::string_view::npos) domain = secret_text(std::string_view());
    else domain = secret_text(std::string_view("."));
  }
  if (domain.view().size() == 1 && domain.view()[0] == '.') domain = secret_text(platform::computer_name());
  return true;
}

int32_t credential_logon_failure_code(uint32_t win_error) {
  switch (win_error) {
    case 1327:
    case 1328: return 220;
    case 1329: return 221;
    case 1330: return 222;
    case 1331: return 223;
    default: return 219;
  }
}

void credential_logon_install_owner_resolver() { cred_access_set_owner_resolver(owner_of_credential); }
