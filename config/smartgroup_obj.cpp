#include "config/smartgroup_obj.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/xml.h"
#include "config/config_lock.h"
#include "config/list_select.h"
#include "config/quirks.h"
#include "config/status_version.h"
#include "config/type_ids.h"

namespace {

// The first child element named `name` without case.
xml_obj* find_child_nocase(const xml_obj* node, const char* name) {
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next)
    if (it->is_element() && strcasecmp(it->name, name) == 0) return it->child;
  return nullptr;
}

const char* value_of(const xml_obj* node, const char* name) {
  const xml_value* v = node ? xml_find_value(node, name) : nullptr;
  return v ? v->text : nullptr;
}

// The number of a "subid": its leading decimal digits (none gives 0), as a 32-bit number.
uint32_t leading_number(const char* text) {
  uint64_t n = 0;
  for (const char* p = text; p && std::isdigit(static_cast<unsigned char>(*p)); ++p)
    n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(*p - '0'), UINT32_MAX);
  return static_cast<uint32_t>(n);
}

// The SmartGroups being evaluated on this thread, innermost last. A rule that reaches back to one
// of them (directly or through a container holding it) would evaluate it again without end.
thread_local std::vector<const kx6_filter_obj*> evaluating;

class evaluation_scope {
 public:
  explicit evaluation_scope(const kx6_filter_obj* group) { evaluating.push_back(group); }
  ~evaluation_scope() { evaluating.pop_back(); }
  evaluation_scope(const evaluation_scope&) = delete;
  evaluation_scope& operator=(const evaluation_scope&) = delete;
};

bool being_evaluated(const kx6_filter_obj* group) {
  return std::find(evaluating.begin(), evaluating.end(), group) != evaluating.end();
}

bool being_evaluated_any() { return !evaluating.empty(); }

}  // namespace

kx6_filter_obj::kx6_filter_obj(int64_t id) : kx6_group_obj(id, config_typeid::smart_group) {}

kx6_filter_obj::~kx6_filter_obj() = default;

bool kx6_filter_obj::attach_tree(xml_obj* tree, bool adopt) {
  if (!kx6_group_obj::attach_tree(tree, adopt)) return false;
  number_constraints(this->tree(), true);
  mark_stale();
  return true;
}

bool kx6_filter_obj::selects_devices() const {
  const char* text = value_of(tree(), "devices");
  return text && (strcasecmp(text, "true") == 0 || text[0] == '1');
}

bool kx6_filter_obj::kind_passes(bool monitors, bool devices) const {
  if (!monitors && !devices) return false;
  if (monitors && devices) return true;
  return devices == selects_devices();
}

xml_ptr kx6_filter_obj::criteria_for(wanted_kind kind) const {
  // "devices" as asked: the stored text, or forced for the kind-specific slots (the tree itself is
  // never changed).
  xml_ptr criteria(xml_new());
  const char* devices = kind == wanted_kind::monitors  ? "false"
                        : kind == wanted_kind::devices ? "true"
                                                       : value_of(tree(), "devices");
  if (devices) xml_add_value(criteria.get(), "devices", devices);
  if (const char* start = value_of(tree(), "start")) xml_add_value(criteria.get(), "start", start);
  if (const xml_obj* rules = find_child_nocase(tree(), "constraints"))
    xml_add_child(criteria.get(), "constraints", xml_clone(rules));
  return criteria;
}

std::optional<bool> kx6_filter_obj::holds(config_obj* record) {
  if (being_evaluated(this) || quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).enabled()) return std::nullopt;
  return list_selects_record(criteria_for(wanted_kind::as_stored).get(), record);
}

std::vector<config_obj*> kx6_filter_obj::select(wanted_kind kind) {
  if (being_evaluated(this)) return {};
  evaluation_scope scope(this);
  std::vector<config_obj*> selected = list_select_records(criteria_for(kind).get());
  std::reverse(selected.begin(), selected.end());
  return selected;
}

config_obj_array kx6_filter_obj::array_of(const std::vector<config_obj*>& records) {
  config_obj_array out;
  for (config_obj* r : records) out.adopt(config_ref_add(r).release());
  return out;
}

config_obj_array kx6_filter_obj::array_of(const record_list& records) {
  config_obj_array out;
  for (const config_ref& r : records) out.adopt(config_ref_add(r.get()).release());
  return out;
}

kx6_filter_obj::record_list kx6_filter_obj::kept(const std::vector<config_obj*>& records) {
  record_list out;
  out.reserve(records.size());
  for (config_obj* r : records) out.push_back(config_ref_add(r));
  return out;
}

void kx6_filter_obj::evaluate(config_obj_table& table) {
  for (config_obj* r : select(wanted_kind::as_stored)) table.insert(r);
}

void kx6_filter_obj::collect_ids(config_id_set& set) {
  for (config_obj* r : select(wanted_kind::as_stored)) set.insert(r->id());
}

size_t kx6_filter_obj::readers_waiting() {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return waiting_;
}

