// Container status aggregation: the status slot, the one state and the counts every view shows
// (judge, judged_order), and the summary text and icon key built from them.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/memq.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/smartgroup_obj.h"
#include "config/state_changes.h"
#include "config/status_version.h"
#include "config/store_load.h"

namespace {

// The state order of a monitor record; 8 (nothing to judge) for a record of another class.
int monitor_order(config_obj* record) {
  auto* monitor = dynamic_cast<kx6_monitor_obj*>(record);
  return monitor ? static_cast<int>(monitor->state_order()) : 8;
}

void count_monitor(group_counts& c, const kx6_monitor_obj& monitor) {
  ++c.total;
  switch (monitor.state.load(std::memory_order_relaxed)) {
    case MONITOR_UP: ++c.ok, ++c.up, ++c.online; break;
    case MONITOR_WARN: ++c.notok, ++c.warn, ++c.online; break;
    case MONITOR_DOWN: ++c.notok, ++c.down, ++c.online; break;
    case MONITOR_LOST: ++c.notok, ++c.lost, ++c.online; break;
    case MONITOR_LISTENING: ++c.ok, ++c.listening, ++c.online; break;
    case MONITOR_SUSPENDED: ++c.suspended, ++c.offline; break;
    case MONITOR_DISABLED: ++c.disabled, ++c.offline; break;
    case MONITOR_MAINTENANCE: ++c.maintenance, ++c.offline; break;
    case MONITOR_UNINITIALIZED: ++c.uninitialized, ++c.offline; break;
    default: ++c.offline; break;
  }
}

// The member and dependency monitors of a container as the status slot walks them.
void collect_judged(kx6_group_obj* container, config_id_set& members, std::vector<int64_t>& order,
                    config_id_set& dependencies, std::vector<int64_t>& dependency_order, std::vector<int64_t>& devices,
                    group_walk& walk) {
  if (container->type_id() == config_typeid::device) devices.push_back(container->id());
  for (const config_obj_collection::entry& e : container->dependencies().entries())
    if (e.record && config_is_monitor_type(e.record->type_id()) && dependencies.insert(e.id).second)
      dependency_order.push_back(e.id);
  auto take = [&](config_obj* c) {
    if (config_is_monitor_type(c->type_id())) {
      if (members.insert(c->id()).second) order.push_back(c->id());
    } else if (kx6_group_obj* group = config_as_group(c)) {
      if (walk.enter(group->id())) collect_judged(group, members, order, dependencies, dependency_order, devices, walk);
    }
  };
  if (container->effective_children_are_own()) {
    for (const config_obj_collection::entry& e : container->children().entries())
      if (e.record) take(e.record);
  } else {
    for (config_obj* c : container->list_effective_children(0)) take(c);
  }
}

void count_ids(group_counts& counts, const config_id_set& ids) {
  for (int64_t id : ids)
    if (auto* monitor = dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(id))) count_monitor(counts, *monitor);
}

int order_of_counts(const group_counts& m, const group_counts& d) {
  if (m.lost || d.lost) return 0;
  if (m.down || d.down) return 1;
  if (m.warn || d.warn) return 2;
  if (m.ok) return 6;
  if (m.suspended) return 3;
  if (m.maintenance) return 4;
  if (m.uninitialized) return 5;
  if (m.disabled) return 7;
  return 8;
}

int severity_of_order(int order) { return order <= 2 || order == 6 ? order : 7; }

}  // namespace


