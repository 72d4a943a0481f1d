// Adds a sink to the service logger: collects what it writes while the object lives, optionally at another level
// (set back when it goes).
#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/logger.h"

namespace kx_test {

struct log_tap {
  std::ostringstream text;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
  spdlog::level::level_enum old = service_logger()->level();

  explicit log_tap(spdlog::level::level_enum at = service_logger()->level()) {
    service_logger()->sinks().push_back(sink);
    service_logger()->set_level(at);
  }
  ~log_tap() {
    auto& sinks = service_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    service_logger()->set_level(old);
  }
  log_tap(const log_tap&) = delete;
  log_tap& operator=(const log_tap&) = delete;

  bool has(const std::string& t) {
    service_logger()->flush();
    return text.str().find(t) != std::string::npos;
  }
  size_t count(const std::string& what) {
    service_logger()->flush();
    const std::string all = text.str();
    size_t n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
    return n;
  }
  // The lines written since the last call, without their time stamps.
  std::vector<std::string> take() {
    service_logger()->flush();
    std::vector<std::string> out;
    std::istringstream in(text.str());
    for (std::string l; std::getline(in, l);) {
      const size_t at = l.find("] ", l.find("] ") + 2);
      out.push_back(at == std::string::npos ? l : l.substr(at + 2));
    }
    text.str("");
    return out;
  }
};

}  // namespace kx_test
