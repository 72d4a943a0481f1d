#include "config/list_select.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "base/regex.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/edit_journal.h"
#include "config/group_obj.h"
#include "config/list_attribute_aliases.h"
#include "config/monitor_obj.h"
#include "config/smartgroup_obj.h"
#include "config/status_version.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"

namespace {

constexpr uint16_t pattern_flags = 0x4600;  // lenient, dot matches all, multi-line

bool says_devices(const char* text) { return text && (strcasecmp(text, "true") == 0 || text[0] == '1'); }

bool all_digits(const char* text) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

const char* value_of(const xml_obj* node, const char* name) {
  const xml_value* v = xml_find_value(node, name);
  return v ? v->text : nullptr;
}

// The state code a status word selects; -1 for "offline" (every other code), -2 for an unknown word.
int status_code(const char* word) {
  if (!word) return -2;
  if (strcasecmp(word, "up") == 0) return 6;
  if (strcasecmp(word, "warn") == 0) return 2;
  if (strcasecmp(word, "down") == 0) return 1;
  if (strcasecmp(word, "lost") == 0) return 0;
  if (strcasecmp(word, "offline") == 0) return -1;
  return -2;
}

bool code_matches(int wanted, int code) {
  if (wanted == -1) return code != 0 && code != 1 && code != 2 && code != 6;
  return wanted == code;
}

struct program_deleter {
  void operator()(regex_program* p) const { regex_free(p); }
};
using program_ptr = std::unique_ptr<regex_program, program_deleter>;

// The records of one kind in registry order (each also as a monitor, or null), listed again only
// when the registry changed: every rule of every selection walks them, and the registry's own
// entries cost a cache miss each. The registry's references keep them while its change count
// stays the same.
struct listing {
  std::vector<config_obj*> records;
  std::vector<kx6_monitor_obj*> monitors;
  std::vector<uint32_t> not_plain;  // positions of records that are no plain monitor, ascending
  // Position by id, for the few records a write changed (positions_by_id).
  mutable std::once_flag index_made;
  mutable std::unordered_map<int64_t, uint32_t> index;
};

// The monitors of cfg_monitors, or the devices of cfg_containers.
std::shared_ptr<const listing> listing_of(bool devices_only) {
  const config_obj_collection& registry = devices_only ? cfg_containers() : cfg_monitors();
  struct slot {
    uint64_t changes = 0;
    std::shared_ptr<const listing> kept;
  };
  static std::mutex mutex;
  static slot slots[2];
  slot& s = slots[devices_only ? 1 : 0];
  const uint64_t changes = registry.changes();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (s.kept && s.changes == changes) return s.kept;
  }
  auto made = std::make_shared<listing>();
  made->records.reserve(registry.count());
  for (const config_obj_collection::entry& e : registry.entries())
    if (e.record && (!devices_only || e.type_id == config_typeid::device)) made->records.push_back(e.record);
  made->monitors.reserve(made->records.size());
  for (config_obj* r : made->records) {
    auto* monitor = dynamic_cast<kx6_monitor_obj*>(r);
    if (!monitor || typeid(*monitor) != typeid(kx6_monitor_obj))
      made->not_plain.push_back(static_cast<uint32_t>(made->monitors.size()));
    made->monitors.push_back(monitor);
  }
  // A change while listing (possible only outside the read lock) leaves nothing kept.
  if (registry.changes() == changes) {
    std::lock_guard<std::mutex> lock(mutex);
    s.changes = changes;
    s.kept = made;
  }
  return made;
}

// The answers of a pattern over the texts it met: a rule meets the same few texts (states, types,
// vendors) over every record.
class text_memo {
 public:
  explicit text_memo(const regex_program* program) : program_(program) {}
  bool matches(const char* text) {
    const std::string_view view(text);
    if (auto it = known_.find(view); it != known_.end()) return it->second;
    const bool found = config_obj::text_matches(program_, text);
    if (known_.size() < max_texts) known_.emplace(std::string(view), found);
    return found;
  }
  const regex_program* program() const { return program_; }

 private:
  static constexpr size_t max_texts = 256;  // texts unique to their record would only fill it
  struct text_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  const regex_program* program_;
  std::unordered_map<std::string, bool, text_hash, std::equal_to<>> known_;
};

// A record's property_matches for one key, prepared once per rule. For a plain monitor record the
// answer of ".mon.type" follows its kind alone, that of ".mon.schedule" its state's name, and that
// of a one-name tree key (such as "enabled") the texts of the tree's values of that name; other
// records and keys take the property's text (or the record's own search) as any reader does.
class key_matcher {
 public:
  explicit key_matcher(std::string key) : key_(std::move(key)) {
    const char* rest = mon_key_rest(key_.c_str());
    if (rest && strcasecmp(rest, "type") == 0) how_ = by_kind;
    else if (rest && strcasecmp(rest, "schedule") == 0) how_ = by_state;
    else if (!rest && !key_.empty() && key_.size() < 128 && key_ != "?" &&
             key_.find_first_of("/\\") == std::string::npos && strncasecmp(key_.c_str(), "devicename", 10) != 0)
      how_ = by_tree_value;
  }

