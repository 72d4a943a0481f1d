// The log files of the log folder that the installation's services hold open while they run.
#pragma once

#include <string>

// Whether `name` (a file of the log folder, any case) is one the services hold open for writing:
// their own logs ("KestrixSrv_log.txt", "KestrixRpt_log.txt") and the runtime log ("runtime.log",
// the service's standard output). Linux lets such a file be deleted or renamed from under its
// writer, whose later lines would then go where nobody looks.
bool log_file_held_by_services(const std::string& name);
