// The id lists of a stored tree turned into the live member collections of a record, and the
// credential references of a submitted tree checked against the user who submits it. The record
// pages and the SOAP configuration service share these. Each runs under the configuration write
// lock its caller holds; ids that name nothing are skipped, child elements of the lists ignored.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/collection.h"

class config_obj;
struct xml_obj;

// The entries of `registry` whose ids are in `ids` or in `more` (when given), each once, in the
// registry's entry order (what a walk of the whole registry would meet): looked up through its id
// index, so the cost follows the ids, not the registry. Under the configuration lock, read or write.
std::vector<const config_obj_collection::entry*> registry_entries_of(const config_obj_collection& registry,
                                                                     const std::unordered_set<int64_t>& ids,
                                                                     const std::unordered_set<int64_t>* more = nullptr);

// Profile: members from the tree's "col" (alert actions whose profile is this one; members already
// there stay), the listing collection emptied and refilled from "listing" (a monitor, else a
// container of each id).
void alert_reload_listing(config_obj* profile, const xml_obj* tree);
// Maintenance window: the target collection emptied and refilled from "listing" (a monitor, else a
// container of each id); a window of the schedule that is open holds the new targets from now on.
void maint_targets_from_listing(config_obj* schedule, const xml_obj* tree);
// Report: the groups from "listing_g" (containers), the monitors from "listing_m" (a container of
// the id, else a monitor); both collections emptied first.
void report_listing_ids(config_obj* report, const xml_obj* tree);
// The member collections of a profile, window or report as they are (none for other records), to be
// put back, in their order, when a change that remade them from a new tree was not saved. A window
// that is open holds its targets again.
class record_lists_kept {
 public:
  explicit record_lists_kept(config_obj* record);
  void put_back();

 private:
  config_obj* record_;
  std::vector<std::pair<config_obj_collection*, config_obj_array>> lists_;
};
// Every value item of the list whose id repeats an earlier one of the same list goes (the first
// stays; items that are no id are kept).
void listing_dedupe_ids(xml_obj* list);
// The same for a report tree's "listing_g" and, separately, its "listing_m".
void report_listing_dedupe(xml_obj* tree);

// "monitoring" and "alerting" of a monitor's "nv/cred" node: a reference to a credential the user
// may use stays (as its decimal id), "0" stays, anything else falls back to the record's stored
// reference (when a record is given and has one) or goes.
void set_monitor_credentials_from_fields(xml_obj* cred, config_obj* record, int64_t user_id);
// Each action of a maintenance window's "nv/actions": "creds" kept when it names a credential the
// user may use, else the schedule's stored "nv/actions/<action>/creds" (when there is one), else
// the empty text.
// A report's "credid": kept when it names a credential the user may use or is "0"; otherwise the
// stored report's value (`record`, when given), else "0".
void report_credential_from_fields(xml_obj* tree, config_obj* record, int64_t user_id);
void maint_action_credentials(xml_obj* actions, config_obj* schedule, int64_t user_id);
