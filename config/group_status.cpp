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
  for (kx6_group_obj* answered : visit->ask(with_dependencies)) answered->walk_status(visit, !with_dependencies, nullptr);
  const int known = with_dependencies ? visit->second(id_) : visit->first(id_);
  if (known >= 0) return known;
  group_status_memo::known* memo = nullptr;
  if (group_status_memo* m = group_status_memo::active()) {
    m->take_kept(this);
    memo = &m->of(this, id_);
    if (memo->members >= 0 && (!memo->above_containers || visit->one_kind_asked())) {
      const int members = with_dependencies ? memo->members_with : memo->members;
      const int combined = with_dependencies ? memo->combined : memo->combined_alone;
      visit->set_first(id_, members);
      visit->set_second(id_, combined);
      if (memo->above_containers) visit->answered_from_kept(this);
      return with_dependencies ? combined : members;
    }
  }
  return walk_status(visit, with_dependencies, memo);
}

int kx6_group_obj::walk_status(group_visit_set* visit, bool with_dependencies, group_status_memo::known* memo) {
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
  auto take = [&](config_obj* c) {
    if (config_is_monitor_type(c->type_id())) {
      f |= monitor_flag(c, false);
    } else if (kx6_group_obj* group = config_as_group(c)) {
      if (path.count(group->id())) cut_here = true;
      else f |= judged_flags(group, path, memo, cut_here);
    }
  };
  if (known.kept_flags >= 0) {
    // Kept for everything but the child containers that are judged in every memo (a copy: the
    // entry may move while they are judged).
    f = static_cast<uint16_t>(known.kept_flags);
    const std::vector<kx6_group_obj*> walked = known.walked;
    for (kx6_group_obj* c : walked) take(c);
  } else {
    for (const config_obj_collection::entry& e : container->dependencies().entries())
      if (e.record && config_is_monitor_type(e.record->type_id())) f |= monitor_flag(e.record, true);
    if (container->effective_children_are_own()) {
      for (const config_obj_collection::entry& e : container->children().entries())
        if (e.record) take(e.record);
    } else {
      for (config_obj* c : container->list_effective_children(0)) take(c);
    }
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

// ---- Container counts kept between memos ----

namespace {

thread_local group_status_memo* memo_of_thread = nullptr;
std::atomic<bool> counts_kept{true};

constexpr size_t state_buckets = 10;  // the nine states, then any other value
constexpr size_t flag_bits = 9;
constexpr size_t orders = 9;  // the state orders 0 ... 8
size_t bucket_of(uint32_t state) { return state < state_buckets - 1 ? state : state_buckets - 1; }
uint32_t state_of_bucket(size_t b) { return b < state_buckets - 1 ? static_cast<uint32_t>(b) : 0xffffffffu; }

// What a container's parents count of it: judged_order's flags, its status without dependencies
// and with them.
struct judged_values {
  uint16_t flags = 0;
  uint8_t members = 8;
  uint8_t combined = 8;
  bool operator==(const judged_values&) const = default;
};

// A container's kept counts: its monitors by state, members (side 0) and dependency monitors
// (side 1), and, when containers are among its children, how many of those kept as nodes judged
// each flag and each status. Child containers that cannot be kept (their members follow states,
// a cycle) are judged in every memo, and so is every container above them.
struct kept_node {
  const void* record = nullptr;
  int64_t id = 0;
  kx6_filter_obj* smart = nullptr;  // a SmartGroup's members hold while its stale-mark count does
  uint64_t generation = 0;
  uint64_t records = 0;  // the records version it was counted under
  bool dead = false;  // replaced; its reads no longer count
  size_t read_count = 0;
  uint32_t counts[2][state_buckets] = {};
  bool has_containers = false;
  uint32_t child_flags[flag_bits] = {};
  uint32_t child_members[orders] = {};   // by the child's status without dependencies
  uint32_t child_combined[orders] = {};  // by the child's status with them
  std::vector<kx6_group_obj*> walked;  // the child containers judged in every memo
  judged_values counted;  // as its parents counted it
  std::vector<kept_node*> parents;  // one per entry among their children
  // The SmartGroups below whose members it counted, with their stale-mark counts then.
  std::vector<std::pair<kx6_filter_obj*, uint64_t>> smarts_below;

  // A SmartGroup's members follow the records' trees (a write may change them), the other
  // containers' children only the collections the structure version counts.
  bool counts_members_of_trees() const { return smart || !smarts_below.empty(); }
};

// A node's status() values: members judged from its children's statuses without dependencies and
// from theirs with them (one value for a node without containers among its children), and its
// dependency monitors' status.
struct node_status {
  int members = 8, members_with = 8, depends = 8;
};

node_status status_of(const kept_node& node) {
  node_status st;
  for (size_t b = 0; b < state_buckets; ++b) {
    const int order = static_cast<int>(kx6_monitor_obj::state_order_of(state_of_bucket(b)));
    if (node.counts[0][b]) st.members = std::min(st.members, order);
    if (node.counts[1][b]) st.depends = std::min(st.depends, order);
  }
  st.members_with = st.members;
  for (size_t o = 0; o < orders; ++o) {
    if (node.child_members[o]) st.members = std::min(st.members, static_cast<int>(o));
    if (node.child_combined[o]) st.members_with = std::min(st.members_with, static_cast<int>(o));
  }
  return st;
}

judged_values values_counted(const kept_node& node) {
  judged_values v;
  for (size_t b = 0; b < state_buckets; ++b) {
    if (node.counts[0][b]) v.flags |= member_flag(state_of_bucket(b));
    if (node.counts[1][b]) v.flags |= member_flag(state_of_bucket(b)) & (f_lost | f_down | f_warn);
  }
  for (size_t i = 0; i < flag_bits; ++i)
    if (node.child_flags[i]) v.flags |= static_cast<uint16_t>(1u << i);
  const node_status st = status_of(node);
  v.members = static_cast<uint8_t>(st.members);
  v.combined = static_cast<uint8_t>(std::min(st.members_with, st.depends));
  return v;
}

// Moves a parent's counts of one child from what it counted to `to` (`from` null: counted anew).
void move_child(kept_node& parent, const judged_values* from, const judged_values& to) {
  if (from) {
    for (size_t i = 0; i < flag_bits; ++i)
      if (from->flags & (1u << i)) --parent.child_flags[i];
    --parent.child_members[std::min<size_t>(from->members, orders - 1)];
    --parent.child_combined[std::min<size_t>(from->combined, orders - 1)];
  }
  for (size_t i = 0; i < flag_bits; ++i)
    if (to.flags & (1u << i)) ++parent.child_flags[i];
  ++parent.child_members[std::min<size_t>(to.members, orders - 1)];
  ++parent.child_combined[std::min<size_t>(to.combined, orders - 1)];
}

// One read of a monitor's state by a node, with the state it was counted as.
struct leaf_read {
  kept_node* of;
  uint8_t side;
  uint8_t bucket;
};

using leaf_key = std::pair<const void*, int64_t>;
struct leaf_key_hash {
  size_t operator()(const leaf_key& k) const {
    return std::hash<const void*>()(k.first) ^ (std::hash<int64_t>()(k.second) * 0x9e3779b97f4a7c15ULL);
  }
};

// The counts of every container judged under one structure version, brought to the state log's
// position `at`. Cells and records are read (never otherwise followed) only while the version is
// the one they were listed under: every monitor and container read then is still held by its
// container or the registry.
struct leaf_store {
  std::mutex mutex;
  uint64_t version = 0;
  uint64_t at = 0;
  std::vector<std::unique_ptr<kept_node>> nodes;
  std::unordered_map<leaf_key, kept_node*, leaf_key_hash> by_key;
  // (state cell, read): sorted up to `sorted`, then as appended since the last catch-up.
  std::vector<std::pair<const void*, leaf_read>> reads;
  size_t sorted = 0;
  size_t dead_reads = 0;

  void reset(uint64_t v) {
    version = v;
    at = config_state_changes_now();
    nodes.clear();
    by_key.clear();
    reads.clear();
    sorted = 0;
    dead_reads = 0;
  }
  // Drops the node and every node that counted it (they count it no longer once made again).
  void kill(kept_node* node) {
    std::vector<kept_node*> todo{node};
    while (!todo.empty()) {
      kept_node* n = todo.back();
      todo.pop_back();
      if (n->dead) continue;
      n->dead = true;
      dead_reads += n->read_count + n->parents.size() + 1;
      by_key.erase({n->record, n->id});
      todo.insert(todo.end(), n->parents.begin(), n->parents.end());
    }
    if (dead_reads > 100000 && dead_reads > reads.size() / 2) compact();
  }
  // Frees the dropped nodes and their reads (a write drops the SmartGroups' nodes every time).
  void compact() {
    sort_reads();
    std::erase_if(reads, [](const auto& r) { return r.second.of->dead; });
    sorted = reads.size();
    for (const std::unique_ptr<kept_node>& n : nodes)
      if (!n->dead) std::erase_if(n->parents, [](const kept_node* p) { return p->dead; });
    std::erase_if(nodes, [](const std::unique_ptr<kept_node>& n) { return n->dead; });
    dead_reads = 0;
  }
  void sort_reads() {
    if (sorted == reads.size()) return;
    const auto by_cell = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::sort(reads.begin() + static_cast<std::ptrdiff_t>(sorted), reads.end(), by_cell);
    std::inplace_merge(reads.begin(), reads.begin() + static_cast<std::ptrdiff_t>(sorted), reads.end(), by_cell);
    sorted = reads.size();
  }
  // Moves the counts by the states changed after `from` (at most `at`), then the flags of the
  // containers above each node whose flags changed; false when the log no longer holds them
  // (everything is reset then).
  bool catch_up(uint64_t from) {
    std::vector<const void*> cells;
    const std::optional<uint64_t> reached = config_state_changes_since(std::min(from, at), cells);
    if (!reached) {
      reset(version);
      return false;
    }
    sort_reads();
    std::vector<kept_node*> moved;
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
        moved.push_back(r.of);
      }
    }
    // Up the tree: a parent is judged again only when a child's flags changed.
    while (!moved.empty()) {
      kept_node* n = moved.back();
      moved.pop_back();
      if (n->dead) continue;
      const judged_values v = values_counted(*n);
      if (v == n->counted) continue;
      for (kept_node* p : n->parents) {
        if (p->dead) continue;
        move_child(*p, &n->counted, v);
        moved.push_back(p);
      }
      n->counted = v;
    }
    at = *reached;
    return true;
  }
};

leaf_store& the_leaves() {
  static leaf_store store;
  return store;
}

// The judged values of a node from its counts, as status() and judged_flags work them out.
void values_of(const kept_node& node, group_status_memo::known& k) {
  const node_status st = status_of(node);
  k.order = node.counted.flags;
  k.members = st.members;
  k.members_with = st.members_with;
  k.combined = std::min(st.members_with, st.depends);
  k.combined_alone = std::min(st.members, st.depends);
  k.above_containers = node.has_containers;
}

// One state read while counting: the cell, the side and the bucket it was counted in.
struct counted_read {
  const void* cell;
  uint8_t side;
  uint8_t bucket;
};

// Whether the node still counts what the container's members are now: with SmartGroups, the
// records version and their stale-mark counts as counted. `changed`: one of them moved (the node
// is stale); false with `changed` unset: not to be used on this thread now.
bool node_holds(const kept_node& node, kx6_filter_obj* smart, uint64_t generation, uint64_t records, bool& changed) {
  changed = true;
  if (node.smart != smart || node.generation != generation) return false;
  if (node.counts_members_of_trees() && node.records != records) return false;
  changed = false;
  for (const auto& [below, counted] : node.smarts_below) {
    uint64_t now = 0;
    if (!below->members_follow_records_version(now)) {
      changed = !below->follows_records_version();  // a rule edited to read states
      return false;
    }
    if (now != counted) {
      changed = true;
      return false;
    }
  }
  return true;
}

// Makes (or finds) the node of a container under structure version `version` (records version
// `records`) and answers its values and the child containers to judge in every memo; false when
// the container is not kept (its members follow states, counted while another reader caught up,
// made meanwhile by another reader). `building`
// holds the containers whose nodes are being made above it. The store's mutex is not held while
// children are listed or counted: a SmartGroup's selection may judge containers itself.
bool make_node(kx6_group_obj* container, uint64_t version, uint64_t records, std::vector<const void*>& building,
               group_status_memo::known* values, std::vector<kx6_group_obj*>* walked) {
  const leaf_key key{container, container->id()};
  const bool own = container->effective_children_are_own();
  kx6_filter_obj* smart = nullptr;
  uint64_t generation = 0;
  if (!own) {
    smart = dynamic_cast<kx6_filter_obj*>(container);
    if (!smart || !smart->members_follow_records_version(generation)) return false;
  }
  leaf_store& store = the_leaves();
  const auto answer = [&](const kept_node& node) {
    if (values) values_of(node, *values);
    if (walked) *walked = node.walked;
    return true;
  };
  {
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.version != version) return false;
    if (auto it = store.by_key.find(key); it != store.by_key.end()) {
      bool changed = false;
      if (node_holds(*it->second, smart, generation, records, changed)) return answer(*it->second);
      if (!changed) return false;
      store.kill(it->second);  // counted for other members
    }
  }
  // Read before the states are: a change after it moves the counts at the next catch-up.
  const uint64_t at = config_state_changes_now();
  auto node = std::make_unique<kept_node>();
  node->record = container;
  node->id = container->id();
  node->smart = smart;
  node->generation = generation;
  node->records = records;
  std::vector<counted_read> cells;
  std::vector<kx6_group_obj*> containers;
  const auto take = [&](config_obj* record, uint8_t side) {
    auto* monitor = dynamic_cast<kx6_monitor_obj*>(record);
    if (!monitor) return;  // judged as nothing
    const auto b = static_cast<uint8_t>(bucket_of(monitor->state.load()));
    ++node->counts[side][b];
    cells.push_back(counted_read{&monitor->state, side, b});
  };
  const auto child = [&](config_obj* c) {
    if (config_is_monitor_type(c->type_id())) take(c, 0);
    else if (kx6_group_obj* g = config_as_group(c)) containers.push_back(g);
  };
  if (own) {
    for (const config_obj_collection::entry& e : container->children().entries())
      if (e.record) child(e.record);
  } else {
    for (config_obj* c : container->list_effective_children(0)) child(c);
  }
  for (const config_obj_collection::entry& e : container->dependencies().entries())
    if (e.record && config_is_monitor_type(e.record->type_id())) take(e.record, 1);
  node->has_containers = !containers.empty();
  if (node->has_containers) {
    building.push_back(container);
    for (kx6_group_obj* c : containers)
      if (std::find(building.begin(), building.end(), static_cast<const void*>(c)) == building.end())
        make_node(c, version, records, building, nullptr, nullptr);
    building.pop_back();
  }
  node->read_count = cells.size();
  std::lock_guard<std::mutex> lock(store.mutex);
  if (store.version != version || store.by_key.count(key)) return false;
  // The next catch-up moves the counts by every state changed since the store's position, so by
  // those changed while this count was made too; counted before a catch-up another reader made
  // meanwhile, it missed those changes.
  if (at < store.at) return false;
  kept_node* made = node.get();
  for (kx6_group_obj* c : containers) {
    auto it = store.by_key.find({c, c->id()});
    kept_node* below = it == store.by_key.end() ? nullptr : it->second;
    if (!below || !below->walked.empty() || (below->counts_members_of_trees() && below->records != records)) {
      made->walked.push_back(c);
      continue;
    }
    below->parents.push_back(made);
    move_child(*made, nullptr, below->counted);
    made->smarts_below.insert(made->smarts_below.end(), below->smarts_below.begin(), below->smarts_below.end());
    if (below->smart) made->smarts_below.emplace_back(below->smart, below->generation);
  }
  std::sort(made->smarts_below.begin(), made->smarts_below.end());
  made->smarts_below.erase(std::unique(made->smarts_below.begin(), made->smarts_below.end()), made->smarts_below.end());
  made->counted = values_counted(*made);
  store.nodes.push_back(std::move(node));
  store.by_key.emplace(key, made);
  for (const counted_read& r : cells) store.reads.emplace_back(r.cell, leaf_read{made, r.side, r.bucket});
  return answer(*made);
}

}  // namespace

