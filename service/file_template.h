// File-name templates of the background tasks (".\backup\kx_week%week%_%weekdaytext3%.kxbackup"):
// expanded with the alert-token expander, so the date tokens of the token template (%year%,
// %monthtext3%, %week%, %weekdaytext3% ...) read the alert clock's local time.
#pragma once

#include <string>

// The expanded text, under the configuration read lock; empty for a null template. Without a
// loaded token template the text comes back as written.
std::string expand_file_template(const char* text);

// A designed path with '/' as '\' and every run of '\' as one.
std::string normalize_task_path(const std::string& path);
