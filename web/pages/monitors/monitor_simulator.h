// The monitor simulator (`monitors`/`simulator`): what an outage of the monitor's target starting
// on a chosen weekday and time would set off - the tests, state changes, alert cycles with every
// applying alert action marked as firing or not (and why), and the recovery - rendered with
// "v8_mon.simulator". The inputs come from the session's view state ("ui/sim/..." and the edit
// object, so unsaved edits count); nothing is run and nothing is stored.
//
// The handler changes the view state under the write lock, simulates under the read lock and
// renders with no lock of its own held; the timeline belongs to the request.
#pragma once

#include <cstdint>
#include <vector>

#include "base/timezone.h"
#include "base/xml.h"
#include "config/config_obj.h"
#include "web/server/cgi_dispatch.h"

bool cgi_monitors_simulator(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                            const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// One alert action that applies to a monitor, with the failure and recovery switches live alerting
// reads for it.
struct sim_alert_action {
  config_ref action;
  bool bad_enabled = false;
  bool good_enabled = false;
};
// The actions of every alert profile that applies to a monitor and its containers. The service
// installs its alert selection at start-up; without one a monitor has no actions.
using sim_alert_source = std::vector<sim_alert_action> (*)(int64_t monitor_id);
void monitor_simulator_set_alert_source(sim_alert_source source);

// Most tests one simulation makes; the last event of a cut loop carries "truncated" "1".
inline constexpr uint32_t sim_max_tests = 20000;

// The outage's start: Sunday 00:00 of the local week holding `now`, `day` local days later
// (midnight kept across daylight-saving changes), at hour:minute:00 local time. 0 when the zone
// cannot show the time.
uint32_t sim_start_time(const tz_calendar& cal, uint32_t now, uint32_t day, uint32_t hour, uint32_t minute);

// The timeline: "event" elements in time order (see the .cpp for their values). Reads "ui/sim/..."
// and "object/..." of the view state; every input falls back to its default. Under the read lock.
xml_ptr monitor_simulate(const xml_obj* viewstate, const std::vector<sim_alert_action>& actions,
                         const tz_calendar& cal, uint32_t now);
