#include "hostagent/agent_settings.h"

#include <unistd.h>

#include <climits>
#include <mutex>

#include "platform/ini.h"

std::string module_directory() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string service_configuration::get_config_file(const std::string& def) const {
  return platform::ini_read_string(path_, "AGENT", "ConfigFile", def);
}

std::string service_configuration::get_log_file(const std::string& def) const {
  return platform::ini_read_string(path_, "SERVICE", "LogFile", def);
}

int service_configuration::get_log_level() {
  // Read once, before a second thread exists (the first log line is written by the entry point).
  if (level_ < 0) level_ = std::max(0, platform::ini_read_int(path_, "SERVICE", "LogLevel", 3));
  return level_;
}

std::shared_ptr<service_configuration> service_settings() {
  static std::once_flag once;
  static std::shared_ptr<service_configuration> settings;
  std::call_once(once, [] {
    settings = std::make_shared<service_configuration>(module_directory() + "/varnholt_vozi_agent.ini");
  });
  return settings;
}
