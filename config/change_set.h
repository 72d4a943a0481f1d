// Change sets (`config_changeset`): every edit of the configuration hierarchy (adding a monitor to
// a group, moving, removing or deleting objects, cloning groups and monitors) changes the records
// in memory through these operations, which collect the records to write (the save table) and the
// records whose files go (the delete table); one commit then writes and deletes the files.
//
//   config_changeset cs;            // tables empty
//   cs.move_to_group(group, monitor);
//   cs.remove_object(group, device, true);
//   cs.commit();                    // writes every queued record, then deletes the files
//
// Both tables are keyed by object id and hold one counted reference per record: a record enters a
// table once (a second insert keeps the first entry). "Queued" means inserted into the save table.
//
// Refusals (false, or id 0) say no reason and leave the records as far as the operation had come;
// every refusal that can be decided up front is decided before anything changes. The five system
// containers (subnets container, managed devices, system group, orphaned-objects group, root group)
// are never removed, moved or given away, and a container is never moved below itself.
//
// Files are touched only by commit, by clone_monitor's immediate write, by the report clean-up and
// by the immediate rewrite of maintenance schedules and alert profiles during remove_object.
//
// Locking: none of its own. Callers hold the configuration write lock (config_lock.h) from the
// first edit to the end of commit; a change set belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>

#include "config/collection.h"
#include "config/config_obj.h"

class config_record_batch;
class kx6_user_obj;

// The container is a system container, which no edit removes, moves or gives away.
bool config_is_system_container(uint32_t type_id);

// Drops `id` from the container's members (its dependencies); false for a null container or a
// record that is no container, and when the id was not a member.
bool config_group_remove_member(config_obj* container, int64_t id);

class config_changeset {
 public:
  config_changeset();
  ~config_changeset();
  config_changeset(const config_changeset&) = delete;
  config_changeset& operator=(const config_changeset&) = delete;

  // Both tables empty (references held are released).
  void init() { destroy(); }
  // Releases every reference of both tables.
  void destroy();
  // Writes the save image (copy_for_save) of every queued record, then deletes the record file of
  // every record of the delete table, empties both tables and, when the modifier
  // "alerting.smartgroup.cache.enable" is on, marks the SmartGroups stale. False when a queued
  // record's file could not be written, or a deleted record's file could not be removed from the
  // disk for good (the rest are written and deleted all the same; the write or deletion logged which
  // and why; last_error then holds the first failed write's error, else the first failed
  // deletion's): the change stands in memory but not at the next start.
  bool commit();
  // As commit, but the save images go into `files`, which writes them later, outside the lock (its
  // write() answers the failures); the deletions are done at once. Null: commit().
  bool commit(config_record_batch* files);

  // From now on the edits keep what each record they change was (a container's children, members
  // and parent, a monitor's parent, and the trees given through give_tree), and a commit() whose
  // write fails puts all of it back and writes the files it had written again from it, so that
  // memory and files keep the state before the edits; it still answers false, with last_error the
  // first failed write's. Its clones are then withdrawn (out of their registry, their files gone);
  // so are they when one of its clones (a part of one included) could not be written: that commit
  // writes nothing, undoes the edits and answers false with that write's error. An undoing set is
  // for placement, membership and clone edits: one that deleted records is not undone (their files
  // are gone), and commit(files) undoes nothing (its writes come later). Call it on an empty set,
  // before the first edit.
  void keep_for_undo();
  // With keep_for_undo: every clone made so far was written (so a failed commit is a placement's).
  bool clones_written() const;
  // Keeps `record` as it is now, before a change of its links made outside these operations (with
  // `tree` also its tree); only the first keep of a record counts. Nothing without keep_for_undo.
  void keep(config_obj* record, bool tree = false);
  // From now on a record that remove_object deletes loses its file first, through `remove` (false:
  // the file stays), top down; commit deletes no files then. One whose file stays is not deleted,
  // nor anything it holds (that is where the next start finds it): the object the call names stays
  // where it is (the call answers false); below a container that goes it leaves that container as
  // remove_member takes it out (a group or SmartGroup, or a monitor that lived there, to the orphaned
  // objects; a device to its other lists, else the root group's). A record kept once is not tried
  // again by this set.
  using file_remover = std::function<bool(config_obj* record)>;
  void remove_files_first(file_remover remove);
  // Gives the record `tree` (kept first) and queues it; false when the record refuses the tree.
  bool give_tree(config_obj* record, xml_ptr tree);

