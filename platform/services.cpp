#include "platform/services.h"

namespace platform {

uint32_t service_manager::change_config(std::string_view name, uint32_t start_type, const std::string& account) {
  service_config cfg;
  if (uint32_t e = query_config(name, cfg)) return e;
  cfg.start_type = start_type;
  cfg.account = account;
  return store_config(cfg);
}

uint32_t service_manager::set_failure_actions(std::string_view name, const std::vector<service_failure_action>& actions,
                                              uint32_t reset_seconds) {
  service_config cfg;
  if (uint32_t e = query_config(name, cfg)) return e;
  cfg.failure_actions = actions;
  cfg.failure_reset_seconds = reset_seconds;
  return store_config(cfg);
}

}  // namespace platform
