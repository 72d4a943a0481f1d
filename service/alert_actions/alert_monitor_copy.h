// What the reboot and restart actions take of the alerting monitor ("monitorid" of the content),
// copied under the configuration read lock.
#pragma once

#include <string>

#include "base/xml.h"

struct alert_monitor_copy {
  bool found = false;
  bool has_server = false;
  std::string server;  // "nv/ui/server"
  xml_ptr cred;        // copy of "nv/cred", or null
  xml_ptr services;    // copy of "nv/ui/services" when asked for, or null
};

alert_monitor_copy alert_monitor_copy_of(const xml_obj* content, bool with_services);