  // Adds the monitor to the container's members and queues the container. False unless `container`
  // is a container and `monitor` a monitor.
  bool add_member(config_obj* container, config_obj* monitor);
  bool add_member_by_id(config_obj* container, int64_t monitor_id);

  // Takes the object out of the parent it leaves: for a monitor or a device the given group (which
  // is queued; a monitor is queued too), for another container its own parent, and then the
  // container goes to the orphaned-objects group (queued); so does a monitor taken out of the group
  // it lives in (its parent id). A device that no other group lists goes to the root group (queued):
  // the next start places a device only by the lists that name it. False for null records, system
  // containers, other kinds, a parent id 0 and a parent that is the orphaned-objects group.
  bool remove_member(config_obj* group, config_obj* object);
  // The id is looked up among the containers, then the monitors.
  bool remove_member_by_id(config_obj* group, int64_t id);

  // Puts the object under a new parent (a container, not a SmartGroup) and queues both:
  //   a device is added to the new parent's children and keeps its other parents;
  //   a container leaves its parent and gets the new one (refused for system containers, for its
  //     current parent and for itself or any container below it);
  //   a monitor is added to the new parent's children; under a device or into the orphaned-objects
  //     group it also leaves its current parent, which the new one becomes; out of the orphaned
  //     objects (or from no parent) the new parent becomes its parent.
  // The orphaned-objects group then drops the object (unless it is the new parent). A device is
  // never moved into the orphaned-objects group, whose file lists no devices (false).
  bool move_to_group(config_obj* new_parent, config_obj* object);
  // The id is looked up among the containers, then the monitors.
  bool attach_to_group_by_id(config_obj* new_parent, int64_t id);

  // Moves the object from the source container to the target (id 0: the orphaned-objects group):
  // the target adopts it, the source drops it (a monitor whose parent the source was gets the target
  // as parent), and source, target and object are queued. False for system containers, missing
  // groups, a SmartGroup target, a device into the orphaned-objects group, a target that is the
  // object or lies below it, and when the target's adopt refuses.
  bool move_between_groups(config_obj* object, int64_t target_id, int64_t source_id);

  // Removes the object from `group`, deleting it where that is its end:
  //   a monitor leaves the group and is deleted when it has no parent, when the group is its device
  //     or the orphaned-objects group and its parent, or with `delete_flag` when the group is a plain
  //     group or none is given;
  //   a device without `delete_flag` only leaves the group (answer false), for the root group when
  //     it was its last; with it, it leaves every container and is deleted with its children;
  //   groups, SmartGroups and subnets are deleted with their contents (the flag decides what happens
  //     to the monitors and devices inside).
  // Deleting takes the record out of its registry and every container, out of the save table and
  // into the delete table; maintenance schedules, alert profiles and reports that list it drop it
  // and are rewritten at once; report templates drop it from their data sources. False for a null object,
  // for no group without `delete_flag`, for system containers and for other kinds.
  bool remove_object(config_obj* group, config_obj* object, bool delete_flag);
  // The group and the object are looked up among the containers (the object also among the
  // monitors); group id 0 means no group.
  bool remove_object_by_id(int64_t group_id, int64_t object_id, bool delete_flag);