  // Whether only the store's changes alter what the key reads of a monitor: its kind, its switch
  // ("enabled").
  bool written_only() const { return how_ == by_kind || (how_ == by_tree_value && key_ == "enabled"); }
  // The same of a device: its properties (the type, the vendor and the rest, as the device itself
  // or as its monitors' parent names them).
  bool written_only_on_devices() const {
    return strncasecmp(key_.c_str(), ".grp.props/", 11) == 0 || strncasecmp(key_.c_str(), ".mon.parent.props/", 18) == 0;
  }
  // Whether what the key reads of a plain monitor is its state's name, or its kind.
  bool reads_state() const { return how_ == by_state; }
  bool reads_kind() const { return how_ == by_kind; }
  const std::string& key() const { return key_; }

  bool matches(config_obj* record, kx6_monitor_obj* monitor, text_memo& memo) {
    if (monitor && how_ != generic && typeid(*monitor) == typeid(kx6_monitor_obj)) {
      switch (how_) {
        case by_kind: {
          const uint32_t kind = monitor->type_id();
          if (auto it = kinds_.find(kind); it != kinds_.end()) return it->second;
          const bool found = generic_match(record, memo);
          kinds_.emplace(kind, found);
          return found;
        }
        case by_state: {
          const char* name = kx6_monitor_obj::state_name(monitor->state.load(std::memory_order_relaxed));
          return name && memo.matches(name);
        }
        case by_tree_value: {
          const char* name = key_.c_str();
          for (const xml_item* it = record->tree() ? record->tree()->first : nullptr; it; it = it->next)
            if (!it->is_element() && it->name[0] == name[0] && std::strcmp(it->name, name) == 0 &&
                memo.matches(it->text))
              return true;
          return false;
        }
        case generic: break;
      }
    }
    return generic_match(record, memo);
  }

 private:
  // The rest of a ".mon." key (compared as the monitor's lookup compares it), or null.
  static const char* mon_key_rest(const char* key) {
    return strncasecmp(key, ".mon.", 5) == 0 ? key + 5 : nullptr;
  }
  bool generic_match(config_obj* record, text_memo& memo) {
    if (!record->property_matches_by_text(key_.c_str())) return record->property_matches(key_.c_str(), memo.program());
    sz_ptr text;
    if (!record->get_property(key_.c_str(), text) || !text) return false;
    return memo.matches(text.get());
  }

  enum { generic, by_kind, by_state, by_tree_value } how_ = generic;
  std::string key_;
  std::unordered_map<uint32_t, bool> kinds_;
};

// The position of each record of a listing by id, made when first asked.
const std::unordered_map<int64_t, uint32_t>& positions_by_id(const listing& of) {
  std::call_once(of.index_made, [&] {
    of.index.reserve(of.records.size());
    for (uint32_t pos = 0; pos < of.records.size(); ++pos) of.index.emplace(of.records[pos]->id(), pos);
  });
  return of.index;
}