config_obj_array kx6_filter_obj::members(bool monitors, bool devices) {
  if (!kind_passes(monitors, devices)) return {};
  const bool caching = quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).enabled();
  if (being_evaluated(this) || (caching && !stale())) {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    return array_of(cache_);
  }

  const uint64_t generation = generation_.load(std::memory_order_acquire);
  // Under a read hold the store changes only as the version counts, so members that follow it are
  // the same while it is; read before the selection, it stands for what the selection reads.
  const bool by_version = !caching && follows_status_version() && config_lock_only_reading_here();
  if (!by_version) {
    const std::vector<config_obj*> found = select(wanted_kind::as_stored);
    if (!caching) return array_of(found);
    std::lock_guard<std::mutex> lock(cache_mutex_);
    cache_ = kept(found);
    // A stale mark that arrived while this evaluation ran may concern what it read: keep it.
    if (generation_.load(std::memory_order_acquire) == generation) stale_.store(false, std::memory_order_release);
    return array_of(cache_);
  }

  // Members that no state decides outlive the state changes of a large store.
  const bool by_records = follows_records_version();
  const uint64_t version = by_records ? config_records_version() : config_status_version();
  std::unique_lock<std::mutex> lock(cache_mutex_);
  const auto current = [&] {
    return of_version_ && of_version_records_ == by_records && of_version_at_ == version &&
           of_version_generation_ == generation;
  };
  // The reader working this version out holds a read hold as this one does and takes no other, so
  // waiting for it cannot wait for a writer. One inside an evaluation works it out itself: the
  // reader it would wait for may be waiting for that evaluation.
  const auto worked_on = [&] {
    return working_ && working_records_ == by_records && working_at_ == version && working_generation_ == generation &&
           !being_evaluated_any();
  };
  while (!current() && worked_on()) {
    ++waiting_;
    worked_out_.wait(lock);
    --waiting_;
  }
  if (current()) return array_of(*of_version_);
  const bool mine = !working_;
  if (mine) {
    working_ = true;
    working_at_ = version;
    working_generation_ = generation;
    working_records_ = by_records;
  }
  lock.unlock();
  struct work_end {
    kx6_filter_obj* self;
    bool mine;
    ~work_end() {
      if (!mine) return;
      {
        std::lock_guard<std::mutex> hold(self->cache_mutex_);
        self->working_ = false;
      }
      self->worked_out_.notify_all();
    }
  } end{this, mine};
  const std::vector<config_obj*> found = select(wanted_kind::as_stored);
  config_obj_array result = array_of(found);
  {
    std::lock_guard<std::mutex> hold(cache_mutex_);
    // After most writes the members are the same records in the same order: the kept list and
    // its references stay (a large SmartGroup's list costs a reference per member each way).
    const auto same = [&] {
      if (!of_version_ || of_version_->size() != found.size()) return false;
      for (size_t i = 0; i < found.size(); ++i)
        if ((*of_version_)[i].get() != found[i]) return false;
      return true;
    };
    if (!same()) of_version_ = kept(found);
    of_version_at_ = version;
    of_version_generation_ = generation;
    of_version_records_ = by_records;
  }
  return result;
}

void kx6_filter_obj::number_constraints(xml_obj* tree, bool strip_dirty) {
  xml_obj* rules = find_child_nocase(tree, "constraints");
  if (!rules) return;
  std::unordered_set<uint32_t> numbers;
  numbers.reserve(14);
  uint32_t next = 0;
  for (xml_item* it = rules->first; it; it = it->next) {
    if (!it->is_element()) continue;
    xml_obj* rule = it->child;
    if (strip_dirty) {
      for (xml_item* v = rule->first; v;) {
        xml_item* following = v->next;
        if (!v->is_element() && strcasecmp(v->name, "dirty") == 0) xml_remove_value(rule, v);
        v = following;
      }
    }
    xml_value* subid = xml_find_value(rule, "subid");
    if (subid) {
      const uint32_t n = leading_number(subid->text);
      if (numbers.insert(n).second) {
        next = std::max(next, n);
        continue;
      }
      xml_remove_value(rule, subid);
    }
    if (next == 0) next = static_cast<uint32_t>(numbers.size());
    while (numbers.count(next)) ++next;
    numbers.insert(next);
    xml_value* fresh = xml_add_value(rule, "subid", std::to_string(next).c_str());
    xml_move_value_first(rule, fresh);
    ++next;
  }
}

bool kx6_filter_obj::has_mode_constraint() const {
  const xml_obj* rules = find_child_nocase(tree(), "constraints");
  for (const xml_item* it = rules ? rules->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* mode = value_of(it->child, "mode");
    if (!mode || !*mode || std::strspn(mode, "0123456789") != std::strlen(mode)) continue;
    const unsigned long m = std::strtoul(mode, nullptr, 10);
    if (m == 2 || m == 3) return true;
  }
  return false;
}

