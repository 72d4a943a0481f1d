#include "config/probe_lookup.h"

#include <atomic>

namespace {
std::atomic<probe_lookup> installed{nullptr};
}

void config_set_probe_lookup(probe_lookup lookup) { installed.store(lookup); }

probe_function config_probe_for_type(uint32_t type_id) {
  probe_lookup lookup = installed.load();
  return lookup ? lookup(type_id) : nullptr;
}