// The positions of a listing's records that a pattern rule on written-only keys matches, kept under
// the structure version: a state change leaves them, and so does a write for a rule on kinds
// alone. A rule that reads trees (`reads_trees`: "enabled", a device's properties) catches up
// through the edit journal: after a write only the records it noted are judged again; past an
// unknown write, or more than the journal holds, they are worked out afresh. `always` are the
// positions judged every time (records whose answer is no plain reading of kind or tree), never
// kept. One slot per kind of records and of rule; `signature` names the rule (pattern and keys);
// `work_out` answers the positions afresh, `judge(pos)` one position. Under a read hold only: a
// writer's own changes are not counted yet.
template <class F, class J>
std::vector<uint32_t> written_matches(bool devices, bool reads_trees, const std::shared_ptr<const listing>& of,
                                      const std::string& signature, const std::vector<uint32_t>& always,
                                      F&& work_out, J&& judge) {
  struct kept_rule {
    uint64_t journal_at = 0;
    std::shared_ptr<const std::vector<uint32_t>> positions;  // ascending, none of `always`
  };
  struct slot {
    std::shared_ptr<const listing> of;  // held, so that another listing never takes its address
    uint64_t structure = 0;
    std::unordered_map<std::string, kept_rule> by_rule;
  };
  static std::mutex mutex;
  static slot slots[4];  // the monitors' listing, the devices'; rules on kinds, rules on trees
  slot& kept = slots[(devices ? 2 : 0) + (reads_trees ? 1 : 0)];
  constexpr size_t most_rules = 64;  // a few SmartGroups and lists ask; others are worked out each time
  // Read before the matches are worked out: they stand for what they read.
  const uint64_t structure = config_structure_version();
  const uint64_t journal_at = config_journal_now();
  std::optional<kept_rule> before;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (kept.of == of && kept.structure == structure)
      if (auto it = kept.by_rule.find(signature); it != kept.by_rule.end()) before = it->second;
  }
  const auto is_always = [&](uint32_t pos) { return std::binary_search(always.begin(), always.end(), pos); };
  std::shared_ptr<const std::vector<uint32_t>> made;
  std::vector<int64_t> ids;
  uint64_t reached = 0;
  if (before && (!reads_trees || before->journal_at == journal_at)) {
    made = before->positions;
  } else if (before && config_journal_since(before->journal_at, ids, reached)) {
    const std::unordered_map<int64_t, uint32_t>& index = positions_by_id(*of);
    std::vector<uint32_t> again;
    for (int64_t id : ids)
      if (auto it = index.find(id); it != index.end() && !is_always(it->second)) again.push_back(it->second);
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());
    auto positions = std::make_shared<std::vector<uint32_t>>();
    positions->reserve(before->positions->size() + again.size());
    const std::vector<uint32_t>& old = *before->positions;
    size_t i = 0;
    for (uint32_t pos : again) {
      for (; i < old.size() && old[i] < pos; ++i) positions->push_back(old[i]);
      if (i < old.size() && old[i] == pos) ++i;
      if (judge(pos)) positions->push_back(pos);
    }
    positions->insert(positions->end(), old.begin() + static_cast<std::ptrdiff_t>(i), old.end());
    made = std::move(positions);
  } else {
    auto positions = std::make_shared<std::vector<uint32_t>>(work_out());
    positions->erase(std::remove_if(positions->begin(), positions->end(), is_always), positions->end());
    made = std::move(positions);
  }
  if (made != (before ? before->positions : nullptr)) {
    std::lock_guard<std::mutex> lock(mutex);
    // A reader that began before another's change must not put back older matches.
    if (kept.structure < structure || (kept.structure == structure && kept.of != of)) {
      kept.of = of;
      kept.structure = structure;
      kept.by_rule.clear();
    }
    if (kept.of == of && kept.structure == structure) {
      auto it = kept.by_rule.find(signature);
      if (it == kept.by_rule.end()) {
        if (kept.by_rule.size() < most_rules) kept.by_rule.emplace(signature, kept_rule{journal_at, made});
      } else if (it->second.journal_at < journal_at) {
        it->second = kept_rule{journal_at, made};
      }
    }
  }
  // The kept matches and the positions judged here, in ascending order.
  std::vector<uint32_t> out;
  out.reserve(made->size() + always.size());
  size_t i = 0;
  for (uint32_t pos : always) {
    for (; i < made->size() && (*made)[i] < pos; ++i) out.push_back((*made)[i]);
    if (judge(pos)) out.push_back(pos);
  }
  out.insert(out.end(), made->begin() + static_cast<std::ptrdiff_t>(i), made->end());
  return out;
}

std::atomic<bool> state_answers_kept{true};
std::atomic<bool> written_matches_kept{true};

// Whether a pattern rule on written-only keys may take its kept matches here: under a read hold
// only (a writer's own changes are not counted yet).
bool may_keep_written_matches() {
  return written_matches_kept.load(std::memory_order_relaxed) && config_lock_only_reading_here();
}

// Whether a rule reading states may take its kept answers here: under a read hold only (a writer's
// own changes are not counted yet).
bool may_keep_state_answers() {
  return state_answers_kept.load(std::memory_order_relaxed) && config_lock_only_reading_here();
}

// Which records' answers read which monitor's state, for one listing under one records version: a
// monitor's rule reads the monitor's own state, a device's status its monitors' and its dependency
// monitors'. `always` are the devices judged afresh every time (containers among their children, or
// children not their own).
struct state_readers {
  std::vector<std::pair<const void*, uint32_t>> of_cell;  // (state cell, position), sorted
  std::vector<uint32_t> always;                           // ascending
};

// A rule's answer per position, as of a position of the state log.
struct state_answers {
  uint64_t at = 0;
  std::vector<uint8_t> in;
};

