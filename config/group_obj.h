// Container records (`kx6_group_obj`): the root group, groups, devices, SmartGroups, subnets and the
// system groups, and the base class of the special kinds (kx8_device_obj, kx6_filter_obj,
// kx8_managed_devices_obj, kx8_subnet_obj).
//
// A container knows its parent (by id only), its children (the monitors and containers whose parent
// it is, stored as the "col" list) and its dependencies (monitors on whose state it and everything
// below it depend, stored as "depends"). Both collections are owned and hold one reference per
// record. The parent is never referenced, only looked up in cfg_containers, so a damaged store cannot
// make a reference cycle. attach_tree does not read "col", "depends" or "parentid": the start-up
// linking and the store's change operations fill the links; copy_for_save writes them back fresh.
//
// Locking: nothing here takes a lock. Reading operations run under the configuration read lock,
// attach_tree, adopt, the removals and set_parent_id under the write lock (config_lock.h). Listings
// answer snapshots holding one reference per record, valid after the lock is given up.
//
// Cycles: a hand-edited or damaged store can place a container below its own child. Every walk that
// follows links to other containers carries a visited set (`group_walk`): a container met again in
// the same walk is not matched, collected or entered, so a container in a cycle counts as not covered
// and the walk ends. On an acyclic hierarchy this changes no answer.
//
// Subclasses override the plain virtual slots directly. The walking slots (covers,
// table_dependencies, collect_ids_deep, collect_dependencies, collect_children,
// collect_children_table) are called by their public names, which start a walk, and overridden
// through their protected `*_walk` forms, which receive the walk of the outermost call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/collection.h"
#include "config/config_obj.h"
#include "config/type_ids.h"

class MemQ;
class config_changeset;

// The nine container type ids.
inline constexpr bool config_is_container_type(uint32_t type_id) {
  switch (type_id) {
    case config_typeid::root_group:
    case config_typeid::managed_devices:
    case config_typeid::subnets_group:
    case config_typeid::group:
    case config_typeid::subnet:
    case config_typeid::smart_group:
    case config_typeid::device:
    case config_typeid::orphaned_group:
    case config_typeid::system_group: return true;
    default: return false;
  }
}

// A set of 64-bit record ids (the "id sets" of the hierarchy operations).
using config_id_set = std::unordered_set<int64_t>;

// Adds to `set` the id of every record of the collection that is a monitor (when `monitors`) or has a
// container type id (when `containers`); each id once.
void config_collection_add_ids(config_id_set& set, const config_obj_collection& collection, bool monitors,
                               bool containers);

// The containers one hierarchy walk has entered.
class group_walk {
 public:
  // True the first time an id is entered in this walk.
  bool enter(int64_t id) { return visited_.insert(id).second; }
  bool entered(int64_t id) const { return visited_.count(id) != 0; }

 private:
  config_id_set visited_;
};

// Memory of one status evaluation over many containers: per container id the status of its members
// alone (first table) and with its dependencies (second table). Shared subtrees are evaluated once.
class kx6_group_obj;

class group_visit_set {
 public:
  // The stored status, or -1 when none is stored.
  int first(int64_t id) const { return find(first_, id); }
  int second(int64_t id) const { return find(second_, id); }
  // Stores a status for the id (replacing an older one).
  void set_first(int64_t id, int state) { first_[id] = state; }
  void set_second(int64_t id, int state) { second_[id] = state; }

  // For status(): a container above containers is answered from kept values without its
  // children's entries only while every status asked of this set was asked with the same
  // with_dependencies (their entries would read the same then). `ask` notes the kind of a call and
  // answers the containers so answered when the other kind is asked for the first time: their
  // children's entries are made then, as the first kind's walk would have made them.
  std::vector<kx6_group_obj*> ask(bool with_dependencies) {
    const unsigned kind = with_dependencies ? 2u : 1u;
    if ((asked_ | kind) == asked_) return {};
    asked_ |= kind;
    if (asked_ != 3) return {};
    return std::move(answered_);
  }
  bool one_kind_asked() const { return asked_ != 3; }
  void answered_from_kept(kx6_group_obj* container) { answered_.push_back(container); }

 private:
  static int find(const std::unordered_map<int64_t, int>& t, int64_t id) {
    auto it = t.find(id);
    return it == t.end() ? -1 : it->second;
  }
  std::unordered_map<int64_t, int> first_;
  std::unordered_map<int64_t, int> second_;
  unsigned asked_ = 0;  // bit 0: without dependencies, bit 1: with
  std::vector<kx6_group_obj*> answered_;
};