group_status_memo::group_status_memo() {
  if (memo_of_thread) return;
  memo_of_thread = this;
  installed_ = true;
  if (!counts_kept.load(std::memory_order_relaxed) || !config_lock_only_reading_here()) return;
  keeps_ = true;
  version_ = config_records_version();
  structure_ = config_structure_version();
  leaf_store& store = the_leaves();
  std::lock_guard<std::mutex> lock(store.mutex);
  if (store.version != structure_) store.reset(structure_);
  else store.catch_up(store.at);
}

group_status_memo::~group_status_memo() {
  if (installed_) memo_of_thread = nullptr;
}

group_status_memo* group_status_memo::active() { return memo_of_thread; }

void group_status_memo::keep_counts(bool on) { counts_kept.store(on, std::memory_order_relaxed); }

void group_status_memo::take_kept(kx6_group_obj* container) {
  if (!keeps_ || !container) return;
  // Entries keep their place in the map while others are added (making a node may judge others).
  known& k = known_[{container, container->id()}];
  if (k.asked) return;
  k.asked = true;
  known values;
  std::vector<kx6_group_obj*> walked;
  std::vector<const void*> building;
  if (!make_node(container, structure_, version_, building, &values, &walked)) return;
  if (walked.empty()) {
    k.order = values.order;
    k.members = values.members;
    k.members_with = values.members_with;
    k.combined = values.combined;
    k.combined_alone = values.combined_alone;
    k.above_containers = values.above_containers;
  } else {
    k.kept_flags = values.order;
    k.walked = std::move(walked);
  }
}
