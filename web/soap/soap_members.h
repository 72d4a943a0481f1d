// Deletions and member-list changes of the SOAP configuration service.
//
// Member changes check every id first: when one does not qualify (it names nothing of the kind the
// list takes, is not in the list it is to leave, or would put a group below itself) the answer is
// false and nothing changes, in memory or on disk. Otherwise every id is applied and the record's
// file written; the answer is whether it was, and a list whose file could not be written gets its
// former members back. Unknown records answer false. A refusal says why and a failed write its
// error through soap_take_refusal and soap_take_write_error (soap_records.h). Deletions skip ids
// that name nothing and answer true. Each operation holds the store's write lock from its first
// lookup to its last write. A maintenance window's member change also brings an open window of it
// to its new targets.
#pragma once

#include <cstdint>
#include <vector>

class config_obj;
class config_changeset;

using soap_ids = std::vector<int64_t>;

// A record whose file cannot be removed stays, and the call answers false with the error noted
// (soap_note_write_failure): the others go.
bool soap_delete_alerts(const soap_ids& ids);  // also out of every profile that listed them
bool soap_delete_profiles(const soap_ids& ids);
bool soap_delete_maintenances(const soap_ids& ids);  // also ends or drops their planned windows
bool soap_delete_reports(const soap_ids& ids);  // also their planned runs
// Monitors: out of their container, deleted where that container is a device or the orphaned group.
bool soap_delete_monitors(const soap_ids& ids);
// Containers with their trees; system containers stay, and so does one whose file stays (with its
// tree; the others go, and the call's fault says why).
bool soap_delete_groups(const soap_ids& ids);
// Queues the removal of the container's tree; false for a system container or none.
bool soap_group_delete_tree(config_obj* container, config_changeset& changes);

// Monitors into a device; monitors, devices and groups into a group or the root group.
bool soap_group_add_members(const soap_ids& ids, int64_t container_id);
// A removed child whose parent the container was becomes an orphaned object (its file rewritten).
// Refused for the orphaned-objects group: its objects leave it by being added to another group.
bool soap_group_del_members(const soap_ids& ids, int64_t container_id);
bool soap_group_add_depends(const soap_ids& ids, int64_t container_id);
bool soap_group_del_depends(const soap_ids& ids, int64_t container_id);
bool soap_add_members(const soap_ids& ids, int64_t profile_id);
bool soap_profile_del_members(const soap_ids& ids, int64_t profile_id);
bool soap_profile_add_behalfof(const soap_ids& ids, int64_t profile_id);
bool soap_profile_del_behalfof(const soap_ids& ids, int64_t profile_id);
bool soap_maint_add_members(const soap_ids& ids, int64_t maint_id);
bool soap_maint_del_members(const soap_ids& ids, int64_t maint_id);
bool soap_report_add_groups(const soap_ids& ids, int64_t report_id);
bool soap_report_del_groups(const soap_ids& ids, int64_t report_id);
bool soap_report_add_monitors(const soap_ids& ids, int64_t report_id);
bool soap_report_del_monitors(const soap_ids& ids, int64_t report_id);
