/*
 * Builds one log line from a title, an action and optional name-value pairs, asking the switch
 * first so that nothing is built while it is off.
 */
#include "service/background_task_log.h"

#include "base/log_line.h"
#include "config/runtime_event_switches.h"

void background_task_log(const char* title, const char* action,
                         std::initializer_list<std::pair<const char*, const char*>> fields) {
  if (!runtime_event_switch_on(runtime_event_mainttrace)) return;
  log_line line(title);
  line.add_field("action", action);
  for (const auto& [name, value] : fields)
    if (value) line.add_field(name, value);
}
