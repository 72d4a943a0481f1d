#include "web/pages/monitors/program_monitors.h"

#include <string>

access_refusal monitor_program_refusal(const kx6_user_obj* user, const char* action, const char* verb) {
  return access_refusal_said(user, "monitors", action,
                             "The account " + access_account_name(user) + " may not " + verb +
                                 " an external process monitor: it runs a program on the server, which only "
                                 "administrators may set up.");
}