int kx6_group_obj::status(group_visit_set* visit, bool with_dependencies) {
  if (!visit) return 8;
  const int known = with_dependencies ? visit->second(id_) : visit->first(id_);
  if (known >= 0) return known;
  group_status_memo::known* memo = nullptr;
  if (group_status_memo* m = group_status_memo::active()) {
    m->take_kept(this);
    memo = &m->of(this, id_);
    if (memo->members >= 0) {
      visit->set_first(id_, memo->members);
      visit->set_second(id_, memo->combined);
      return with_dependencies ? memo->combined : memo->members;
    }
  }
  // Provisional entries: a container reached again below itself (a cycle) judges as nothing.
  visit->set_first(id_, 8);
  visit->set_second(id_, 8);

  // The collections are walked in place (the caller holds the read lock), without a snapshot: a
  // page's sort asks this of every container.
  int depends = 8;
  for (const config_obj_collection::entry& e : dependencies_.entries()) {
    if (depends == 0) break;
    if (e.record && config_is_monitor_type(e.record->type_id())) depends = std::min(depends, monitor_order(e.record));
  }
  int members = 8;
  bool walked_on = false;  // a container among the children: the result depends on the visit
  auto take = [&](config_obj* c) {
    if (config_is_monitor_type(c->type_id())) {
      members = std::min(members, monitor_order(c));
    } else if (kx6_group_obj* group = config_as_group(c)) {
      walked_on = true;
      members = std::min(members, group->status(visit, with_dependencies));
    }
  };
  if (effective_children_are_own()) {
    for (const config_obj_collection::entry& e : children_.entries()) {
      if (members == 0) break;
      if (e.record) take(e.record);
    }
  } else {
    config_obj_array children = list_effective_children(0);
    for (config_obj* c : children) {
      if (members == 0) break;
      take(c);
    }
  }
  const int combined = std::min(members, depends);
  visit->set_first(id_, members);
  visit->set_second(id_, combined);
  if (memo && !walked_on) {
    memo->members = members;
    memo->combined = combined;
  }
  return with_dependencies ? combined : members;
}

int kx6_group_obj::group_status(config_obj* container, group_visit_set* visit, bool with_dependencies) {
  kx6_group_obj* group = config_as_group(container);
  if (!group) return 8;
  if (visit) return group->status(visit, with_dependencies);
  group_visit_set fresh;
  return group->status(&fresh, with_dependencies);
}

bool kx6_group_obj::write_status_key(kx6_group_obj* container, group_visit_set*, MemQ* out) {
  if (!out || !container) return false;
  // The icon shows the state every view shows (judge), so a tree and a table never disagree.
  const int status = judged_order(container);
  out->append_str((std::to_string(static_cast<unsigned>(status)) + "_" +
                   std::to_string(static_cast<unsigned>(container->kind_code())))
                      .c_str());
  return true;
}

kx6_group_obj::judged_state kx6_group_obj::judge(kx6_group_obj* container) {
  judged_state j;
  if (!container) return j;
  config_id_set members, dependencies;
  group_walk walk;
  walk.enter(container->id());
  collect_judged(container, members, j.member_ids, dependencies, j.dependency_ids, j.device_ids, walk);
  count_ids(j.members, members);
  count_ids(j.dependencies, dependencies);
  j.order = order_of_counts(j.members, j.dependencies);
  return j;
}

void kx6_group_obj::count_states(group_counts& counts, kx6_group_obj* container, int side) {
  if (!container) return;
  const judged_state j = judge(container);
  const group_counts& c = side == 1 ? j.dependencies : j.members;
  for (auto [to, from] : {std::pair{&counts.total, c.total}, {&counts.lost, c.lost}, {&counts.down, c.down},
                          {&counts.warn, c.warn}, {&counts.ok, c.ok}, {&counts.notok, c.notok}, {&counts.up, c.up},
                          {&counts.listening, c.listening}, {&counts.suspended, c.suspended},
                          {&counts.disabled, c.disabled}, {&counts.maintenance, c.maintenance},
                          {&counts.uninitialized, c.uninitialized}, {&counts.offline, c.offline},
                          {&counts.online, c.online}})
    *to += from;
}

void kx6_group_obj::write_counts(MemQ& out, const group_counts& c, const char* prefix) {
  const struct {
    const char* label;
    uint32_t value;
  } fields[] = {
      {"total: ", c.total},         {"ok: ", c.ok},
      {"notok: ", c.notok},         {"lost: ", c.lost},
      {"down: ", c.down},           {"warn: ", c.warn},
      {"up: ", c.up},               {"listening: ", c.listening},
      {"suspended: ", c.suspended}, {"disabled: ", c.disabled},
      {"maintenance: ", c.maintenance}, {"uninitialized: ", c.uninitialized},
      {"online: ", c.online},       {"offline: ", c.offline},
  };
  for (const auto& f : fields) {
    if (f.value == 0) continue;
    out.append_str(prefix);
    out.append_str(f.label);
    out.append_str(std::to_string(f.value).c_str());
  }
}

std::string kx6_group_obj::status_text(kx6_group_obj* container) {
  if (!container) return {};
  const judged_state j = judge(container);
  MemQ out;
  out.append_str(("severity: " + std::to_string(severity_of_order(j.order))).c_str());
  write_counts(out, j.members, ", m_");
  write_counts(out, j.dependencies, ", d_");
  return out.to_string();
}

