/*
 * Holds one process-wide lookup pointer, loaded once per query so that the null test and the call
 * see the same value.
 */
#include "config/alert_routine_lookup.h"

#include <atomic>

namespace {
std::atomic<alert_routine_lookup> installed{nullptr};
}

void config_set_alert_routine_lookup(alert_routine_lookup lookup) { installed.store(lookup); }

alert_action_routine config_alert_routine_for_type(uint32_t type_id) {
  alert_routine_lookup lookup = installed.load();
  return lookup ? lookup(type_id) : nullptr;
}
