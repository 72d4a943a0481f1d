#include "web/pages/monitors/program_monitors.h"

#include <string>

#include "config/user_obj.h"

bool monitor_type_allowed(const kx6_user_obj* user, uint32_t type) {
  return type != external_process_monitor_type || (user && user->has_access("users", USER_RIGHT_ADD));
}

access_refusal monitor_program_refusal(const kx6_user_obj* user, const char* action, const char* verb) {
  return access_refusal_said(user, "monitors", action,
                             "The account " + access_account_name(user) + " may not " + verb +
                                 " an external process monitor: it runs a program on the server, which only "
                                 "administrators may set up.");
}