namespace {

// judge()'s rule on flags rather than counts: which classes of state occur among the member
// monitors (and lost, down or warn among the dependencies). Flags combine by "or", so a container
// shared by several parents is judged once per memo and no monitor set is built.
enum judged_flag : uint16_t {
  f_lost = 1, f_down = 2, f_warn = 4, f_ok = 8, f_suspended = 16, f_maintenance = 32, f_uninitialized = 64,
  f_disabled = 128, f_other = 256
};

uint16_t member_flag(uint32_t state) {
  switch (state) {
    case MONITOR_UP:
    case MONITOR_LISTENING: return f_ok;
    case MONITOR_WARN: return f_warn;
    case MONITOR_DOWN: return f_down;
    case MONITOR_LOST: return f_lost;
    case MONITOR_SUSPENDED: return f_suspended;
    case MONITOR_DISABLED: return f_disabled;
    case MONITOR_MAINTENANCE: return f_maintenance;
    case MONITOR_UNINITIALIZED: return f_uninitialized;
    default: return f_other;
  }
}

uint16_t monitor_flag(config_obj* record, bool dependency) {
  auto* m = dynamic_cast<kx6_monitor_obj*>(record);
  if (!m) return 0;
  const uint16_t f = member_flag(m->state.load(std::memory_order_relaxed));
  return dependency ? f & (f_lost | f_down | f_warn) : f;
}

int order_of_flags(uint16_t f) {
  if (f & f_lost) return 0;
  if (f & f_down) return 1;
  if (f & f_warn) return 2;
  if (f & f_ok) return 6;
  if (f & f_suspended) return 3;
  if (f & f_maintenance) return 4;
  if (f & f_uninitialized) return 5;
  if (f & f_disabled) return 7;
  return 8;
}

// The flags of a container; `path` holds the containers being judged above it, so a cycle ends
// there (`cut`: the result left a container of the path out and is not kept).
uint16_t judged_flags(kx6_group_obj* container, config_id_set& path, group_status_memo& memo, bool& cut) {
  memo.take_kept(container);
  group_status_memo::known& known = memo.of(container, container->id());
  if (known.order >= 0) return static_cast<uint16_t>(known.order);
  path.insert(container->id());
  uint16_t f = 0;
  bool cut_here = false;
  for (const config_obj_collection::entry& e : container->dependencies().entries())
    if (e.record && config_is_monitor_type(e.record->type_id())) f |= monitor_flag(e.record, true);
  auto take = [&](config_obj* c) {
    if (config_is_monitor_type(c->type_id())) {
      f |= monitor_flag(c, false);
    } else if (kx6_group_obj* group = config_as_group(c)) {
      if (path.count(group->id())) cut_here = true;
      else f |= judged_flags(group, path, memo, cut_here);
    }
  };
  if (container->effective_children_are_own()) {
    for (const config_obj_collection::entry& e : container->children().entries())
      if (e.record) take(e.record);
  } else {
    for (config_obj* c : container->list_effective_children(0)) take(c);
  }
  path.erase(container->id());
  // The memo's entry may have moved while the children were judged: look it up again.
  if (!cut_here) memo.of(container, container->id()).order = f;
  cut = cut || cut_here;
  return f;
}

}  // namespace

int kx6_group_obj::judged_order(kx6_group_obj* container) {
  if (!container) return 8;
  const group_status_memo local;  // in charge only when no memo is active on this thread
  group_status_memo* memo = group_status_memo::active();
  config_id_set path;
  bool cut = false;
  return order_of_flags(judged_flags(container, path, *memo, cut));
}

int kx6_group_obj::status_severity(kx6_group_obj* container) {
  if (!container) return -1;
  return severity_of_order(judged_order(container));
}

// ---- Leaf counts kept between memos ----