// The answers of rules that read states (a status rule; a monitors' pattern rule over the state's
// name beside written-only values), kept with the state log's position: a later selection judges
// again only the records reading a monitor whose state changed since, so a state change costs its
// readers instead of a walk of the store. Kept under the structure version (`by_structure`) where
// the answers read nothing but states, kinds and which records the containers hold (a status rule,
// a state's name beside kinds), so a write of trees keeps them too; under the records version where
// they read a tree beside ("enabled"). One slot per kind of records and version. `judge(pos)` answers a position afresh; `rule_always` are positions a rule
// judges afresh every time beside the readers' own. Under a read hold only; nothing foreign is
// called under the slot's mutex. Calls hit(pos, false) in ascending order for each kept match and
// hit(pos, true) in its place for each position the caller must judge itself.
template <class Build, class Judge, class Hit>
void state_matches(bool devices, bool by_structure, const std::shared_ptr<const listing>& of,
                   const std::string& signature, Build&& build_readers, const std::vector<uint32_t>& rule_always,
                   Judge&& judge, Hit&& hit) {
  struct slot {
    std::shared_ptr<const listing> of;
    uint64_t version = 0;
    std::shared_ptr<const state_readers> readers;
    std::unordered_map<std::string, std::shared_ptr<const state_answers>> by_rule;
  };
  static std::mutex mutex;
  static slot slots[4];
  slot& kept = slots[(devices ? 2 : 0) + (by_structure ? 1 : 0)];
  constexpr size_t most_rules = 64;
  const uint64_t version = by_structure ? config_structure_version() : config_records_version();
  std::shared_ptr<const state_readers> readers;
  std::shared_ptr<const state_answers> before;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (kept.of == of && kept.version == version) {
      readers = kept.readers;
      if (auto it = kept.by_rule.find(signature); it != kept.by_rule.end()) before = it->second;
    }
  }
  if (!readers) readers = std::make_shared<const state_readers>(build_readers());
  // The positions judged every time (by the caller, in order), never kept.
  std::vector<uint32_t> fresh;
  std::merge(readers->always.begin(), readers->always.end(), rule_always.begin(), rule_always.end(),
             std::back_inserter(fresh));
  const auto is_fresh = [&](uint32_t pos) { return std::binary_search(fresh.begin(), fresh.end(), pos); };
  const size_t n = of->records.size();
  auto answers = std::make_shared<state_answers>();
  std::vector<const void*> changed;
  std::optional<uint64_t> reached;
  if (before) reached = config_state_changes_since(before->at, changed);
  if (reached) {
    answers->at = *reached;
    answers->in = before->in;
    for (const void* cell : changed) {
      auto it = std::lower_bound(readers->of_cell.begin(), readers->of_cell.end(), std::make_pair(cell, uint32_t{0}));
      for (; it != readers->of_cell.end() && it->first == cell; ++it)
        if (!is_fresh(it->second)) answers->in[it->second] = judge(it->second);
    }
  } else {
    // Read before the states are: a change after it is in the log for the next selection.
    answers->at = config_state_changes_now();
    answers->in.assign(n, 0);
    size_t next = 0;
    for (uint32_t pos = 0; pos < n; ++pos) {
      if (next < fresh.size() && fresh[next] == pos) {
        while (next < fresh.size() && fresh[next] == pos) ++next;
        continue;
      }
      answers->in[pos] = judge(pos);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A reader that began before another's change must not put back older answers.
    if (kept.version < version || (kept.version == version && kept.of != of)) {
      kept.of = of;
      kept.version = version;
      kept.readers.reset();
      kept.by_rule.clear();
    }
    if (kept.of == of && kept.version == version) {
      if (!kept.readers) kept.readers = readers;
      auto it = kept.by_rule.find(signature);
      if (it == kept.by_rule.end()) {
        if (kept.by_rule.size() < most_rules) kept.by_rule.emplace(signature, answers);
      } else if (it->second->at < answers->at) {
        it->second = answers;
      }
    }
  }
  size_t next = 0;
  for (uint32_t pos = 0; pos < n; ++pos) {
    if (next < fresh.size() && fresh[next] == pos) {
      while (next < fresh.size() && fresh[next] == pos) ++next;
      hit(pos, true);
    } else if (answers->in[pos]) {
      hit(pos, false);
    }
  }
}

// Calls f(rule, mode) for each rule of the criteria whose mode is decimal digits, in order, while
// f answers true.
template <class F>
void each_rule(const xml_obj* criteria, F&& f) {
  const xml_obj* rules = xml_find_child(criteria, "constraints");
  for (const xml_item* it = rules ? rules->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const xml_obj* rule = it->child;
    const char* mode_text = value_of(rule, "mode");
    if (!all_digits(mode_text)) continue;
    if (!f(rule, std::strtoul(mode_text, nullptr, 10))) return;
  }
}

// A set of records of the selection's universe (the registry's records, then any others a
// container rule found), by position, in the order they were added; a record removed and added
// again goes to the end, as in a collection.
class record_set {
 public:
  bool contains(uint32_t pos) const { return pos < seq_.size() && seq_[pos] != 0; }
  size_t count() const { return count_; }
  void add(uint32_t pos, config_obj* record, config_obj* stored) {
    if (pos >= seq_.size()) seq_.resize(std::max<size_t>(pos + 1, seq_.size() * 2));
    if (seq_[pos] != 0) return;
    order_.push_back(pos);
    seq_[pos] = static_cast<uint32_t>(order_.size());
    ++count_;
    if (record != stored) other_[pos] = record;
  }
  void remove(uint32_t pos) {
    if (!contains(pos)) return;
    seq_[pos] = 0;
    --count_;
    other_.erase(pos);
  }
  void reserve(size_t n) {
    seq_.resize(std::max(seq_.size(), n));
    order_.reserve(n);
  }
  // f(pos, record) for each record held, in order; `stored` answers a position's universe record.
  template <class F, class S>
  void each(S&& stored, F&& f) const {
    for (size_t i = 0; i < order_.size(); ++i) {
      const uint32_t pos = order_[i];
      if (seq_[pos] != i + 1) continue;
      auto it = other_.find(pos);
      f(pos, it != other_.end() ? it->second : stored(pos));
    }
  }

