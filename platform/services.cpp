#include "platform/services.h"

#include "platform/ascii.h"
#include "platform/errors.h"

namespace platform {

std::string service_account_user(std::string account) {
  if (account.empty() || ascii_iequals(account, "LocalSystem")) return {};
  if (const size_t slash = account.rfind('\\'); slash != std::string::npos) account.erase(0, slash + 1);
  if (const size_t at = account.find('@'); at != std::string::npos) account.resize(at);
  return account;
}

uint32_t service_manager::change_config(std::string_view name, uint32_t start_type, const std::string& account,
                                        std::string_view display_name) {
  service_config cfg;
  if (uint32_t e = query_config(name, cfg)) return e;
  cfg.start_type = start_type;
  cfg.account = account;
  if (!display_name.empty()) cfg.display_name = display_name;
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

uint32_t service_manager::enumerate(std::vector<service_entry>& out) {
  out.clear();
  return ERROR_NOT_SUPPORTED;
}

uint32_t service_manager::dependencies(std::vector<service_dependency>& out) {
  out.clear();
  std::vector<service_entry> all;
  if (uint32_t e = enumerate(all)) return e;
  for (const service_entry& s : all) {
    service_config cfg;
    if (query_config(s.name, cfg) != ERROR_SUCCESS) continue;
    for (const std::string& d : cfg.dependencies) out.push_back({s.name, d});
  }
  return ERROR_SUCCESS;
}

uint32_t service_manager::key_name(std::string_view display_name, std::string& out) {
  out.clear();
  if (display_name.empty()) return ERROR_SERVICE_DOES_NOT_EXIST;
  std::vector<service_entry> all;
  if (uint32_t e = enumerate(all)) return e;
  const std::string wanted = ascii_lower(display_name);
  for (const service_entry& s : all)
    if (ascii_lower(s.display_name) == wanted) {
      out = s.name;
      return ERROR_SUCCESS;
    }
  return ERROR_SERVICE_DOES_NOT_EXIST;
}

}  // namespace platform
