#include "base/seconds_setting.h"

#include <cstdlib>

#include "base/logger.h"

uint32_t seconds_from_text(const char* text, uint32_t most) {
  if (!text || *text < '1' || *text > '9') return 0;  // nothing, a sign, a space or a leading zero
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > most) return 0;
  }
  return static_cast<uint32_t>(v);
}

uint32_t seconds_setting(const char* name, uint32_t most, const char* what) {
  const char* text = std::getenv(name);
  if (!text) return most;
  if (const uint32_t v = seconds_from_text(text, most)) {
    service_logger()->warn("{} {} s ({})", what, v, name);
    return v;
  }
  service_logger()->error("{} is not a number of seconds from 1 to {}: {} s are waited", name, most, most);
  return most;
}