 private:
  std::vector<uint32_t> seq_;    // per position: 0, or its place in order_ plus one
  std::vector<uint32_t> order_;  // positions as added; stale where seq_ no longer points here
  size_t count_ = 0;
  // A record added under an id whose universe record is another object (a container's child the
  // registry replaced), answered instead of it.
  std::unordered_map<uint32_t, config_obj*> other_;
};

class selection {
 public:
  explicit selection(bool devices) : devices_(devices) {}

  // The selected records in order, without references (the caller's read lock keeps them).
  std::vector<config_obj*> run(const xml_obj* criteria) {
    std::vector<config_obj*> out;
    if (!criteria) return out;
    record_set result;
    bool full = false;
    const char* start = value_of(criteria, "start");
    if (start && strcasecmp(start, "full") == 0) {
      const size_t n = all().size();
      result.reserve(n);
      for (uint32_t pos = 0; pos < n; ++pos) result.add(pos, all()[pos], all()[pos]);
      full = true;
    }
    each_rule(criteria, [&](const xml_obj* rule, unsigned long mode) {
      const bool adds = (mode & 1) != 0;
      if (adds ? full : result.count() == 0) return true;
      record_set work;
      record_set& target = adds ? result : work;
      if (mode <= 7) match(rule, mode / 2, target);
      if (!adds && work.count() != 0) {
        work.each([&](uint32_t p) { return at(p); }, [&](uint32_t pos, config_obj*) { result.remove(pos); });
        full = false;
      }
      return true;
    });
    out.reserve(result.count());
    result.each([&](uint32_t p) { return at(p); }, [&](uint32_t, config_obj* r) { out.push_back(r); });
    return out;
  }

  // Whether run(criteria) would hold `record`, judged from the record alone: the start holds every
  // record of the kind, and each rule that matches it puts it in (adding) or takes it out
  // (removing). The rules run skips change nothing here: adding to the full start, removing from
  // an empty selection. Empty when a rule needs more than the record: the members of a container,
  // or a device judged by its monitors' properties.
  std::optional<bool> holds(const xml_obj* criteria, config_obj* record) {
    if (!criteria || !record) return false;
    auto* monitor = dynamic_cast<kx6_monitor_obj*>(record);
    if (devices_ ? record->type_id() != config_typeid::device : !monitor) return false;
    const char* start = value_of(criteria, "start");
    bool in = start && strcasecmp(start, "full") == 0;
    bool judged = true;  // false once a rule needs more than the record
    each_rule(criteria, [&](const xml_obj* rule, unsigned long mode) {
      if (mode > 7) return true;
      std::optional<bool> found;
      switch (mode / 2) {
        case 1: found = status_matches(rule, record, monitor); break;
        case 2: found = pattern_matches(rule, record, monitor); break;
        case 3: found = tag_matches(rule, record); break;
        default: break;
      }
      if (!found) judged = false;
      else if (*found) in = (mode & 1) != 0;
      return judged;
    });
    if (!judged) return std::nullopt;
    return in;
  }

 private:
  // Every record of the kind in registry order.
  const std::vector<config_obj*>& all() {
    if (!all_) all_ = listing_of(devices_);
    return all_->records;
  }
  const listing& monitors() {
    if (!devices_) {
      all();
      return *all_;
    }
    if (!monitors_) monitors_ = listing_of(false);
    return *monitors_;
  }
  // The record at a position of the universe.
  config_obj* at(uint32_t pos) {
    const size_t n = all().size();
    return pos < n ? all()[pos] : extra_[pos - n];
  }
  // The position of the record's id, a new one past the registry's for an id it lacks.
  uint32_t position_of(config_obj* record) {
    if (!index_) {
      index_.emplace();
      index_->reserve(all().size());
      for (uint32_t pos = 0; pos < all().size(); ++pos) index_->emplace(all()[pos]->id(), pos);
    }
    auto [it, added] = index_->emplace(record->id(), static_cast<uint32_t>(all().size() + extra_.size()));
    if (added) extra_.push_back(record);
    return it->second;
  }

  void add(record_set& target, config_obj* record) {
    if (!record) return;
    const uint32_t pos = position_of(record);
    target.add(pos, record, at(pos));
  }
  // The device a monitor belongs to (its parent, when that is a device), or null.
  static config_obj* device_of(kx6_monitor_obj* monitor) {
    if (!monitor || monitor->parentid == 0) return nullptr;
    config_obj* parent = cfg_containers().peek(monitor->parentid);
    if (!parent || parent->type_id() != config_typeid::device) return nullptr;
    return parent;
  }
  void add_device_of(record_set& target, config_obj* monitor) {
    add(target, device_of(dynamic_cast<kx6_monitor_obj*>(monitor)));
  }

