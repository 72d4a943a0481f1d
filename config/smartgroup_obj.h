// SmartGroups (`kx6_filter_obj`, type id 3899979): containers whose members are computed from
// their criteria rather than listed. The tree holds "devices" (whether the SmartGroup selects
// devices or monitors), "start" and "constraints", one child element per rule, each numbered by a
// "subid" unique within the SmartGroup. The selection itself is list_select_records
// (config/list_select.h); a SmartGroup never adopts children.
//
// Caching: with the behaviour modifier "alerting.smartgroup.cache.enable" on, `members` keeps the
// last computed members until the SmartGroup is marked stale: by every committed change set, by the
// SmartGroup pages, by a new tree, and after each monitor test for SmartGroups with a rule on
// monitor states (modes 2 and 3).
//
// Threads: read under the configuration read lock, often by several threads at once. The cache is
// guarded by the record's own mutex and the stale mark is atomic, so readers may evaluate, fill the
// cache and mark it stale side by side; evaluations run without that mutex. Members kept per status
// version are worked out by one reader at a time: another reader asking for the same version and
// stale mark meanwhile waits for that result instead of selecting again. Both hold read holds, so
// no writer comes between them, and the one working takes no other hold; a reader that is itself
// inside an evaluation never waits. An evaluation that reaches back to the same SmartGroup on the
// same thread (a rule naming it, directly or through another container) finds no members there
// instead of evaluating again. The selection never writes the tree.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "config/group_obj.h"

class kx6_filter_obj : public kx6_group_obj {
 public:
  explicit kx6_filter_obj(int64_t id);
  ~kx6_filter_obj() override;

  // The container's attach_tree, then the rules are numbered (dropping their "dirty" marks) and the
  // cache is marked stale.
  bool attach_tree(xml_obj* tree, bool adopt) override;

  // Whether "devices" says devices ("true" without case, or a text beginning with '1').
  bool selects_devices() const;
  // Adds each selected record whose id is not in the table yet (one reference each).
  void evaluate(config_obj_table& table);
  // Adds the ids of the selected records to the set.
  void collect_ids(config_id_set& set);
  // The members of the wanted kinds (empty when the SmartGroup selects the other kind, or neither
  // is wanted), from the cache when caching is on and the cache is fresh.
  config_obj_array members(bool monitors, bool devices);
  // Whether the members hold `record`, judged from that record alone, without working out the
  // others; empty when members() must answer (caching on, an evaluation of this SmartGroup under
  // way, or a rule that needs the other records).
  std::optional<bool> holds(config_obj* record);
  // How many readers wait now for another's working-out of the members (see Threads above).
  size_t readers_waiting();

  // Gives every rule of the tree's first "constraints" element a unique "subid", as its first item:
  // the first rule with a number keeps it, later duplicates and rules without one are numbered in
  // one pass. With strip_dirty every "dirty" value of a rule goes.
  static void number_constraints(xml_obj* tree, bool strip_dirty);
  // Whether a rule selects by monitor state (mode 2 or 3).
  bool has_mode_constraint() const;
  // Whether the members follow from what the status version counts alone: every rule selects by
  // state or matches properties that only the store's writes or a state change alter (names,
  // kinds, ids, a device's properties, the state's name, "enabled"). Such members are worked out
  // once per version; a rule on any other value (a count, a time, a result) is read every time.
  bool follows_status_version() const;
  // Whether they follow the records version alone (config/status_version.h): as above, without a
  // rule on states (no status rule, no state name), so a state change leaves them.
  bool follows_records_version() const;

  // Whether members() answers the same records while the records version and the stale-mark count
  // (set in `generation`) stay: caching off, members that follow the records version, a read hold
  // and no evaluation under way on this thread.
  bool members_follow_records_version(uint64_t& generation) const;

  // The next `members` computes again (any thread, any lock).
  void mark_stale() {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    stale_.store(true, std::memory_order_release);
  }
  bool stale() const { return stale_.load(std::memory_order_acquire); }

  // The container slots answer with the selection.
  config_obj_array list_child_monitors(bool recurse) override;    // monitors, whatever "devices" says
  config_obj_array list_child_containers(bool recurse) override;  // devices, whatever "devices" says
  config_obj_array list_effective_children(int flag) override;    // members(true, true)
  void table_child_containers(config_obj_table& table, bool recurse) override;  // nothing
  void table_child_monitors(config_obj_table& table, bool recurse) override;    // evaluate
  bool collect_monitor_ids(config_id_set& child_set, config_id_set& dependency_set) override;
  bool collect_container_ids(config_id_set& child_set, config_id_set& dependency_set) override;

 protected:
  bool collect_children_walk(config_obj_collection& collection, bool recurse, bool monitors, bool containers,
                             group_walk& walk) override;
  // ".filter.<path>" is the plain path lookup; every other key is the container's.
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;

 private:
  enum class wanted_kind { as_stored, monitors, devices };
  using record_list = std::vector<config_ref>;
  // The selected records, in the order the selection gives them from its last to its first, each
  // once, without references (the caller's read lock keeps them).
  std::vector<config_obj*> select(wanted_kind kind);
  // The criteria the selection reads: "devices" as asked, "start" and a copy of the rules.
  xml_ptr criteria_for(wanted_kind kind) const;
  bool kind_passes(bool monitors, bool devices) const;
  static config_obj_array array_of(const std::vector<config_obj*>& records);
  static config_obj_array array_of(const record_list& records);
  static record_list kept(const std::vector<config_obj*>& records);

  std::atomic<bool> stale_{true};
  std::atomic<uint64_t> generation_{0};  // advanced by every stale mark
  std::mutex cache_mutex_;
  record_list cache_;  // guarded by cache_mutex_
  // The members as of a status version and stale-mark generation (follows_status_version), guarded
  // by cache_mutex_.
  // Kept under the records version instead where follows_records_version (of_version_records_).
  std::optional<record_list> of_version_;
  uint64_t of_version_at_ = 0, of_version_generation_ = 0;
  bool of_version_records_ = false;
  // The version and generation one reader is working out for of_version_ (guarded by
  // cache_mutex_); the readers waiting for it, woken by worked_out_.
  bool working_ = false;
  uint64_t working_at_ = 0, working_generation_ = 0;
  bool working_records_ = false;
  size_t waiting_ = 0;
  std::condition_variable worked_out_;
};

// Marks every SmartGroup in cfg_containers stale.
void config_mark_smartgroups_stale();
// Marks stale the SmartGroups whose membership follows monitor states (a rule of mode 2 or 3);
// the probe run calls it after each test when caching is on.
void config_mark_state_smartgroups_stale();
