// Maintenance schedules (`kx6_maintenance_obj`, type 3899987, one file per schedule in "maints"):
// recurring time windows during which a set of monitors and containers is held out of testing
// ("wait"), or in which a list of actions runs ("doaction").
//
// Attaching a tree parses the schedule, moves a configured run count into the record's state file
// (".\state\<id>.state"; the tree keeps no count afterwards), computes the next window and, when the
// mode or the schedule changed, replaces the record's task ("maintdowait" / "maintdoaction", keyed by
// the record id) through the task planner (task_routines.h). The service's window routines then put
// the covered monitors into maintenance, lower the run count (save_state) and ask for the next
// window (create_time_window).
//
// The listing (the targets) is owned and holds one reference per record; the store's cross-check
// fills it, attach_tree leaves it alone. Locking: attach_tree and the changes of the window fields
// run under the configuration write lock, the queries under the read lock. The record replaces its
// task with the task manager's reschedule-allowed flag clear, so the finish routine of the
// cancelled task, which runs during the cancel, does not queue a second task.
#pragma once

#include <cstdint>
#include <string>

#include "base/schedule.h"
#include "config/collection.h"
#include "config/config_obj.h"

class MemQ;

class kx6_maintenance_obj : public config_obj {
 public:
  explicit kx6_maintenance_obj(int64_t id);
  ~kx6_maintenance_obj() override;

  // Refuses a tree without "nv/actiontype" ("doaction" or "wait"), "id" naming this record,
  // "typeid" 3899987, "type" or a schedule that parses, and one whose run count cannot be stored.
  // A refused tree is freed when adopted; apart from `expired` the record stays as it was.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // A copy of the tree whose "listing" is rebuilt from the listing collection.
  xml_ptr copy_for_save() const override;
  // Whether a target reaches the record: a listed monitor reaches itself, a listed container itself
  // and what its own covers reaches. Ids that no longer exist are skipped.
  bool covers(config_obj* record, int mode, bool flag) override;

  // The next window from `t` (the finish routine passes the next whole minute); expired when there
  // is none, the end date lies before it or no runs are left.
  void create_time_window(uint32_t t);
  // Lowers the remaining runs by one (not below 0) and stores the count in the state file, with the
  // start of the current window on a second line as the window counted; false (the count unchanged)
  // when the file cannot be written.
  bool save_state();
  // Whether the current window's run is counted already: a window the service resumes after a
  // restart, or plans again after a change in its middle, is counted once.
  bool window_counted() const;
  // Appends the 8-byte ids (low half first) of the monitors the schedule covers: listed monitors,
  // every monitor for the root and the managed-devices group, the monitors below any other listed
  // container. False only for a null queue.
  bool collect_monitor_ids(MemQ* queue) const;
  // Whether an action item ("nv/actions/i0", "i1" ...) runs with that credential.
  bool uses_credential(int64_t credential_id) const;

  const schedule_record& schedule() const { return schedule_; }

  enum : uint32_t { until_date = 0, until_runs = 1, until_never = 2 };
  uint32_t until_kind = until_date;
  uint32_t remaining = 0;      // runs left (until_runs) or the end time (until_date)
  uint32_t lastrun = 0;
  uint32_t window_start = 0;   // start of the next or current window; 0 when none
  uint32_t window_end = 0;
  bool active = false;           // a window is in progress (the window routines set and clear it)
  bool actions_running = false;  // the action routine of the current window runs
  int32_t mode = 0;              // 1 run the actions, 0 hold the monitors in maintenance
  bool expired = false;          // no further window will come
  config_obj_collection listing;

 protected:
  // ".maint." keys (see the .cpp), else the base lookup of the rest.
  const char* class_property(const char* key, bool for_write, std::string& scratch,
                             bool& handled) const override;

 private:
  bool covers_record(const config_obj* record, bool flag) const;
  // Applies the end of the schedule to a window just found.
  void apply_end();
  // The start the current window has on the schedule's grid (window_start is raised to the moment a
  // running window is taken up).
  uint32_t window_opened() const;

  schedule_record schedule_;
  uint32_t counted_start_ = 0;  // grid start of the window whose run was counted last; 0 none
  bool first_load_ = true;
};

// The collection a maintenance schedule or an alert profile lists ("listing"); null for other
// records (the change-set hook of listing clean-up).
config_obj_collection* config_listing_of(config_obj* record);
