// The hook table through which the discovery pages reach discovery/ (above the web pages), which
// installs its entries at start-up.
#pragma once

#include <cstdint>

#include "base/xml.h"

struct discovery_result_hooks {
  // Schedules the background task "vhdiscovery_kickoff" for a session's event with its copy of
  // "wiz/discover" (taken over). False when nothing was scheduled (no task manager).
  bool (*kickoff)(uint64_t session_id, uint64_t event_id, xml_ptr wizard) = nullptr;
};
discovery_result_hooks& discovery_result_hooks_table();