namespace {

// The rule names that read a state's name.
bool name_reads_state(const char* name) {
  return name && (strcasecmp(name, "state.text") == 0 || strcasecmp(name, "mon.state.text") == 0);
}

// The rule names whose values only a write of the store or a state change alters, for SmartGroups
// of monitors and of devices (whose "type" and "state.text" read other values).
bool name_follows_version(const char* name, bool devices) {
  static const char* const both[] = {"name",          "id",         "typeid",          "device.type",
                                     "device.sysname", "device.vendor", "device.os",     "device.sysdesc",
                                     "device.contact", "device.location", "device.id"};
  static const char* const monitors_only[] = {"type", "state.text", "mon.state.text", "mon.parent.name", "enabled"};
  if (!name) return false;
  for (const char* n : both)
    if (strcasecmp(name, n) == 0) return true;
  if (devices) return false;
  for (const char* n : monitors_only)
    if (strcasecmp(name, n) == 0) return true;
  return false;
}

// Whether f(rule, kind) answers true for every rule of the tree whose mode is decimal digits (the
// others are ignored by the selection too), kind being the mode / 2.
template <class F>
bool every_counted_rule(const xml_obj* tree, F&& f) {
  const xml_obj* rules = find_child_nocase(tree, "constraints");
  for (const xml_item* it = rules ? rules->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const xml_obj* rule = it->child;
    const char* mode = value_of(rule, "mode");
    if (!mode || !*mode || std::strspn(mode, "0123456789") != std::strlen(mode)) continue;
    if (!f(rule, std::strtoul(mode, nullptr, 10) / 2)) return false;
  }
  return true;
}

// Whether a rule's names pass `wanted`.
template <class F>
bool names_pass(const xml_obj* rule, F&& wanted) {
  for (const xml_item* v = rule->first; v; v = v->next)
    if (!v->is_element() && std::strcmp(v->name, "name") == 0 && !wanted(v->text)) return false;
  return true;
}

}  // namespace

bool kx6_filter_obj::members_follow_records_version(uint64_t& generation) const {
  generation = generation_.load(std::memory_order_acquire);
  return !quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).enabled() && !being_evaluated_any() &&
         config_lock_only_reading_here() && follows_records_version();
}

bool kx6_filter_obj::follows_records_version() const {
  return follows_status_version() && every_counted_rule(tree(), [](const xml_obj* rule, unsigned long kind) {
           // A status rule reads states, as a name of a state does.
           return kind == 2 && names_pass(rule, [](const char* name) { return !name_reads_state(name); });
         });
}

bool kx6_filter_obj::follows_status_version() const {
  const bool devices = selects_devices();
  return every_counted_rule(tree(), [devices](const xml_obj* rule, unsigned long kind) {
    if (kind == 1) return true;  // by state
    if (kind != 2) return false;  // a container's members or tags: another record's selection
    return names_pass(rule, [devices](const char* name) { return name_follows_version(name, devices); });
  });
}

// ---- container slots ----

config_obj_array kx6_filter_obj::list_child_monitors(bool) { return array_of(select(wanted_kind::monitors)); }

config_obj_array kx6_filter_obj::list_child_containers(bool) { return array_of(select(wanted_kind::devices)); }

config_obj_array kx6_filter_obj::list_effective_children(int flag) {
  if (flag != 0) return {};
  return members(true, true);
}

void kx6_filter_obj::table_child_containers(config_obj_table&, bool) {}

void kx6_filter_obj::table_child_monitors(config_obj_table& table, bool) { evaluate(table); }

bool kx6_filter_obj::collect_monitor_ids(config_id_set& child_set, config_id_set&) {
  collect_ids(child_set);
  return true;
}

bool kx6_filter_obj::collect_container_ids(config_id_set&, config_id_set&) { return true; }

bool kx6_filter_obj::collect_children_walk(config_obj_collection& collection, bool, bool monitors, bool containers,
                                           group_walk&) {
  if (!kind_passes(monitors, containers)) return true;
  for (config_obj* r : select(wanted_kind::as_stored))
    if (!collection.contains(r->id())) collection.insert(r);
  return true;
}

const char* kx6_filter_obj::class_property(const char* key, bool for_write, std::string& scratch,
                                           bool& handled) const {
  if (const char* rest = strip_prefix(key, ".filter.")) {
    handled = false;
    return rest;
  }
  return kx6_group_obj::class_property(key, for_write, scratch, handled);
}

// ---- stale marks ----

namespace {

template <typename Wanted>
void mark_smartgroups(Wanted wanted) {
  for (const config_obj_collection::entry& e : cfg_containers().entries()) {
    if (e.type_id != config_typeid::smart_group) continue;
    if (auto* group = dynamic_cast<kx6_filter_obj*>(e.record); group && wanted(*group)) group->mark_stale();
  }
}

}  // namespace

void config_mark_smartgroups_stale() {
  mark_smartgroups([](const kx6_filter_obj&) { return true; });
}

void config_mark_state_smartgroups_stale() {
  mark_smartgroups([](const kx6_filter_obj& group) { return group.has_mode_constraint(); });
}
