// An external process monitor runs a program on the server whenever it is tested, so only an
// account with the add right on "users" (an administrator) adds, changes, copies or tests one
// (kx6_user_obj::may_set_up_monitor asks); a page that refuses it says so in these words.
#pragma once

#include "web/server/access_refusal.h"

class kx6_user_obj;

// The refusal for `action` (the route's verb), what was asked as `verb` ("add", "change", "copy",
// "test"): "The account Pat may not add an external process monitor: it runs a program on the
// server, which only administrators may set up." Under the lock of the check.
access_refusal monitor_program_refusal(const kx6_user_obj* user, const char* action, const char* verb);