// While one lives on a thread, the container statuses that depend on the store alone (severities,
// and the statuses of containers without containers among their children) are worked out once per
// container there. For one reading of a store that does not change meanwhile: the thread holds the
// configuration read lock for the memo's whole life (one page render). A memo made while another
// is active on the thread leaves that one in charge.
//
// Under a read hold a memo also takes the judgments of containers (devices, plain groups,
// SmartGroups whose members follow the records version) from counts of their monitors' states
// kept between memos: counted once per structure version (config/status_version.h; once per
// records version for a SmartGroup and the containers above one), then moved by the state log
// (config/state_changes.h) for each monitor whose state changed, and up the tree as a container's
// flags change, so a judgment after a state change costs the changed monitors instead of a walk
// of every member. Containers with containers among their children keep judged_order's flags
// only (status() walks them); child containers whose members follow states, and cycles, are
// judged in every memo.
class group_status_memo {
 public:
  group_status_memo();
  ~group_status_memo();
  group_status_memo(const group_status_memo&) = delete;
  group_status_memo& operator=(const group_status_memo&) = delete;

  // The thread's active memo, or null.
  static group_status_memo* active();

  struct known {
    int severity = -1;
    int order = -1;     // the flags judged_order reads judge()'s order from
    int members = -1;   // status without dependencies
    int combined = -1;  // status with them
    // For a container above containers: the walk with dependencies stores its members judged from
    // its children's statuses with theirs, the walk without stores a combined status from its
    // children's without (status()'s two entries of each kind).
    int members_with = -1;
    int combined_alone = -1;
    bool above_containers = false;
    bool asked = false;  // take_kept was asked of it
    // Kept flags of all but the child containers in `walked`, which are judged in every memo
    // (set in place of `order` for a container above ones that cannot be kept).
    int kept_flags = -1;
    std::vector<kx6_group_obj*> walked;
  };
  // The entry of the record (records are told apart by address and id).
  known& of(const void* record, int64_t id) { return known_[{record, id}]; }
  // Fills the container's entry from the kept counts when it is kept (see above) and the entry is
  // not worked out yet; does nothing otherwise. Entries may move: look them up after.
  void take_kept(kx6_group_obj* container);

  // Whether memos keep leaf counts between them (on unless turned off; tests compare with
  // judgments worked out afresh).
  static void keep_counts(bool on);

 private:
  struct key_hash {
    size_t operator()(const std::pair<const void*, int64_t>& k) const {
      return std::hash<const void*>()(k.first) ^ (std::hash<int64_t>()(k.second) * 0x9e3779b97f4a7c15ULL);
    }
  };
  bool installed_ = false;
  bool keeps_ = false;       // under a read hold, counts kept
  uint64_t version_ = 0;     // the records version the hold reads
  uint64_t structure_ = 0;   // and its structure version
  std::unordered_map<std::pair<const void*, int64_t>, known, key_hash> known_;
};

// The monitor counts of one side of a container (members or dependencies).
struct group_counts {
  uint32_t total = 0, lost = 0, down = 0, warn = 0, ok = 0, notok = 0, up = 0, listening = 0, suspended = 0,
           disabled = 0, maintenance = 0, uninitialized = 0, offline = 0, online = 0;
};

class kx6_group_obj : public config_obj {
 public:
  // Both collections empty, parent id 0.
  kx6_group_obj(int64_t id, uint32_t type_id);
  ~kx6_group_obj() override;

  int64_t parent_id() const { return parent_id_; }
  void set_parent_id(int64_t id) { parent_id_ = id; }
  // The live links (readers under the read lock, changes under the write lock).
  config_obj_collection& children() { return children_; }
  const config_obj_collection& children() const { return children_; }
  config_obj_collection& dependencies() { return dependencies_; }
  const config_obj_collection& dependencies() const { return dependencies_; }

  // Requires decimal "id" and "typeid" naming this record and a container type id; the four system
  // groups get their fixed "nv/ui/name". A refused tree is freed when adopted; the record keeps its
  // previous tree.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // A deep copy without "col", "depends" and "groups", with "parentid" set to the parent id and the
  // fresh "col" (children) and "depends" (dependencies) lists appended.
  xml_ptr copy_for_save() const override;

