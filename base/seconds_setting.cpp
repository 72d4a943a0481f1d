#include "base/seconds_setting.h"

#include <cstdlib>

#include "base/logger.h"

uint32_t seconds_setting(const char* name, uint32_t most, const char* what, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  if (const uint32_t v = seconds_from_text(text, most)) {
    service_logger()->warn("{} {} s ({})", what, v, name);
    return v;
  }
  service_logger()->error("{} is not a number of seconds from 1 to {}: {} s are taken", name, most, fallback);
  return fallback;
}
