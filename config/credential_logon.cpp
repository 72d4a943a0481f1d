#include "config/credential_logon.h"

bool credential_logon::impersonate(int32_t& result, uint32_t& win_error, bool& is_win_error) {
  result = 0;
  win_error = 0;
  is_win_error = false;
  if (id_ == 0) return true;
  reset();
  access_.emplace();
  if (access_->open(id_, credstore_current()) != 0) {
    reset();
    result = 147;
    return false;
  }
  uint32_t error = 0;
  if (impersonation_begin(guard_, *access_, error)) return true;
  if (access_->read_kind() == 0) result = 154;  // kind 4 (Windows account) not allowed
  else if (error == 6) result = 148;
  else if (error == 7) result = 149;
  else if (error == 0) result = 219;
  else result = 151;
  reset();
  return false;
}

bool credential_logon::load(int32_t& code) {
  code = 0;
  if (id_ == 0) return true;
  if (access_) return false;  // loaded already: reset first
  access_.emplace();
  switch (access_->open(id_, credstore_current())) {
    case 0: return true;
    case 5: return true;  // a record without secrets: nothing opened
    case 10: code = 144; break;
    case 4: code = 145; break;
    default: code = 147; break;
  }
  access_.reset();
  return false;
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

void credential_logon::reset() {
  impersonation_end(guard_);
  access_.reset();  // the view wipes its secrets as it goes
}
