// An external process monitor runs a program on the server whenever it is tested, so only an
// account with the add right on "users" (an administrator) adds, changes, copies or tests one. Every
// page that makes, changes or runs a monitor asks here, and a refusal says so in these words.
#pragma once

#include <cstdint>

#include "web/server/access_refusal.h"

class kx6_user_obj;

inline constexpr uint32_t external_process_monitor_type = 202;

// Whether `user` may make, change, copy or test a monitor of `type`. Under the configuration lock.
bool monitor_type_allowed(const kx6_user_obj* user, uint32_t type);
// The refusal for `action` (the route's verb), what was asked as `verb` ("add", "change", "copy",
// "test"): "The account Pat may not add an external process monitor: it runs a program on the
// server, which only administrators may set up." Under the lock of the check.
access_refusal monitor_program_refusal(const kx6_user_obj* user, const char* action, const char* verb);
