// Reports (`kx6_report_obj`): e-mailed and saved reports (type 3899992) and the one root report
// (3899983, built only by the store's report loader). A report names a template ("rtemplate"),
// the monitors ("listing_m") and groups ("listing_g") it covers and how it is delivered, chosen by
// "subtype": "disk" saves every "saveevery" minutes (mode 2), "legacy" is produced on request only
// (mode 3 root report, 4 other), anything else is e-mailed on a calendar schedule (mode 1).
//
// Attaching a tree (re)plans the next delivery through the task planner (task_routines.h): one task
// keyed by the report id, "report-to-disk" (periodic) or "report-via-email" (once; the e-mail task
// plans the next one by calling load_schedule again).
//
// The two listings are owned and hold one reference per record; the store's cross-check and the
// report pages fill them, attach_tree leaves them alone. Locking: attach_tree under the
// configuration write lock, the queries under the read lock. The e-mail task calls load_schedule and
// the delivery tasks set the last run under the read lock only, so last run, next run and the
// planning are guarded by the report's own lock (taken before the task manager's, never the other
// way round).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "config/collection.h"
#include "config/config_obj.h"

class kx6_report_obj : public config_obj {
 public:
  enum : uint32_t { mode_none = 0, mode_email = 1, mode_disk = 2, mode_legacy_root = 3, mode_legacy = 4 };

  kx6_report_obj(int64_t id, uint32_t type_id);
  ~kx6_report_obj() override;

  // Refuses a tree whose "id" or "typeid" does not name this record. Sets the mode from "subtype"
  // (writing "legacy" when absent); an e-mailed report gets "scheduling", "tz" and "activefrom"
  // when they are missing. Then plans the delivery.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // A copy of the tree with "listing_m" and "listing_g" rebuilt from the listings.
  xml_ptr copy_for_save() const override;
  // What the report's template covers (false without a known template).
  bool covers(config_obj* record, int mode, bool flag) override;

  // (Re)plans the next delivery of a scheduled report (modes 1 and 2); true when a task was planned.
  // A report that plans nothing cancels any task left under its id.
  bool load_schedule();

  uint32_t mode() const { return mode_; }
  uint32_t save_interval() const;
  uint32_t last_run() const;
  uint32_t next_run() const;
  // The delivery tasks record the start of a delivery here (and in the state file themselves).
  void set_last_run(uint32_t t);

  config_obj_collection monitor_listing;  // "listing_m"
  config_obj_collection group_listing;    // "listing_g"

 protected:
  // ".rpt." keys: "type", "nextrun", "within.mon.<id>", "within.grp.<id>", else the base lookup of
  // the rest.
  const char* class_property(const char* key, bool for_write, std::string& scratch,
                             bool& handled) const override;

 private:
  bool covers_record(const config_obj* record) const;

  uint32_t mode_ = mode_none;
  mutable std::mutex lock_;     // guards the three fields below and the planning
  uint32_t save_interval_ = 0;  // minutes
  uint32_t last_run_ = 0;
  uint32_t next_run_ = 0;
};

// The author of a report: the account that last stored its definition (its "author"), whose view
// governs what its scheduled deliveries show. 0 when none is named (a report the first run wrote).
int64_t report_author(const config_obj* report);
// Names `author` as the author of the definition `tree` (0: none), in place of whatever it said.
void report_set_author(xml_obj* tree, int64_t author);
