// The internal maintenance schedule (`kx6_rootmaint_obj`, type 3899980, "internal maintenance"):
// the singleton record of the service's midnight self-maintenance, stored as internalmaint.x.
//
// Attaching a tree caches the schedule in flags the midnight task reads directly: the weekdays
// ("weekly/sunday" ... "weekly/saturday") and whether backup, log archive and log roll are enabled
// ("nv/tasks/<task>/enabled"). A flag is set by a non-empty value equal to "true" (any case) or
// beginning with "1". Keys need the prefix ".rmaint." (any case): "type", "tasks" (enabled task
// count), "nextRun" (text of the next run), else a base lookup of the rest.
//
// Threads: flags are written by attach_tree under the configuration write lock, read under the
// read lock.
#pragma once

#include <cstdint>
#include <string>

#include "config/config_obj.h"

constexpr uint32_t KX6_ROOTMAINT_TYPEID = 3899980;

class kx6_rootmaint_obj final : public config_obj {
 public:
  explicit kx6_rootmaint_obj(int64_t id) : config_obj(id, KX6_ROOTMAINT_TYPEID) {}

  // The base attach, then the flags anew from the tree.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // A plain deep copy.
  xml_ptr copy_for_save() const override;

  // "tasks": with a weekday set, how many of backup, log archive and log roll are enabled; with
  // none, 1 when log roll is enabled (it runs every night), else 0.
  int32_t enabled_tasks() const;
  // "nextRun" for a call on `weekday` (0 Sunday ... 6 Saturday): the next midnight at which an
  // enabled task runs. "Midnight" while log roll is enabled (it runs every night); else, with backup
  // or log archive enabled, the first set weekday from `weekday` on: "Midnight" for that day itself,
  // "<day>, 00:00:00" later this week, "Next <day>, 00:00:00" in the next. "Never" when no task will
  // run. The key uses the local weekday of the current time.
  std::string next_run(int weekday) const;

  bool day[7] = {};          // Sunday first
  bool unused = false;       // always clear
  bool backup = false;       // nv/tasks/backup/enabled
  bool archive_logs = false; // nv/tasks/arclogs/enabled
  bool roll_logs = false;    // nv/tasks/rolllogs/enabled

 protected:
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;
};
