// Adds a sink to a logger (the service logger, passed in): collects what it writes while the object
// lives, optionally at another level (set back when it goes).
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kx_test {

struct log_tap {
  std::ostringstream text;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;  // writes into text
  std::shared_ptr<spdlog::logger> logger;
  spdlog::level::level_enum old;

  explicit log_tap(std::shared_ptr<spdlog::logger> l) : log_tap(l, l->level()) {}
  log_tap(std::shared_ptr<spdlog::logger> l, spdlog::level::level_enum at);
  ~log_tap();
  log_tap(const log_tap&) = delete;
  log_tap& operator=(const log_tap&) = delete;

  bool has(const std::string& t);
  size_t count(const std::string& what);
  // The lines written since the last call, without their time stamps.
  std::vector<std::string> take();
};

}  // namespace kx_test
