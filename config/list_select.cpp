#include "config/list_select.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/regex.h"
#include "base/xml.h"
#include "config/group_obj.h"
#include "config/list_attribute_aliases.h"
#include "config/monitor_obj.h"
#include "config/smartgroup_obj.h"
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

// A record's property_matches, with the pattern's answer remembered per property text: a rule
// meets the same few texts (states, types, vendors) over every record.
class pattern_memo {
 public:
  explicit pattern_memo(const regex_program* program) : program_(program) {}

  bool matches(config_obj* record, const char* key) {
    if (!record->property_matches_by_text(key)) return record->property_matches(key, program_);
    sz_ptr text;
    if (!record->get_property(key, text) || !text) return false;
    const std::string_view view(text.get());
    if (auto it = known_.find(view); it != known_.end()) return it->second;
    const bool found = config_obj::text_matches(program_, text.get());
    if (known_.size() < max_texts) known_.emplace(std::string(view), found);
    return found;
  }

 private:
  static constexpr size_t max_texts = 256;  // texts unique to their record would only fill it
  struct text_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  const regex_program* program_;
  std::unordered_map<std::string, bool, text_hash, std::equal_to<>> known_;
};

// The device a monitor belongs to (its parent, when that is a device), with a reference; or null.
config_ref device_of(config_obj* record) {
  auto* monitor = dynamic_cast<kx6_monitor_obj*>(record);
  if (!monitor || monitor->parentid == 0) return nullptr;
  config_ref parent = cfg_containers().find(monitor->parentid);
  if (!parent || parent->type_id() != config_typeid::device) return nullptr;
  return parent;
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

class selection {
 public:
  explicit selection(bool devices) : devices_(devices) {}

  std::unique_ptr<config_obj_collection> run(const xml_obj* criteria) {
    auto result = std::make_unique<config_obj_collection>();
    if (!criteria) return result;
    bool full = false;
    const char* start = value_of(criteria, "start");
    if (start && strcasecmp(start, "full") == 0) {
      for (config_obj* r : all()) result->insert(r);
      full = true;
    }
    each_rule(criteria, [&](const xml_obj* rule, unsigned long mode) {
      const bool adds = (mode & 1) != 0;
      if (adds ? full : result->count() == 0) return true;
      config_obj_collection work;
      config_obj_collection& target = adds ? *result : work;
      if (mode <= 7) match(rule, mode / 2, target);
      if (!adds && work.count() != 0) {
        for (const config_obj_collection::entry& e : work.entries()) result->remove(e.id);
        full = false;
      }
      return true;
    });
    return result;
  }

  // Whether run(criteria) would hold `record`, judged from the record alone: the start holds every
  // record of the kind, and each rule that matches it puts it in (adding) or takes it out
  // (removing). The rules run skips change nothing here: adding to the full start, removing from
  // an empty selection. Empty when a rule needs more than the record: the members of a container,
  // or a device judged by its monitors' properties.
  std::optional<bool> holds(const xml_obj* criteria, config_obj* record) {
    if (!criteria || !record) return false;
    if (devices_ ? record->type_id() != config_typeid::device : !dynamic_cast<kx6_monitor_obj*>(record)) return false;
    const char* start = value_of(criteria, "start");
    bool in = start && strcasecmp(start, "full") == 0;
    bool judged = true;  // false once a rule needs more than the record
    each_rule(criteria, [&](const xml_obj* rule, unsigned long mode) {
      if (mode > 7) return true;
      std::optional<bool> found;
      switch (mode / 2) {
        case 1: found = status_matches(rule, record); break;
        case 2: found = pattern_matches(rule, record); break;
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
  // Every record of the kind in registry order, listed once per evaluation. The caller's read lock
  // keeps the registries' records, so the lists hold no references of their own.
  const std::vector<config_obj*>& all() {
    if (!all_) all_.emplace(devices_ ? registry_records(cfg_containers(), true) : registry_records(cfg_monitors(), false));
    return *all_;
  }
  const std::vector<config_obj*>& monitors() {
    if (!devices_) return all();
    if (!monitors_) monitors_.emplace(registry_records(cfg_monitors(), false));
    return *monitors_;
  }
  static std::vector<config_obj*> registry_records(const config_obj_collection& registry, bool devices_only) {
    std::vector<config_obj*> out;
    out.reserve(registry.count());
    for (const config_obj_collection::entry& e : registry.entries())
      if (e.record && (!devices_only || e.type_id == config_typeid::device)) out.push_back(e.record);
    return out;
  }

  void add(config_obj_collection& target, config_obj* record) {
    if (record && !target.contains(record->id())) target.insert(record);
  }
  void add_device_of(config_obj_collection& target, config_obj* monitor) {
    if (config_ref device = device_of(monitor)) add(target, device.get());
  }

  void match(const xml_obj* rule, unsigned long kind, config_obj_collection& target) {
    switch (kind) {
      case 0: match_membership(rule, target); break;
      case 1: match_status(rule, target); break;
      case 2: match_pattern(rule, target); break;
      case 3: match_tag(rule, target); break;
      default: break;
    }
  }

  void match_membership(const xml_obj* rule, config_obj_collection& target) {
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

  bool status_of_matches(int wanted, config_obj* r) {
    int code = 8;
    if (devices_) code = kx6_group_obj::group_status(r, &visit_, true);
    else if (auto* m = dynamic_cast<kx6_monitor_obj*>(r)) code = static_cast<int>(m->state_order());
    return code_matches(wanted, code);
  }
  void match_status(const xml_obj* rule, config_obj_collection& target) {
    const int wanted = status_code(value_of(rule, "status"));
    if (wanted == -2) return;
    for (config_obj* r : all())
      if (!target.contains(r->id()) && status_of_matches(wanted, r)) add(target, r);
  }
  bool status_matches(const xml_obj* rule, config_obj* r) {
    const int wanted = status_code(value_of(rule, "status"));
    return wanted != -2 && status_of_matches(wanted, r);
  }

  // A pattern rule's keys, those read on monitors and those read on devices, and its program; no
  // program when the rule selects nothing.
  struct pattern_rule {
    std::vector<std::string> monitor_keys, device_keys;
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
      (of_monitor ? p.monitor_keys : p.device_keys).push_back(std::move(key));
    }
    if (p.monitor_keys.empty() && p.device_keys.empty()) return p;
    p.program.reset(regex_compile(pattern, pattern_flags));
    if (p.program->error != 0) p.program.reset();
    return p;
  }
  std::optional<bool> pattern_matches(const xml_obj* rule, config_obj* r) const {
    const pattern_rule p = pattern_of(rule);
    if (!p.program) return false;
    if (devices_ && !p.monitor_keys.empty()) return std::nullopt;  // the device's monitors decide
    for (const std::string& key : devices_ ? p.device_keys : p.monitor_keys)
      if (pattern_memo(p.program.get()).matches(r, key.c_str())) return true;
    return false;
  }

  void match_pattern(const xml_obj* rule, config_obj_collection& target) {
    const pattern_rule p = pattern_of(rule);
    if (!p.program) return;
    const std::vector<std::string>& monitor_keys = p.monitor_keys;
    const std::vector<std::string>& device_keys = p.device_keys;
    pattern_memo memo(p.program.get());
    if (!monitor_keys.empty()) {
      for (config_obj* m : monitors()) {
        if (!devices_ && target.contains(m->id())) continue;
        for (const std::string& key : monitor_keys) {
          if (!memo.matches(m, key.c_str())) continue;
          if (devices_) add_device_of(target, m);
          else add(target, m);
          break;
        }
      }
    }
    if (device_keys.empty()) return;
    for (config_obj* d : all()) {
      if (target.contains(d->id())) continue;
      for (const std::string& key : device_keys)
        if (memo.matches(d, key.c_str())) {
          add(target, d);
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
  void match_tag(const xml_obj* rule, config_obj_collection& target) {
    const char* name = nullptr;
    program_ptr program;
    if (!tag_of(rule, name, program)) return;
    for (config_obj* r : all())
      if (!target.contains(r->id()) && r->tag_matches(name, program.get())) add(target, r);
  }
  static bool tag_matches(const xml_obj* rule, config_obj* r) {
    const char* name = nullptr;
    program_ptr program;
    return tag_of(rule, name, program) && r->tag_matches(name, program.get());
  }

  bool devices_;
  std::optional<std::vector<config_obj*>> all_;
  std::optional<std::vector<config_obj*>> monitors_;
  group_visit_set visit_;  // one status evaluation over all devices
};

}  // namespace

std::unique_ptr<config_obj_collection> select_monitors_by_constraints(const xml_obj* criteria) {
  return selection(false).run(criteria);
}

std::unique_ptr<config_obj_collection> select_devices_by_constraints(const xml_obj* criteria) {
  return selection(true).run(criteria);
}

std::optional<bool> list_selects_record(const xml_obj* criteria, config_obj* record) {
  return selection(says_devices(value_of(criteria, "devices"))).holds(criteria, record);
}

tpl_object_list* list_select_by_constraints(tpl_list_store* store, const xml_obj* criteria) {
  tpl_object_list* list = store ? store->current_list() : nullptr;
  if (!list || !criteria) return nullptr;
  std::unique_ptr<config_obj_collection> selected =
      says_devices(value_of(criteria, "devices")) ? select_devices_by_constraints(criteria)
                                                   : select_monitors_by_constraints(criteria);
  if (!list->busy()) list->add_collection(*selected);
  return list;
}
