// Whether this process runs outside any user's login session, as a system service does (its audit
// session id unset), where a login would have set one through PAM's login modules: the counterpart
// of a Windows token without a logon-SID group. False also when the id cannot be read.
#pragma once

namespace platform {

bool process_lacks_login_session();

}  // namespace platform
