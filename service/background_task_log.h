// The log lines of the service's background tasks: "background task failed" and "background task
// warning" with the field "action" first, written only while the runtime log switch "mainttrace"
// is on (config/runtime_event_switches.h).
#pragma once

#include <initializer_list>
#include <utility>

inline constexpr const char* background_task_failed = "background task failed";
inline constexpr const char* background_task_warning = "background task warning";

// `title` is one of the two above; fields are written in the order given, after "action"; a field
// whose value is null is left out.
void background_task_log(const char* title, const char* action,
                         std::initializer_list<std::pair<const char*, const char*>> fields);