  void match(const xml_obj* rule, unsigned long kind, record_set& target) {
    switch (kind) {
      case 0: match_membership(rule, target); break;
      case 1: match_status(rule, target); break;
      case 2: match_pattern(rule, target); break;
      case 3: match_tag(rule, target); break;
      default: break;
    }
  }

  void match_membership(const xml_obj* rule, record_set& target) {
    int64_t id = 0;
    if (!config_read_decimal_id(value_of(rule, "id"), id)) return;
    config_ref container = cfg_containers().find(id);
    kx6_group_obj* group = config_as_group(container.get());
    if (!group) return;
    if (devices_ && container->type_id() == config_typeid::device) {
      add(target, container.get());
      return;
    }
    const auto take = [&](config_obj* monitor) {
      if (devices_) add_device_of(target, monitor);
      else add(target, monitor);
    };
    // A SmartGroup of devices lists no monitors among its children: what it holds are the monitors
    // its own rules select, read as monitors, wherever it stands below the container.
    const auto take_selected = [&](config_obj* container) {
      auto* smart = dynamic_cast<kx6_filter_obj*>(container);
      if (!smart || !smart->selects_devices()) return;
      for (config_obj* monitor : smart->list_child_monitors(false)) take(monitor);
    };
    config_obj_collection found;
    group->collect_children(&found, true, true, true);
    take_selected(group);
    for (const config_obj_collection::entry& e : found.entries()) {
      if (config_is_monitor_type(e.type_id)) take(e.record);
      else if (e.type_id == config_typeid::smart_group) take_selected(e.record);
    }
  }

  bool status_of_matches(int wanted, config_obj* r, kx6_monitor_obj* monitor) {
    int code = 8;
    if (devices_) code = kx6_group_obj::group_status(r, &visit_, true);
    else if (monitor) code = static_cast<int>(monitor->state_order());
    return code_matches(wanted, code);
  }
  void match_status(const xml_obj* rule, record_set& target) {
    const int wanted = status_code(value_of(rule, "status"));
    if (wanted == -2) return;
    const std::vector<config_obj*>& records = all();
    const std::vector<kx6_monitor_obj*>& as_monitors = all_->monitors;
    if (may_keep_state_answers()) {
      // A status reads states of the records the containers hold, never a tree.
      state_matches(
          devices_, true, all_, "status " + std::to_string(wanted), [this] { return readers_of_states(); }, {},
          [&](uint32_t pos) {
            kx6_group_obj* device = devices_ ? config_as_group(records[pos]) : nullptr;
            const int code = devices_ ? (device ? plain_device_status(device) : 8)
                                      : (as_monitors[pos] ? static_cast<int>(as_monitors[pos]->state_order()) : 8);
            return code_matches(wanted, code);
          },
          [&](uint32_t pos, bool judge_here) {
            if (target.contains(pos)) return;
            if (!judge_here || status_of_matches(wanted, records[pos], as_monitors[pos]))
              target.add(pos, records[pos], records[pos]);
          });
      return;
    }
    for (uint32_t pos = 0; pos < records.size(); ++pos)
      if (!target.contains(pos) && status_of_matches(wanted, records[pos], as_monitors[pos]))
        target.add(pos, records[pos], records[pos]);
  }
  // Which positions' answers read which monitor's state (see state_readers): each monitor its own;
  // each device the monitors among its children and dependencies, or, with a container among its
  // children or children not its own, judged afresh every time.
  state_readers readers_of_states() {
    state_readers r;
    const listing& l = *all_;
    r.of_cell.reserve(devices_ ? l.records.size() * 4 : l.records.size());
    const auto reads = [&](config_obj* record, uint32_t pos) {
      if (auto* monitor = dynamic_cast<kx6_monitor_obj*>(record)) r.of_cell.emplace_back(&monitor->state, pos);
    };
    for (uint32_t pos = 0; pos < l.records.size(); ++pos) {
      if (!devices_) {
        reads(l.records[pos], pos);
        continue;
      }
      kx6_group_obj* device = config_as_group(l.records[pos]);
      if (!device) continue;  // judged as nothing, whatever the states
      bool walks_on = !device->effective_children_are_own();
      for (const config_obj_collection::entry& e : device->children().entries()) {
        if (walks_on) break;
        if (!e.record) continue;
        if (config_is_monitor_type(e.record->type_id())) reads(e.record, pos);
        else if (config_as_group(e.record)) walks_on = true;
      }
      if (walks_on) {
        r.always.push_back(pos);
        continue;
      }
      for (const config_obj_collection::entry& e : device->dependencies().entries())
        if (e.record && config_is_monitor_type(e.record->type_id())) reads(e.record, pos);
    }
    std::sort(r.of_cell.begin(), r.of_cell.end());
    r.of_cell.erase(std::unique(r.of_cell.begin(), r.of_cell.end()), r.of_cell.end());
    return r;
  }
  // A device's status with its dependencies, as kx6_group_obj::status judges a container whose own
  // children are all monitors: the worst state order among them and its dependency monitors.
  static int plain_device_status(kx6_group_obj* device) {
    const auto order = [](config_obj* record) {
      auto* monitor = dynamic_cast<kx6_monitor_obj*>(record);
      return monitor ? static_cast<int>(monitor->state_order()) : 8;
    };
    int code = 8;
    for (const config_obj_collection* side : {&device->children(), &device->dependencies()})
      for (const config_obj_collection::entry& e : side->entries())
        if (e.record && config_is_monitor_type(e.record->type_id())) code = std::min(code, order(e.record));
    return code;
  }