namespace {

thread_local group_status_memo* memo_of_thread = nullptr;
std::atomic<bool> counts_kept{true};

constexpr size_t state_buckets = 10;  // the nine states, then any other value
size_t bucket_of(uint32_t state) { return state < state_buckets - 1 ? state : state_buckets - 1; }
uint32_t state_of_bucket(size_t b) { return b < state_buckets - 1 ? static_cast<uint32_t>(b) : 0xffffffffu; }

// A leaf container's monitors by state: its members (side 0) and its dependency monitors (side 1).
struct leaf_counts {
  const void* record = nullptr;
  int64_t id = 0;
  kx6_filter_obj* smart = nullptr;  // a SmartGroup's members hold while its stale-mark count does
  uint64_t generation = 0;
  bool dead = false;  // replaced; its reads no longer count
  size_t read_count = 0;
  uint32_t counts[2][state_buckets] = {};
};

// One read of a monitor's state by a leaf, with the state it was counted as.
struct leaf_read {
  leaf_counts* of;
  uint8_t side;
  uint8_t bucket;
};

using leaf_key = std::pair<const void*, int64_t>;
struct leaf_key_hash {
  size_t operator()(const leaf_key& k) const {
    return std::hash<const void*>()(k.first) ^ (std::hash<int64_t>()(k.second) * 0x9e3779b97f4a7c15ULL);
  }
};

// The counts of every leaf judged under one records version, brought to the state log's position
// `at`. Cells are read (never otherwise followed) only while the version is the one they were
// listed under: every monitor read then is still held by its container or the registry.
struct leaf_store {
  std::mutex mutex;
  uint64_t version = 0;
  uint64_t at = 0;
  std::vector<std::unique_ptr<leaf_counts>> leaves;
  std::unordered_map<leaf_key, leaf_counts*, leaf_key_hash> by_key;
  // (state cell, read): sorted up to `sorted`, then as appended since the last catch-up.
  std::vector<std::pair<const void*, leaf_read>> reads;
  size_t sorted = 0;
  size_t dead_reads = 0;

  void reset(uint64_t v) {
    version = v;
    at = config_state_changes_now();
    leaves.clear();
    by_key.clear();
    reads.clear();
    sorted = 0;
    dead_reads = 0;
  }
  // Moves the counts by the states changed after `from` (at most `at`); false when the log no
  // longer holds them (everything is reset then).
  bool catch_up(uint64_t from) {
    std::vector<const void*> cells;
    const std::optional<uint64_t> reached = config_state_changes_since(std::min(from, at), cells);
    if (!reached) {
      reset(version);
      return false;
    }
    if (sorted < reads.size()) {
      const auto by_cell = [](const auto& a, const auto& b) { return a.first < b.first; };
      std::sort(reads.begin() + static_cast<std::ptrdiff_t>(sorted), reads.end(), by_cell);
      std::inplace_merge(reads.begin(), reads.begin() + static_cast<std::ptrdiff_t>(sorted), reads.end(), by_cell);
      sorted = reads.size();
    }
    for (const void* cell : cells) {
      auto it = std::lower_bound(reads.begin(), reads.end(), cell,
                                 [](const auto& entry, const void* c) { return entry.first < c; });
      if (it == reads.end() || it->first != cell) continue;
      const auto now = static_cast<uint8_t>(bucket_of(static_cast<const monitor_state_cell*>(cell)->load()));
      for (; it != reads.end() && it->first == cell; ++it) {
        leaf_read& r = it->second;
        if (r.bucket == now) continue;
        --r.of->counts[r.side][r.bucket];
        ++r.of->counts[r.side][now];
        r.bucket = now;
      }
    }
    at = *reached;
    return true;
  }
};

leaf_store& the_leaves() {
  static leaf_store store;
  return store;
}

// The judged values of a leaf from its counts, as status() and judged_flags work them out.
void values_of(const leaf_counts& leaf, group_status_memo::known& k) {
  int members = 8, depends = 8;
  uint16_t flags = 0;
  for (size_t b = 0; b < state_buckets; ++b) {
    const uint32_t state = state_of_bucket(b);
    const int order = static_cast<int>(kx6_monitor_obj::state_order_of(state));
    if (leaf.counts[0][b]) {
      members = std::min(members, order);
      flags |= member_flag(state);
    }
    if (leaf.counts[1][b]) {
      depends = std::min(depends, order);
      flags |= member_flag(state) & (f_lost | f_down | f_warn);
    }
  }
  k.members = members;
  k.combined = std::min(members, depends);
  k.order = flags;
}

// One state read while counting: the cell, the side and the bucket it was counted in.
struct counted_read {
  const void* cell;
  uint8_t side;
  uint8_t bucket;
};

// Counts a leaf afresh (its children read as status() reads them); false when a container is
// among them.
bool count_leaf(kx6_group_obj* container, leaf_counts& leaf, std::vector<counted_read>& cells) {
  const auto take = [&](config_obj* record, uint8_t side) {
    auto* monitor = dynamic_cast<kx6_monitor_obj*>(record);
    if (!monitor) return;  // judged as nothing
    const auto b = static_cast<uint8_t>(bucket_of(monitor->state.load()));
    ++leaf.counts[side][b];
    cells.push_back(counted_read{&monitor->state, side, b});
  };
  const auto child = [&](config_obj* c) {
    if (config_is_monitor_type(c->type_id())) take(c, 0);
    else if (config_as_group(c)) return false;
    return true;
  };
  if (container->effective_children_are_own()) {
    for (const config_obj_collection::entry& e : container->children().entries())
      if (e.record && !child(e.record)) return false;
  } else {
    for (config_obj* c : container->list_effective_children(0))
      if (!child(c)) return false;
  }
  for (const config_obj_collection::entry& e : container->dependencies().entries())
    if (e.record && config_is_monitor_type(e.record->type_id())) take(e.record, 1);
  return true;
}

}  // namespace

