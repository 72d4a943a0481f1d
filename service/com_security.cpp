#include "service/com_security.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace {
std::atomic<int32_t>& com_security_count() {
  static std::atomic<int32_t> c{0};
  return c;
}
}  // namespace

bool com_init_secure(bool& initialised) {
  initialised = true;
  // Process security would be set by the first caller only; there is none to set here.
  com_security_count().fetch_add(1);
  return true;
}

void com_uninit(bool) {}

uint32_t registry_read_int(const platform::reg_key& key, std::string_view name, uint32_t def) {
  platform::reg_value v;
  if (key.query(name, v) != 0) return def;
  uint32_t dw;
  if (v.as_dword(dw)) return dw;
  if (v.type != platform::REG_SZ && v.type != platform::REG_EXPAND_SZ) return def;
  if (v.data.size() > 127) return def;
  const std::string text(v.data.c_str());  // up to a stored terminator, if any
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return static_cast<uint32_t>(std::strtoul(text.c_str() + 2, nullptr, 16));
  return static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10));
}