  // Whether the record lies in this container. Mode 0: among the children or the dependencies;
  // 1: the children only; 2: the dependencies only. With recurse, child containers are asked in turn
  // and the dependencies include those inherited from the ancestors. Other modes: false.
  bool covers(config_obj* record, int mode, bool recurse) final;

  // Makes this container the record's parent as far as its kind allows and puts it among the
  // children (a SmartGroup never takes children; the orphaned-objects group is taken only by the
  // root group). False only for a null record.
  virtual bool adopt(config_obj* record);
  // Removes the child entry of each record's id. True.
  virtual bool remove_children(config_obj* const* records, size_t count);
  // Removes the child entry of that id; false when there is none.
  bool remove_child(int64_t id) { return children_.remove(id); }
  // Removes the dependency of that id; false when there is none.
  bool remove_member(int64_t id) { return dependencies_.remove(id); }
  // The dependency / the child of that id with a reference for the caller, or null.
  config_ref find_member(int64_t id) const { return dependencies_.find(id); }
  config_ref find_child(int64_t id) const { return children_.find(id); }

  // Listings (new snapshots; with recurse the whole subtree, each record once).
  virtual config_obj_array list_children(bool recurse);
  virtual config_obj_array list_child_monitors(bool recurse);
  // The dependencies; with inherited, followed by those of every ancestor.
  virtual config_obj_array list_dependencies(bool inherited);
  virtual config_obj_array list_child_containers(bool recurse);
  // The direct members as the status and the alerting engine see them (a SmartGroup: its computed
  // members). A non-zero flag answers an empty array.
  virtual config_obj_array list_effective_children(int flag);
  // Whether those members are this container's own children (a plain container or a device), so
  // a walk under the read lock may read children() in place of the snapshot.
  bool effective_children_are_own() const;
  // Record tables: records are added (one reference each) when their id is not in the table yet.
  virtual void table_child_containers(config_obj_table& table, bool recurse);
  virtual void table_child_monitors(config_obj_table& table, bool recurse);
  // The monitors among the dependencies; with inherited, also those of every ancestor.
  void table_dependencies(config_obj_table& table, bool inherited);

  // Id sets: the monitor (container) children into `child_set`, the monitor (container)
  // dependencies into `dependency_set`. True.
  virtual bool collect_monitor_ids(config_id_set& child_set, config_id_set& dependency_set);
  virtual bool collect_container_ids(config_id_set& child_set, config_id_set& dependency_set);
  // Every monitor below the container into `child_set`, the dependencies of the container and of
  // every container below it into `dependency_set`; with_containers also this container's own child
  // containers and container dependencies; SmartGroups below are skipped when skip_smartgroups. True.
  bool collect_ids_deep(config_id_set& child_set, config_id_set& dependency_set, bool with_containers,
                        bool skip_smartgroups);

  // The aggregated status as a state order (0 lost ... 6 up, 7 disabled, 8 nothing to judge); a null
  // visit set gives 8. See group_status.cpp.
  virtual int status(group_visit_set* visit, bool with_dependencies);

  // Inserts the dependencies not yet present; with inherited, also those of every ancestor. False for
  // a null collection.
  bool collect_dependencies(config_obj_collection* collection, bool inherited);
  // Inserts the children of the wanted kinds not yet present; with recurse the child containers are
  // asked in turn (whether or not they were inserted). False for a null collection.
  bool collect_children(config_obj_collection* collection, bool recurse, bool monitors, bool containers);
  void collect_children_table(config_obj_table& table, bool recurse, bool monitors, bool containers);

  // Whether the container of that id is this container or lies below it along parent links.
  bool encloses_id(int64_t id) const;

  // Creates, saves and registers a copy of a container record under a new id (" [cloned]" after
  // its name; without children, dependencies or parent; with strip_tags without its tags). The new
  // id; 0 when the record has no tree, the factory refuses the kind, or the copy cannot be attached
  // or written (then nothing is kept; platform::last_error is the write's error after a failed write,
  // else 0). Under the configuration write lock (hierarchy_link.cpp).
  static int64_t clone_record(config_obj* container, bool strip_tags);
  // Makes the container's dependencies (monitors) and children equal to the wanted id sets: dropped
  // dependencies leave at once, the other changes go through the change set, which queues every
  // changed record (hierarchy_link.cpp). Under the configuration write lock.
  static void sync_members(kx6_group_obj* container, const config_id_set& wanted_dependencies,
                           const config_id_set& wanted_children, config_changeset& changes);

