#include "config/device_obj.h"

#include <strings.h>

#include "config/type_ids.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool config_ipv4_host_order(const char* text, uint32_t& out) {
  if (!text) return false;
  const char* p = text;
  while (blank(*p)) ++p;
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part != 0 && *p++ != '.') return false;
    uint32_t value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
      if (++digits > 3) return false;
      else value = value * 10 + static_cast<uint32_t>(*p - '0');
    if (digits == 0 || value > 255) return false;
    address = address << 8 | value;
  }
  while (blank(*p)) ++p;
  if (*p != '\0') return false;
  out = address;
  return true;
}

kx8_device_obj::kx8_device_obj(int64_t id) : kx6_group_obj(id, config_typeid::device) {}

kx8_device_obj::~kx8_device_obj() = default;

kx8_device_obj* config_as_device(config_obj* record) { return dynamic_cast<kx8_device_obj*>(record); }

bool kx8_device_obj::address_in_range(uint32_t low, uint32_t high) const {
  sz_ptr ip;
  if (!base_get_property("props/ip", ip)) return false;
  uint32_t address = 0;
  if (config_ipv4_host_order(ip.get(), address) && address >= low && address <= high) return true;
  const xml_obj* addresses = tree() ? xml_find_child(tree(), "addresses") : nullptr;
  for (const xml_item* it = addresses ? addresses->first : nullptr; it; it = it->next) {
    if (it->is_element() || strcasecmp(it->name, "ipv4") != 0) continue;
    if (config_ipv4_host_order(it->text, address) && address >= low && address <= high) return true;
  }
  return false;
}

const char* kx8_device_obj::class_property(const char* key, bool for_write, std::string& scratch,
                                           bool& handled) const {
  handled = true;
  if (!key) return nullptr;
  // The name keys ("devicename", ".mon.parent.name" ...) are the group's: ".mon.parent.name" is the
  // device's name, not a rewritten container key.
  if (strip_prefix(key, ".mon.parent.name")) return kx6_group_obj::class_property(key, for_write, scratch, handled);
  if (const char* path = strip_prefix(key, ".device.")) {
    handled = false;
    return path;
  }
  if (const char* path = strip_prefix(key, "device.")) {
    handled = false;
    return path;
  }
  if (strip_prefix(key, ".grp.name")) {
    handled = false;
    return key + 5;  // ".grp.name" reads "name"
  }
  if (const char* rest = strip_prefix(key, ".mon.parent")) {
    // A monitor's key for its container, asked of the device itself. The group's answer may point
    // into the rewritten key or its own scratch; both go when this returns, so it is copied.
    const std::string rewritten = std::string(".grp") + rest;
    std::string inner;
    const char* answer = kx6_group_obj::class_property(rewritten.c_str(), for_write, inner, handled);
    if (!answer) return nullptr;
    scratch = answer;
    return scratch.c_str();
  }
  return kx6_group_obj::class_property(key, for_write, scratch, handled);
}
