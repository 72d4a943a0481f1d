#include "base/held_logs.h"

#include <strings.h>

#include "base/logger.h"

bool log_file_held_by_services(const std::string& name) {
  // The reporting service logs as "KestrixRpt" (reporting/rptsrv_service.h) in the same folder.
  for (const char* logger : {service_logger_name, "KestrixRpt"})
    if (::strcasecmp(name.c_str(), (std::string(logger) + "_log.txt").c_str()) == 0) return true;
  return ::strcasecmp(name.c_str(), "runtime.log") == 0;
}