group_status_memo::group_status_memo() {
  if (memo_of_thread) return;
  memo_of_thread = this;
  installed_ = true;
  if (!counts_kept.load(std::memory_order_relaxed) || !config_lock_only_reading_here()) return;
  keeps_ = true;
  version_ = config_records_version();
  leaf_store& store = the_leaves();
  std::lock_guard<std::mutex> lock(store.mutex);
  if (store.version != version_) store.reset(version_);
  else store.catch_up(store.at);
}

group_status_memo::~group_status_memo() {
  if (installed_) memo_of_thread = nullptr;
}

group_status_memo* group_status_memo::active() { return memo_of_thread; }

void group_status_memo::keep_counts(bool on) { counts_kept.store(on, std::memory_order_relaxed); }

void group_status_memo::take_kept(kx6_group_obj* container) {
  if (!keeps_ || !container) return;
  const leaf_key key{container, container->id()};
  // Entries keep their place in the map while others are added (the count below may judge others).
  known& k = known_[key];
  if (k.asked) return;
  k.asked = true;
  // Which kind of leaf it may be: a SmartGroup's members must hold while the counts do.
  kx6_filter_obj* smart = nullptr;
  uint64_t generation = 0;
  if (!container->effective_children_are_own()) {
    smart = dynamic_cast<kx6_filter_obj*>(container);
    if (!smart || !smart->members_follow_records_version(generation)) return;
  }
  leaf_store& store = the_leaves();
  known values;
  {
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.version != version_) return;
    if (auto it = store.by_key.find(key); it != store.by_key.end()) {
      if (it->second->smart == smart && it->second->generation == generation) {
        values_of(*it->second, values);
      } else {
        // Counted for other members: its reads stay until the store is reset, so not too many.
        it->second->dead = true;
        store.dead_reads += it->second->read_count;
        store.by_key.erase(it);
        if (store.dead_reads > 1000000) store.reset(version_);
      }
    }
  }
  if (values.members < 0) {
    // Read before the states are: a change after it moves the counts at the next catch-up.
    const uint64_t at = config_state_changes_now();
    auto leaf = std::make_unique<leaf_counts>();
    leaf->record = container;
    leaf->id = container->id();
    leaf->smart = smart;
    leaf->generation = generation;
    std::vector<counted_read> cells;
    if (!count_leaf(container, *leaf, cells)) return;
    leaf->read_count = cells.size();
    values_of(*leaf, values);
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.version != version_) return;
    if (auto it = store.by_key.find(key); it != store.by_key.end()) {
      values_of(*it->second, values);  // another reader counted it meanwhile
    } else if (at >= store.at) {
      // The next catch-up moves the counts by every state changed since the store's position, so
      // by those changed while this count was made too. (Counted before a catch-up another reader
      // made meanwhile, it is used here alone: those changes are no longer told.)
      leaf_counts* made = leaf.get();
      store.leaves.push_back(std::move(leaf));
      store.by_key.emplace(key, made);
      for (const counted_read& r : cells) store.reads.emplace_back(r.cell, leaf_read{made, r.side, r.bucket});
    }
  }
  if (values.members < 0) return;
  k.members = values.members;
  k.combined = values.combined;
  k.order = values.order;
}
