// The host agent's settings file "varnholt_vozi_agent.ini" beside the program:
//   [AGENT]   ConfigFile  the telemetry agent's configuration file (empty: the agent is not started)
//   [SERVICE] LogFile     the log file, relative to the current folder (default "varnholt_vozi_agent.log")
//   [SERVICE] LogLevel    lowest severity written: 0 debug, 1 info, 2-3 errors only, 4+ nothing (default 3)
// Texts are read at each call; the level once per process.
#pragma once

#include <memory>
#include <string>

// The folder of the running program file.
std::string module_directory();

class service_configuration {
 public:
  explicit service_configuration(std::string path) : path_(std::move(path)) {}
  std::string get_config_file(const std::string& def) const;
  std::string get_log_file(const std::string& def) const;
  int get_log_level();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int level_ = -1;
};

// The process-wide settings, made on the first call.
std::shared_ptr<service_configuration> service_settings();
