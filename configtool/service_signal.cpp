#include "configtool/service_signal.h"

#include "base/logger.h"
#include "configtool/config_app.h"
#include "configtool/service_owner.h"
#include "platform/event.h"
#include "platform/logon.h"
#include "platform/process.h"

#include <unistd.h>

extern char** environ;

namespace kxconfig {

bool set_named_event(const char* name) {
  const auto e = platform::event::open_named(name);
  return e && e->set();
}

void signal_service_event(config_app& app, const char* name) {
  const auto manager = app.open_manager ? app.open_manager() : nullptr;
  const std::string account = monitoring_service_account(manager.get());
  uid_t uid = 0;
  gid_t gid = 0;
  if (!service_account_ids(account, uid, gid)) return;
  if (uid == ::geteuid()) {
    set_named_event(name);
    return;
  }
  platform::account_identity identity;
  if (app.self_program.empty() || ::geteuid() != 0 ||
      platform::lookup_local_account(service_account_local_name(account), identity) != 0)
    return;
  platform::spawn_request req;
  req.program = app.self_program;
  req.command_line = platform::quote_command_argument(app.self_program);
  req.inherit_environment = false;
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with(std::string(kEventSetterVariable) + "=")) req.environment.emplace_back(*e);
  req.environment.push_back(std::string(kEventSetterVariable) + "=" + name);
  req.identity = &identity;
  platform::child_process child;
  if (const uint32_t rc = platform::spawn_process(req, child); rc != 0) {
    service_logger()->debug("the event {} could not be set as {} (error {})", name, identity.name, rc);
    return;
  }
  child.wait();
}

}  // namespace kxconfig
