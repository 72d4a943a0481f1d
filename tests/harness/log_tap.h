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
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
  std::shared_ptr<spdlog::logger> logger;
  spdlog::level::level_enum old;

  explicit log_tap(std::shared_ptr<spdlog::logger> l) : log_tap(l, l->level()) {}
  log_tap(std::shared_ptr<spdlog::logger> l, spdlog::level::level_enum at) : logger(std::move(l)), old(logger->level()) {
    logger->sinks().push_back(sink);
    logger->set_level(at);
  }
  ~log_tap() {
    auto& sinks = logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    logger->set_level(old);
  }
  log_tap(const log_tap&) = delete;
  log_tap& operator=(const log_tap&) = delete;

  bool has(const std::string& t) {
    logger->flush();
    return text.str().find(t) != std::string::npos;
  }
  size_t count(const std::string& what) {
    logger->flush();
    const std::string all = text.str();
    size_t n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
    return n;
  }
  // The lines written since the last call, without their time stamps.
  std::vector<std::string> take() {
    logger->flush();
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
