#include "harness/log_tap.h"

namespace kx_test {

log_tap::log_tap(std::shared_ptr<spdlog::logger> l, spdlog::level::level_enum at)
    : sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(text)), logger(std::move(l)), old(logger->level()) {
  logger->sinks().push_back(sink);
  logger->set_level(at);
}

log_tap::~log_tap() {
  auto& sinks = logger->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  logger->set_level(old);
}

bool log_tap::has(const std::string& t) {
  logger->flush();
  return text.str().find(t) != std::string::npos;
}

size_t log_tap::count(const std::string& what) {
  logger->flush();
  const std::string all = text.str();
  size_t n = 0;
  for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> log_tap::take() {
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

}  // namespace kx_test
