/*
 * Opens the stored credential, then starts the impersonation with it; a failure at either step
 * passes through reset, so a failed call leaves nothing open.
 */
#include "service/credential_logon.h"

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

void credential_logon::reset() {
  // Ended first, because the impersonation was begun with the access that the next line destroys.
  impersonation_end(guard_);
  access_.reset();  // the view wipes its secrets as it goes
}
