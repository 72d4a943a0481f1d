// The hook table through which the discovery pages reach discovery/ (above the web pages), which
// installs its entries at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/xml.h"

struct discovery_result_hooks {
  // Schedules the background task "vhdiscovery_kickoff" for a session's event with its copy of
  // "wiz/discover" (taken over). False when nothing was scheduled (no task manager).
  bool (*kickoff)(uint64_t session_id, uint64_t event_id, xml_ptr wizard) = nullptr;
  // The process's main discovery. Without them nothing runs, a stop does nothing, there is no
  // status text and no topology.
  bool (*running)() = nullptr;                  // the discovery support is up and a discovery runs
  bool (*begin_status)() = nullptr;             // initial status text, running set; false while running
  bool (*stop)() = nullptr;                     // clears running and stops the discovery
  bool (*status)(std::string& text) = nullptr;  // a copy of the current status text; false without
  xml_ptr (*topology)() = nullptr;              // the main discovery's topology; null without
  // The add-device action: creates the view state's "addserver" device and its checked monitors,
  // answers the device's id (0 none). Under the write lock the caller holds.
  int64_t (*create_monitors)(xml_obj* viewstate, int64_t device_id) = nullptr;
  // The credentials test of the JSON actions: the access checks of one address with the lists as
  // given; answers how many communities and how many credentials were verified. Runs without any
  // lock (the caller checked the ids); false when nothing could be run.
  bool (*credential_test)(const std::string& address, const std::vector<std::string>& communities,
                          const std::vector<std::string>& credentials, const std::vector<std::string>& snmpv3,
                          unsigned& communities_verified, unsigned& credentials_verified) = nullptr;
};
discovery_result_hooks& discovery_result_hooks_table();