  bool status_matches(const xml_obj* rule, config_obj* r, kx6_monitor_obj* monitor) {
    const int wanted = status_code(value_of(rule, "status"));
    return wanted != -2 && status_of_matches(wanted, r, monitor);
  }

  // A pattern rule's keys, those read on monitors and those read on devices, and its program; no
  // program when the rule selects nothing.
  struct pattern_rule {
    std::vector<key_matcher> monitor_keys, device_keys;
    program_ptr program;
  };
  pattern_rule pattern_of(const xml_obj* rule) const {
    pattern_rule p;
    const char* pattern = value_of(rule, "regex");
    if (!pattern || !*pattern) return p;
    for (const xml_item* it = rule->first; it; it = it->next) {
      if (it->is_element() || std::strcmp(it->name, "name") != 0) continue;
      const list_attribute_alias* alias = list_attribute_alias_find(it->text);
      if (!devices_) {
        p.monitor_keys.emplace_back(alias ? alias->monitor_key : it->text);
        continue;
      }
      std::string key = alias ? (alias->parent_key ? alias->parent_key : alias->monitor_key) : it->text;
      const char* bare = key.c_str() + (key[0] == '.' ? 1 : 0);
      const bool of_monitor = strncasecmp(bare, "mon.", 4) == 0 && strncasecmp(bare, "mon.parent.", 11) != 0;
      (of_monitor ? p.monitor_keys : p.device_keys).emplace_back(std::move(key));
    }
    if (p.monitor_keys.empty() && p.device_keys.empty()) return p;
    p.program.reset(regex_compile(pattern, pattern_flags));
    if (p.program->error != 0) p.program.reset();
    return p;
  }
  std::optional<bool> pattern_matches(const xml_obj* rule, config_obj* r, kx6_monitor_obj* monitor) const {
    pattern_rule p = pattern_of(rule);
    if (!p.program) return false;
    if (devices_ && !p.monitor_keys.empty()) return std::nullopt;  // the device's monitors decide
    text_memo memo(p.program.get());
    for (key_matcher& key : devices_ ? p.device_keys : p.monitor_keys)
      if (key.matches(r, devices_ ? nullptr : monitor, memo)) return true;
    return false;
  }

  void match_pattern(const xml_obj* rule, record_set& target) {
    pattern_rule p = pattern_of(rule);
    if (!p.program) return;
    text_memo memo(p.program.get());
    std::vector<key_matcher>& keys = devices_ ? p.device_keys : p.monitor_keys;
    const bool written_only =
        !keys.empty() && (devices_ ? p.monitor_keys.empty() : p.device_keys.empty()) &&
        std::all_of(keys.begin(), keys.end(), [this](const key_matcher& k) {
          return devices_ ? k.written_only_on_devices() : k.written_only();
        });
    if (written_only && may_keep_written_matches()) {
      std::string signature = std::string(devices_ ? "d" : "m") + value_of(rule, "regex");
      for (const key_matcher& key : keys) signature.append(1, '\0').append(key.key());
      all();
      const listing& records = *all_;
      // A monitor's kind never changes; "enabled" and a device's properties are the trees'.
      const bool reads_trees =
          devices_ || !std::all_of(keys.begin(), keys.end(), [](const key_matcher& k) { return k.reads_kind(); });
      const auto judge = [&](uint32_t pos) {
        for (key_matcher& key : keys)
          if (key.matches(records.records[pos], devices_ ? nullptr : records.monitors[pos], memo)) return true;
        return false;
      };
      static const std::vector<uint32_t> none;
      const std::vector<uint32_t> found = written_matches(
          devices_, reads_trees, all_, signature, devices_ ? none : records.not_plain,
          [&] {
            std::vector<uint32_t> positions;
            for (uint32_t pos = 0; pos < records.records.size(); ++pos)
              if (judge(pos)) positions.push_back(pos);
            return positions;
          },
          judge);
      for (const uint32_t pos : found)
        if (!target.contains(pos)) target.add(pos, records.records[pos], records.records[pos]);
      return;
    }
    const bool reads_states_beside_written =
        !devices_ && !keys.empty() && p.device_keys.empty() &&
        std::any_of(keys.begin(), keys.end(), [](const key_matcher& k) { return k.reads_state(); }) &&
        std::all_of(keys.begin(), keys.end(),
                    [](const key_matcher& k) { return k.reads_state() || k.written_only(); });
    if (reads_states_beside_written && may_keep_state_answers()) {
      std::string signature = std::string("pattern ") + value_of(rule, "regex");
      for (const key_matcher& key : keys) signature.append(1, '\0').append(key.key());
      const listing& records = monitors();
      const auto judge = [&](uint32_t pos) {
        for (key_matcher& key : keys)
          if (key.matches(records.records[pos], records.monitors[pos], memo)) return true;
        return false;
      };
      // Beside a state's name, kinds keep under the structure version; "enabled" is a tree's.
      const bool by_structure =
          std::all_of(keys.begin(), keys.end(), [](const key_matcher& k) { return k.reads_state() || k.reads_kind(); });
      state_matches(
          false, by_structure, all_, signature, [this] { return readers_of_states(); }, records.not_plain, judge,
          [&](uint32_t pos, bool judge_here) {
            if (!target.contains(pos) && (!judge_here || judge(pos)))
              target.add(pos, records.records[pos], records.records[pos]);
          });
      return;
    }
    if (!p.monitor_keys.empty()) {
      const listing& mons = monitors();
      for (uint32_t pos = 0; pos < mons.records.size(); ++pos) {
        config_obj* m = mons.records[pos];
        kx6_monitor_obj* monitor = mons.monitors[pos];
        config_obj* device = nullptr;
        if (devices_) {
          device = device_of(monitor);
          if (!device) continue;  // the match would add nothing
          if (target.contains(position_of(device))) continue;
        } else if (target.contains(pos)) {
          continue;
        }
        for (key_matcher& key : p.monitor_keys) {
          if (!key.matches(m, monitor, memo)) continue;
          if (devices_) add(target, device);
          else target.add(pos, m, m);
          break;
        }
      }
    }
    if (p.device_keys.empty()) return;
    const std::vector<config_obj*>& records = all();
    for (uint32_t pos = 0; pos < records.size(); ++pos) {
      if (target.contains(pos)) continue;
      for (key_matcher& key : p.device_keys)
        if (key.matches(records[pos], nullptr, memo)) {
          target.add(pos, records[pos], records[pos]);
          break;
        }
    }
  }

