// Container status aggregation: the status slot, the one state and the counts every view shows
// (judge, judged_order), and the summary text and icon key built from them.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/memq.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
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

namespace {
thread_local group_status_memo* memo_of_thread = nullptr;
}  // namespace

group_status_memo::group_status_memo() {
  if (memo_of_thread) return;
  memo_of_thread = this;
  installed_ = true;
}

group_status_memo::~group_status_memo() {
  if (installed_) memo_of_thread = nullptr;
}

group_status_memo* group_status_memo::active() { return memo_of_thread; }

int kx6_group_obj::status(group_visit_set* visit, bool with_dependencies) {
  if (!visit) return 8;
  const int known = with_dependencies ? visit->second(id_) : visit->first(id_);
  if (known >= 0) return known;
  group_status_memo::known* memo = nullptr;
  if (group_status_memo* m = group_status_memo::active()) {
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