  // Clones a device, subnet, SmartGroup or group with its subgroups (cloned), its child monitors
  // (cloned for a device, else attached) and its members, under the target parent (a device with
  // no target goes under the managed-devices container; a missing target gives the source's parent).
  // `strip_tags` is handed to kx6_group_obj::clone_record. The clone's id, or 0.
  int64_t clone_group(config_obj* container, bool strip_tags, int64_t target_parent_id, const kx6_user_obj* user);
  // Clones a monitor (disabled, " [cloned]" after its name, credentials the user may not use
  // cleared with a reminder tag) under `parent_id` (0: the source's parent), writes it at once and
  // registers it. The clone's id; 0 when no record could be made, the record refused the copy or the
  // write failed (then nothing is registered and no file is left; last_error holds the write's
  // error), and for an external-process monitor (202) unless the user may set one up
  // (kx6_user_obj::may_set_up_monitor), which programs_not_copied counts.
  int64_t clone_monitor(config_obj* monitor, const kx6_user_obj* user, int64_t parent_id);
  // The external-process monitors clone_monitor (also inside clone_group) did not copy for the user.
  size_t programs_not_copied() const { return programs_not_copied_; }

  // Queues a record changed outside these operations, so commit writes it.
  void queue_for_save(config_obj* record) { queue(record); }

  // Inspection (tests, diagnostics).
  bool queued(int64_t id) { return save_.find(id) != nullptr; }
  bool deleting(int64_t id) { return delete_.find(id) != nullptr; }
  uint32_t save_count() const { return save_.count(); }
  uint32_t delete_count() const { return delete_.count(); }

 private:
  void queue(config_obj* record);
  void unqueue(int64_t id);
  // Takes a removed record into the delete table (and out of the save table).
  void mark_deleted(config_obj* record);
  void report_cleanup(config_obj* object);
  // A device that no container's list names any more joins the root group's.
  void keep_listed(config_obj* device);
  void drop_from_listings(config_obj* object);
  // The walks carry the containers already entered (removed, or made as clones) in this operation,
  // so a damaged hierarchy with a cycle ends the walk instead of running on.
  using id_set = std::unordered_set<int64_t>;
  // `nested`: below a container this call deletes.
  bool remove_object_walk(config_obj* group, config_obj* object, bool delete_flag, id_set& entered, bool nested);
  // With remove_files_first: whether the record's file is gone (false for one kept before).
  bool file_gone(config_obj* record);
  int64_t clone_group_walk(config_obj* container, bool strip_tags, int64_t target_parent_id,
                           const kx6_user_obj* user, id_set& entered);

  // The undo of a failed commit: every kept record back as it was, then the files written again.
  void undo(const config_obj_array& written);
  // An undoing set's clones: one made (registered, written), one whose file failed (last_error).
  void note_made(config_obj* clone);
  void note_clone_not_written();
  struct kept_state;

  config_obj_table save_;
  config_obj_table delete_;
  std::unique_ptr<kept_state> kept_;  // with keep_for_undo
  file_remover remover_;             // with remove_files_first
  id_set files_kept_;                // the records whose files stayed
  size_t programs_not_copied_ = 0;
};

// Places a new record, registered and with its file written, under `parent` (with `member` also among
// the parent's members) through an undoing set. When the files do not take it, the record leaves
// `registry` and its file goes, so it is not shown where the next start would not put it: false,
// with last_error the write's (which the write logged). Under the write lock.
bool config_place_new(config_obj_collection& registry, config_obj* record, config_obj* parent, bool member = false);

// The record classes that remove_object reaches but the store's headers do not name install these
// at start-up (before any edit); a missing hook leaves that part out.
struct config_changeset_hooks {
  // The collection of records a maintenance schedule or an alert profile lists ("listing"), or null
  // when the record keeps none.
  config_obj_collection* (*listing_of)(config_obj* record) = nullptr;
  // A report template drops every reference to `id` from its data sources and saves itself; true
  // when it held one; `emptied` when no data source is left.
  bool (*rtemplate_remove_object)(config_obj* rtemplate, int64_t id, bool& emptied) = nullptr;
};
config_changeset_hooks& config_changeset_hooks_table();

// A clone's "monitoring" and "alerting" credential references (`cred`, its "nv/cred"): one the user
// may not use (or that is gone) becomes "0", and `tags` gets a "reminder(clone)" tag saying so.
void config_clone_credentials(xml_obj* cred, xml_obj* tags, const kx6_user_obj* user);