  // A tag rule's name and program (none: any value); false when the rule selects nothing.
  static bool tag_of(const xml_obj* rule, const char*& name, program_ptr& program) {
    name = value_of(rule, "tagname");
    if (!name || !*name) return false;
    const char* pattern = value_of(rule, "regex");
    if (pattern && *pattern) {
      program.reset(regex_compile(pattern, pattern_flags));
      if (program->error != 0) return false;
    }
    return true;
  }
  void match_tag(const xml_obj* rule, record_set& target) {
    const char* name = nullptr;
    program_ptr program;
    if (!tag_of(rule, name, program)) return;
    const std::vector<config_obj*>& records = all();
    for (uint32_t pos = 0; pos < records.size(); ++pos)
      if (!target.contains(pos) && records[pos]->tag_matches(name, program.get()))
        target.add(pos, records[pos], records[pos]);
  }
  static bool tag_matches(const xml_obj* rule, config_obj* r) {
    const char* name = nullptr;
    program_ptr program;
    return tag_of(rule, name, program) && r->tag_matches(name, program.get());
  }

  bool devices_;
  std::shared_ptr<const listing> all_;
  std::shared_ptr<const listing> monitors_;
  std::optional<std::unordered_map<int64_t, uint32_t>> index_;  // id -> position, made when first needed
  std::vector<config_obj*> extra_;  // records past the registry's, by position
  group_visit_set visit_;           // one status evaluation over all devices
};

std::unique_ptr<config_obj_collection> collection_of(const std::vector<config_obj*>& records) {
  auto out = std::make_unique<config_obj_collection>();
  for (config_obj* r : records) out->insert(r);
  return out;
}

}  // namespace

std::unique_ptr<config_obj_collection> select_monitors_by_constraints(const xml_obj* criteria) {
  return collection_of(selection(false).run(criteria));
}

std::unique_ptr<config_obj_collection> select_devices_by_constraints(const xml_obj* criteria) {
  return collection_of(selection(true).run(criteria));
}

std::vector<config_obj*> list_select_records(const xml_obj* criteria) {
  return selection(says_devices(value_of(criteria, "devices"))).run(criteria);
}

void list_select_keep_state_answers(bool on) { state_answers_kept.store(on, std::memory_order_relaxed); }

void list_select_keep_written_matches(bool on) { written_matches_kept.store(on, std::memory_order_relaxed); }

std::optional<bool> list_selects_record(const xml_obj* criteria, config_obj* record) {
  return selection(says_devices(value_of(criteria, "devices"))).holds(criteria, record);
}

tpl_object_list* list_select_by_constraints(tpl_list_store* store, const xml_obj* criteria) {
  tpl_object_list* list = store ? store->current_list() : nullptr;
  if (!list || !criteria) return nullptr;
  const std::vector<config_obj*> selected = list_select_records(criteria);
  if (!list->busy())
    for (config_obj* r : selected) list->add(r);
  return list;
}
