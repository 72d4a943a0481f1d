// Starting a discovery run that a web session asked for, off the request thread, and telling the
// session how it ended.
//
// A page begins the session's event "vhdiscovery" and schedules the task "vhdiscovery_kickoff"
// (discovery_kickoff_schedule) with a copy of the wizard's "wiz/discover". The task turns the
// wizard's choice (a router, Windows domains, a DNS domain, a host list, or ranges) into address
// ranges without the configuration lock, checks under the write lock that the session still waits
// for this event, and queues the run on the discovery manager with a `vh_discovery_appnotify_vs`
// sink. The sink stores the run's end as the event's results; the page polls for them.
//
// A run that would have no address (a host list that resolves to nothing, no ranges), or that
// cannot be queued (no manager), is not started: the sink hears "cancelled" at once, so the page
// shows the run as cancelled instead of waiting for ever.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/xml.h"
#include "discovery/discovery_manager.h"

// Reports the end of a run to one session's event: kind 1 stores results holding
// "results/scanstart_utc" (the run's start, seconds), kinds 2 and 3 also "errorcode" "shutdown" and
// "errortext", what the person is told: the notice's own reason, else the kind's.
// Only while the session's event is still that id and described "vhdiscovery". Takes the
// configuration write lock itself (the discovery manager calls it without).
class vh_discovery_appnotify_vs final : public vh_discovery_appnotify {
 public:
  vh_discovery_appnotify_vs(uint64_t session_id, uint64_t event_id) : session_id_(session_id), event_id_(event_id) {}
  void notify(discovery_manager& manager, int kind, const xml_obj* tree) override;
  bool is_for(uint32_t low, uint32_t high) const override {
    return ((uint64_t(high) << 32) | low) == event_id_;
  }
  // The results it stores for `kind` with the run's start time and the reason given (may be null).
  static xml_ptr results_for(int kind, uint32_t scan_start, const char* why = nullptr);

 private:
  uint64_t session_id_;
  uint64_t event_id_;
};

// The kick-off record; the task owns it and everything in it.
struct discovery_kickoff_job {
  uint64_t session_id = 0;
  uint64_t event_id = 0;
  xml_ptr wizard;  // the session's "wiz/discover"; handed to the run
  // Dotted IPv4 texts and host names, each once, in the order they were added.
  std::vector<std::string> addresses;
  std::vector<std::string> hosts;
  std::unordered_set<std::string> address_set;
  std::unordered_set<std::string> host_set;
  // Where the run goes: the process's manager unless a test names another.
  discovery_manager* manager = nullptr;
};

// False for a null or empty name and a name already present.
bool discovery_kickoff_add_host(discovery_kickoff_job& job, const char* name);
// False unless `text` is a dotted IPv4 address not yet present.
bool discovery_kickoff_add_address(discovery_kickoff_job& job, const char* text);
// The servers of the wizard's checked "domains" in the network listing (read lock taken here).
void discovery_kickoff_collect_domain_hosts(discovery_kickoff_job& job);
// The addresses the wizard's "hostinfo/dns" servers give for its "domain".
void discovery_kickoff_resolve_dns(discovery_kickoff_job& job);
// The pasted host list's tokens: addresses to the address set, anything else to the host set.
void discovery_kickoff_parse_host_list(discovery_kickoff_job& job, const char* text);
// Steps 1 to 3 of the task: the wizard's "ranges" (and "hops" for a router) from its choice. No lock.
void discovery_kickoff_build_ranges(discovery_kickoff_job& job);

// The task's body (`user` a discovery_kickoff_job): builds the ranges, checks the session, queues
// the run, and registers a printing sink. Does not free the record: the completion does.
// Why a range (host order, either way round; the `n`th of the wizard) is not started: the engine
// would skip it (it reaches 255.255.255.255) or cut it short (wider than survey_range_limit);
// empty when it is searched as asked.
std::string discovery_kickoff_range_refusal(int n, uint32_t start, uint32_t end);
void discovery_kickoff_task(void* user);
void discovery_kickoff_free(void* user);

// Schedules "vhdiscovery_kickoff" for the session's event with its wizard copy (taken over); false
// (the copy freed) when the task manager refused it.
bool discovery_kickoff_schedule(uint64_t session_id, uint64_t event_id, xml_ptr wizard);
// Fills the discovery pages' kick-off slot (web/pages/discovery/discovery_results.h). Start-up.
void discovery_kickoff_install();