  // Sort key and icon of the kind (kind code 8 and icon 2 for other type ids).
  int kind_code() const { return kind_code_of(type_id_); }
  int icon_number() const { return icon_number_of(type_id_); }
  static int kind_code_of(uint32_t type_id);
  static int icon_number_of(uint32_t type_id);

  // ---- Status aggregation (group_status.cpp) ----
  // The container's status through its slot; a null visit set is made fresh for the call.
  static int group_status(config_obj* container, group_visit_set* visit, bool with_dependencies);
  // Appends "<state>_<kind code>" (judged_order, the state every view shows; the visit set is not
  // needed for it); false without a queue.
  static bool write_status_key(kx6_group_obj* container, group_visit_set* visit, MemQ* out);
  // The one state of a container that every view and the SOAP status service show, with the counts
  // it is judged from. Its member monitors are the monitors the status slot walks: the effective
  // children, through every container among them (a SmartGroup's computed members, "All Managed
  // Devices"' devices), each monitor once; its dependency monitors those of the container and of
  // every container walked. The state is a state order: 0 lost, 1 down or 2 warn when a member or
  // dependency is; else 6 up when a member is up or listening; else, when it has members, the worst
  // order among them (3 suspended, 4 maintenance, 5 uninitialized, 7 disabled); 8 without members
  // (an empty container is not down). Under the read lock.
  struct judged_state {
    int order = 8;
    group_counts members, dependencies;
    std::vector<int64_t> member_ids;  // the member monitors, in walk order
    std::vector<int64_t> dependency_ids;  // the dependency monitors, in walk order
    std::vector<int64_t> device_ids;  // the devices walked (the container itself when it is one)
  };
  static judged_state judge(kx6_group_obj* container);
  // judge()'s order alone, by the same rule on which classes of state occur below the container;
  // each container is judged once per group_status_memo (one is made for the call when none is
  // active).
  static int judged_order(kx6_group_obj* container);
  // Adds the monitors of one side (0 members, 1 dependencies) of judge() to the counts.
  static void count_states(group_counts& counts, kx6_group_obj* container, int side);
  // "severity: <n>" followed by the member counts (", m_") and the dependency counts (", d_").
  static std::string status_text(kx6_group_obj* container);
  // The severity status_text starts with (judge()'s order when it is 0, 1, 2 or 6, else 7), without
  // the text; -1 for a null container.
  static int status_severity(kx6_group_obj* container);
  // Appends prefix, label and number of each non-zero counter.
  static void write_counts(MemQ& out, const group_counts& counts, const char* prefix);

 protected:
  // The walking slots. `walk` already holds this container.
  virtual bool covers_walk(config_obj* record, int mode, bool recurse, group_walk& walk);
  virtual void table_dependencies_walk(config_obj_table& table, bool inherited, group_walk& walk);
  virtual bool collect_ids_deep_walk(config_id_set& child_set, config_id_set& dependency_set,
                                     bool with_containers, bool skip_smartgroups, group_walk& walk);
  virtual bool collect_dependencies_walk(config_obj_collection& collection, bool inherited, group_walk& walk);
  virtual bool collect_children_walk(config_obj_collection& collection, bool recurse, bool monitors,
                                     bool containers, group_walk& walk);
  virtual void collect_children_table_walk(config_obj_table& table, bool recurse, bool monitors,
                                           bool containers, group_walk& walk);

  // The container's property keys ("devicename" and its aliases, ".grp." keys); subclasses answer
  // their own keys and hand the rest here.
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;

  // The container this one's parent id names (not itself), with a reference; null when none.
  config_ref parent_container() const;

 private:
  // status()'s walk of the children (the entries of the container and of those it reaches).
  int walk_status(group_visit_set* visit, bool with_dependencies, group_status_memo::known* memo);

  int64_t parent_id_ = 0;
  config_obj_collection children_;
  config_obj_collection dependencies_;
};

// The record as a container, or null when it is none (or not of the container class).
kx6_group_obj* config_as_group(config_obj* record);

// ---- The store's system containers ----
// (The root group's id is the store's cfg_root_group_id, config/store_load.h.)
// The id of the orphaned-objects group, the store's current singleton of its kind (0 when none).
int64_t cfg_orphaned_group_id();
