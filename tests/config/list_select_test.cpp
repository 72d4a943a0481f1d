// The list selection against a plain selection written here from the contract in
// config/list_select.h (each rule judged record by record through the records' own property, tag
// and status lookups): the same records, the same objects, in the same order, over a table of rule
// kinds, modes, starts and hostile patterns, on a store with records that defeat shortcuts.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <functional>
#include <string>
#include <vector>

#include "base/regex.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/edit_journal.h"
#include "config/group_obj.h"
#include "config/list_attribute_aliases.h"
#include "config/list_select.h"
#include "config/monitor_obj.h"
#include "config/record_file.h"
#include "config/record_save.h"
#include "config/smartgroup_obj.h"
#include "config/status_version.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"
#include "container_fixture.h"
#include "harness/temp_folder.h"

namespace {

using namespace config_typeid;

// ---- the plain selection ----

const char* text_of(const xml_obj* node, const char* name) {
  const xml_value* v = node ? xml_find_value(node, name) : nullptr;
  return v ? v->text : nullptr;
}

struct plain_selection {
  bool devices;
  std::vector<config_obj*> held;  // in order
  group_visit_set visit;

  int index_of(int64_t id) const {
    for (size_t i = 0; i < held.size(); ++i)
      if (held[i]->id() == id) return static_cast<int>(i);
    return -1;
  }
  static void put(std::vector<config_obj*>& list, config_obj* r) {
    if (!r) return;
    for (config_obj* x : list)
      if (x->id() == r->id()) return;
    list.push_back(r);
  }
  std::vector<config_obj*> kind() const {
    std::vector<config_obj*> out;
    const config_obj_collection& registry = devices ? cfg_containers() : cfg_monitors();
    for (const config_obj_collection::entry& e : registry.entries())
      if (!devices || e.type_id == device) out.push_back(e.record);
    return out;
  }
  static config_obj* device_of(config_obj* r) {
    auto* m = dynamic_cast<kx6_monitor_obj*>(r);
    config_obj* parent = m && m->parentid ? cfg_containers().peek(m->parentid) : nullptr;
    return parent && parent->type_id() == device ? parent : nullptr;
  }

  // What a rule of that kind matches, in the order it finds it; nullopt where it matches nothing.
  std::vector<config_obj*> matches(const xml_obj* rule, unsigned long what) {
    std::vector<config_obj*> out;
    if (what == 0) {
      int64_t id = 0;
      if (!config_read_decimal_id(text_of(rule, "id"), id)) return out;
      config_ref c = cfg_containers().find(id);
      kx6_group_obj* group = config_as_group(c.get());
      if (!group) return out;
      if (devices && c->type_id() == device) {
        put(out, c.get());
        return out;
      }
      auto take = [&](config_obj* m) { put(out, devices ? device_of(m) : m); };
      auto take_smart = [&](config_obj* x) {
        auto* s = dynamic_cast<kx6_filter_obj*>(x);
        if (s && s->selects_devices())
          for (config_obj* m : s->list_child_monitors(false)) take(m);
      };
      config_obj_collection found;
      group->collect_children(&found, true, true, true);
      take_smart(group);
      for (const config_obj_collection::entry& e : found.entries()) {
        if (config_is_monitor_type(e.type_id)) take(e.record);
        else if (e.type_id == smart_group) take_smart(e.record);
      }
      return out;
    }
    if (what == 1) {
      const char* word = text_of(rule, "status");
      const char* words[] = {"lost", "down", "warn", "", "", "", "up"};
      for (config_obj* r : kind()) {
        int code = 8;
        if (devices) code = kx6_group_obj::group_status(r, &visit, true);
        else if (auto* m = dynamic_cast<kx6_monitor_obj*>(r)) code = static_cast<int>(m->state_order());
        bool hit = false;
        if (word && strcasecmp(word, "offline") == 0) hit = code != 0 && code != 1 && code != 2 && code != 6;
        else if (word && code >= 0 && code <= 6 && *words[code]) hit = strcasecmp(word, words[code]) == 0;
        if (hit) put(out, r);
      }
      return out;
    }
    if (what == 2) {
      const char* pattern = text_of(rule, "regex");
      if (!pattern || !*pattern) return out;
      std::vector<std::string> on_monitors, on_devices;
      for (const xml_item* it = rule->first; it; it = it->next) {
        if (it->is_element() || std::strcmp(it->name, "name") != 0) continue;
        const list_attribute_alias* a = list_attribute_alias_find(it->text);
        std::string key = a ? a->monitor_key : it->text;
        if (devices && a && a->parent_key) key = a->parent_key;
        const std::string bare = key[0] == '.' ? key.substr(1) : key;
        const bool of_monitor = !devices || (strncasecmp(bare.c_str(), "mon.", 4) == 0 &&
                                             strncasecmp(bare.c_str(), "mon.parent.", 11) != 0);
        (of_monitor ? on_monitors : on_devices).push_back(key);
      }
      if (on_monitors.empty() && on_devices.empty()) return out;
      regex_program* program = regex_compile(pattern, 0x4600);
      if (program->error == 0) {
        auto any = [&](config_obj* r, const std::vector<std::string>& keys) {
          for (const std::string& k : keys)
            if (r->property_matches(k.c_str(), program)) return true;
          return false;
        };
        for (config_obj* m : cfg_monitors().get_all())
          if (!on_monitors.empty() && any(m, on_monitors)) put(out, devices ? device_of(m) : m);
        if (devices)
          for (config_obj* d : kind())
            if (any(d, on_devices)) put(out, d);
      }
      regex_free(program);
      return out;
    }
    if (what == 3) {
      const char* name = text_of(rule, "tagname");
      const char* pattern = text_of(rule, "regex");
      if (!name || !*name) return out;
      regex_program* program = pattern && *pattern ? regex_compile(pattern, 0x4600) : nullptr;
      if (!program || program->error == 0)
        for (config_obj* r : kind())
          if (r->tag_matches(name, program)) put(out, r);
      if (program) regex_free(program);
    }
    return out;
  }

  std::vector<config_obj*> run(const xml_obj* criteria) {
    const char* d = text_of(criteria, "devices");
    devices = d && (strcasecmp(d, "true") == 0 || d[0] == '1');
    const char* start = text_of(criteria, "start");
    bool full = start && strcasecmp(start, "full") == 0;
    if (full) held = kind();
    const xml_obj* rules = xml_find_child(criteria, "constraints");
    for (const xml_item* it = rules ? rules->first : nullptr; it; it = it->next) {
      if (!it->is_element()) continue;
      const char* mode_text = text_of(it->child, "mode");
      if (!mode_text || !*mode_text || std::strspn(mode_text, "0123456789") != std::strlen(mode_text)) continue;
      const unsigned long mode = std::strtoul(mode_text, nullptr, 10);
      const bool adds = mode & 1;
      if (adds ? full : held.empty()) continue;
      const std::vector<config_obj*> found = mode <= 7 ? matches(it->child, mode / 2) : std::vector<config_obj*>{};
      if (adds) {
        for (config_obj* r : found)
          if (index_of(r->id()) < 0) held.push_back(r);
      } else if (!found.empty()) {
        for (config_obj* r : found)
          if (int i = index_of(r->id()); i >= 0) held.erase(held.begin() + i);
        full = false;
      }
    }
    return held;
  }
};

// ---- the store ----

// A monitor kind whose lookups answer otherwise than a plain monitor's for its kind, state name and
// tree values: a selection must ask such a record itself.
class odd_monitor : public kx6_monitor_obj {
 public:
  explicit odd_monitor(int64_t id) : kx6_monitor_obj(id, 16, nullptr, false) {}
  bool get_property(const char* key, sz_ptr& out) override {
    if (key && (strcasecmp(key, ".mon.type") == 0 || strcasecmp(key, ".mon.schedule") == 0)) {
      out = sz_dup("cpu maintenance");
      return true;
    }
    return kx6_monitor_obj::get_property(key, out);
  }
  bool property_matches(const char* key, const regex_program* program) override {
    if (key && std::strcmp(key, "enabled") == 0) return config_obj::text_matches(program, "false");
    return kx6_monitor_obj::property_matches(key, program);
  }
};

class ListSelection : public kx_test::container_fixture {
 protected:
  void SetUp() override {
    root = add(root_group, 1, nullptr, "<nv><ui><name>Root</name></ui></nv>");
    cfg_root_group_id() = 1;
    servers = add(group, 2, root, "<nv><ui><name>servers</name></ui></nv>");
    const char* kinds[] = {"router", "server", "Server", "", "hub_sw"};
    const uint32_t types[] = {36, 35, 200, 31, 16, 36};
    const uint32_t states[] = {MONITOR_UP,          MONITOR_WARN,     MONITOR_DOWN,      MONITOR_LOST,
                               MONITOR_SUSPENDED,   MONITOR_DISABLED, MONITOR_MAINTENANCE, MONITOR_UNINITIALIZED,
                               MONITOR_LISTENING};
    int64_t next = 100;
    for (int d = 0; d < 6; ++d) {
      kx6_group_obj* dev = add(device, 10 + d, d % 2 ? servers : root,
                               "<nv><ui><name>device " + std::to_string(d) + "</name></ui></nv><props><type>" +
                                   kinds[d % 5] + "</type><vendor>v" + std::to_string(d % 3) +
                                   "</vendor></props>" + (d == 3 ? "<tags><tag><name>site</name><value>north</value>"
                                                                  "</tag></tags>"
                                                                : ""));
      dev->set_parent_id(d % 2 ? 2 : 1);
      for (int m = 0; m < 6; ++m, ++next) monitor(next, types[(d + m) % 6], states[(d * 6 + m) % 9], dev, m);
    }
    // A monitor below a group, not a device; one whose lookups are its own; one no registry holds.
    monitor(next++, 31, MONITOR_DOWN, servers, 1);
    config_ref odd(new odd_monitor(next));
    add_tree(static_cast<kx6_monitor_obj*>(odd.get()), next++, 16, "true", "odd");
    static_cast<kx6_monitor_obj*>(odd.get())->state = MONITOR_UP;
    cfg_monitors().insert(odd.get());
    config_as_group(cfg_containers().peek(12))->adopt(odd.get());
    static_cast<kx6_monitor_obj*>(odd.get())->parentid = 12;
    unlisted.reset(new kx6_monitor_obj(next, 36, nullptr, false));
    add_tree(static_cast<kx6_monitor_obj*>(unlisted.get()), next++, 36, "true", "unlisted");
    static_cast<kx6_monitor_obj*>(unlisted.get())->state = MONITOR_DOWN;
    servers->adopt(unlisted.get());
    add(smart_group, 50, servers,
        "<devices>true</devices><start>empty</start><constraints><c><mode>3</mode><status>warn</status></c>"
        "</constraints>");
  }
  void TearDown() override {
    container_fixture::TearDown();
    unlisted.reset();
  }

  static void add_tree(kx6_monitor_obj* m, int64_t id, uint32_t type, const char* enabled, const std::string& name,
                       const std::string& extra = "") {
    const std::string text = "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><enabled>" + enabled +
                             "</enabled><testing><up>60</up><warn>60</warn><down>60</down><lost>60</lost></testing>"
                             "<notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>1</maxtest>"
                             "<nv><ui><name>" +
                             name + "</name></ui><addr>10.0.0." + std::to_string(id % 7) + "</addr></nv>" + extra +
                             "</monitor>";
    EXPECT_TRUE(m->attach_tree(xml_parse(text.c_str()), true)) << text;
  }

  // Monitor `m` of a device: every third disabled (one of them with a second "enabled" that says
  // true), some tagged, names that repeat and one long one.
  void monitor(int64_t id, uint32_t type, uint32_t state, kx6_group_obj* parent, int m) {
    config_ref r(config_create_object(type, id));
    auto* mon = static_cast<kx6_monitor_obj*>(r.get());
    std::string extra;
    if (m == 2) extra = "<tags><tag><name>site</name><value>south</value></tag><tag><name>Site</name></tag></tags>";
    if (id == 104) extra += "<enabled>true</enabled>";
    const std::string name = id == 107 ? std::string(3000, 'a') : "mon " + std::to_string(id % 4);
    add_tree(mon, id, type, m % 3 == 1 ? "false" : (m == 3 ? "TRUE" : "true"), name, extra);
    mon->state = state;
    cfg_monitors().insert(mon);
    parent->adopt(mon);
    mon->parentid = parent->id();
  }

  static std::vector<config_obj*> records(tpl_object_list* list) {
    std::vector<config_obj*> out;
    for (size_t i = 0; list && i < list->count(); ++i) out.push_back(list->at(i));
    return out;
  }
  static std::vector<config_obj*> records(const config_obj_collection& c) {
    std::vector<config_obj*> out;
    for (const config_obj_collection::entry& e : c.entries()) out.push_back(e.record);
    return out;
  }
  static std::string ids(const std::vector<config_obj*>& list) {
    std::string out;
    for (config_obj* r : list) out += std::to_string(r->id()) + " ";
    return out;
  }

  // Every form of the selection agrees with the plain one, records and order.
  void expect_same(const std::string& criteria_text) {
    SCOPED_TRACE(criteria_text);
    xml_ptr criteria(xml_parse(criteria_text.c_str()));
    ASSERT_TRUE(criteria);
    const std::vector<config_obj*> want = plain_selection{}.run(criteria.get());
    const char* d = text_of(criteria.get(), "devices");
    const bool devices = d && (strcasecmp(d, "true") == 0 || d[0] == '1');
    EXPECT_EQ(ids(list_select_records(criteria.get())), ids(want));
    EXPECT_EQ(list_select_records(criteria.get()), want);
    tpl_list_store store;
    EXPECT_EQ(records(list_select_by_constraints(&store, criteria.get())), want);
    const std::unique_ptr<config_obj_collection> c =
        devices ? select_devices_by_constraints(criteria.get()) : select_monitors_by_constraints(criteria.get());
    EXPECT_EQ(records(*c), want);
  }

  kx6_group_obj *root = nullptr, *servers = nullptr;
  config_ref unlisted;

  // One change of the store or the states at random, of every kind a running service makes:
  // states set through the state operations and directly, turned and turned back, more changes at
  // once than the state log holds (`before_bulk` runs first), monitors added, deleted, moved,
  // switched off, renamed, dependencies and containers given to devices and taken back.
  template <class F>
  void change_at_random(std::mt19937& random, F&& before_bulk) {
    static const uint32_t states[] = {MONITOR_UP,          MONITOR_WARN,          MONITOR_DOWN,
                                      MONITOR_LOST,        MONITOR_SUSPENDED,     MONITOR_DISABLED,
                                      MONITOR_MAINTENANCE, MONITOR_UNINITIALIZED, MONITOR_LISTENING};
    const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    const auto any_device = [&]() -> kx6_group_obj* { return config_as_group(cfg_containers().peek(10 + pick(6))); };
    const config_obj_array all = cfg_monitors().get_all();
    ASSERT_FALSE(all.size() == 0);
    auto* m = static_cast<kx6_monitor_obj*>(all[pick(all.size())]);
    switch (pick(13)) {
      case 0:
      case 1: m->change_state(states[pick(9)]); break;
      case 2: m->state = states[pick(9)]; break;
      case 3: {  // turned and turned back before anyone looks
        const uint32_t was = m->state;
        m->change_state(was == MONITOR_DOWN ? MONITOR_UP : MONITOR_DOWN);
        m->change_state(was);
        break;
      }
      case 4: {  // switched off or on, as the monitor's page does
        config_store_hold hold("test", true);
        const bool off = m->state != MONITOR_DISABLED;
        xml_set_value(m->tree(), "enabled", off ? "false" : "true");
        m->change_state(off ? MONITOR_DISABLED : MONITOR_UNINITIALIZED);
        break;
      }
      case 5: {  // added
        config_store_hold hold("test", true);
        monitor(next_id++, 36, states[pick(9)], any_device(), static_cast<int>(pick(6)));
        break;
      }
      case 6: {  // deleted
        config_store_hold hold("test", true);
        const config_ref keep = cfg_monitors().find(m->id());
        if (kx6_group_obj* parent = config_as_group(cfg_containers().peek(m->parentid))) parent->remove_child(m->id());
        cfg_monitors().remove(m->id());
        break;
      }
      case 7: {  // moved to another device
        config_store_hold hold("test", true);
        kx6_group_obj* to = any_device();
        if (kx6_group_obj* parent = config_as_group(cfg_containers().peek(m->parentid))) parent->remove_child(m->id());
        to->adopt(m);
        m->parentid = to->id();
        break;
      }
      case 8: {  // a dependency of a device, or one no longer (the monitor no registry holds among them)
        config_store_hold hold("test", true);
        kx6_group_obj* d = any_device();
        config_obj* dependency = pick(4) == 0 ? unlisted.get() : m;
        if (d->dependencies().peek(dependency->id())) d->dependencies().remove(dependency->id());
        else d->dependencies().insert(dependency);
        break;
      }
      case 9: {  // a container among a device's children, then not
        config_store_hold hold("test", true);
        kx6_group_obj* d = config_as_group(cfg_containers().peek(14));
        if (group_in_device) d->children().remove(2);
        else d->children().insert(servers);
        group_in_device = !group_in_device;
        break;
      }
      case 10: {  // more changes at once than the state log holds
        before_bulk();
        // Every monitor's state, then so many turns of one that the log no longer holds the first.
        for (config_obj* r : cfg_monitors().get_all()) static_cast<kx6_monitor_obj*>(r)->state = states[pick(9)];
        for (int i = 0; i < 9000; ++i) m->state = i % 2 ? MONITOR_UP : MONITOR_DOWN;
        break;
      }
      case 11: {  // renamed
        config_store_hold hold("test", true);
        xml_set_value(xml_find_path(m->tree(), "nv/ui", nullptr, nullptr, false), "name",
                      ("renamed " + std::to_string(pick(100))).c_str());
        break;
      }
      default: static_cast<kx6_monitor_obj*>(unlisted.get())->change_state(states[pick(9)]); break;
    }
  }

  int64_t next_id = 2000;
  bool group_in_device = false;
};

// Rule lists of every kind and mode, adding and removing in turn, hostile patterns among them.
const char* const rule_lists[] = {
    "",
    "<c><mode>1</mode><id>2</id></c>",
    "<c><mode>1</mode><id>1</id></c><c><mode>0</mode><id>13</id></c><c><mode>1</mode><id>13</id></c>",
    "<c><mode>1</mode><id>12</id></c><c><mode>1</mode><id>50</id></c><c><mode>1</mode><id>999</id></c>",
    "<c><mode>1</mode><id>12x</id></c><c><mode>1</mode><id>-1</id></c><c><mode>1</mode><id>1000</id></c>",
    "<c><mode>3</mode><status>down</status></c><c><mode>3</mode><status>WARN</status></c>",
    "<c><mode>3</mode><status>offline</status></c><c><mode>2</mode><status>lost</status></c>",
    "<c><mode>3</mode><status>up</status></c><c><mode>2</mode><status>up</status></c><c><mode>3</mode>"
    "<status>up</status></c>",
    "<c><mode>3</mode><status>nonsense</status></c><c><mode>3</mode></c><c><mode>3</mode><status>lost</status></c>",
    "<c><mode>5</mode><name>type</name><regex>\\i(cpu)</regex></c>",
    "<c><mode>5</mode><name>type</name><regex>\\i(memory)</regex></c><c><mode>5</mode><name>type</name>"
    "<regex>^drive</regex></c>",
    "<c><mode>5</mode><name>enabled</name><regex>\\i(false)</regex></c>",
    "<c><mode>5</mode><name>enabled</name><regex>^true$</regex></c><c><mode>4</mode><name>enabled</name>"
    "<regex>TRUE</regex></c>",
    "<c><mode>5</mode><name>state.text</name><regex>\\i(suspended)</regex></c><c><mode>5</mode>"
    "<name>mon.state.text</name><regex>\\i(maintenance)</regex></c>",
    "<c><mode>5</mode><name>device.type</name><regex>\\i(server)</regex></c>",
    "<c><mode>5</mode><name>device.type</name><regex>^$</regex></c><c><mode>5</mode><name>device.vendor</name>"
    "<regex>v1</regex></c>",
    "<c><mode>5</mode><name>name</name><regex>mon [13]</regex><name>type</name></c>",
    "<c><mode>5</mode><name>name</name><regex>(a|aa)*$</regex></c>",
    "<c><mode>5</mode><name>name</name><regex>(</regex></c><c><mode>5</mode><name>name</name><regex></regex></c>",
    "<c><mode>5</mode><name>name</name><regex>[z-a]</regex></c><c><mode>5</mode><name>type</name><regex>.*</regex></c>",
    "<c><mode>5</mode><name>mon.failures</name><regex>^0$</regex></c><c><mode>5</mode><name>nv/addr</name>"
    "<regex>10\\.0\\.0\\.[24]</regex></c>",
    "<c><mode>5</mode><name>?</name><regex>.</regex></c><c><mode>5</mode><name>devicename</name><regex>1</regex></c>",
    "<c><mode>5</mode><name>.mon.type</name><regex>CPU</regex></c><c><mode>5</mode><name>.MON.Schedule</name>"
    "<regex>down</regex></c>",
    "<c><mode>5</mode><name>mon.parent.name</name><regex>device [02]</regex></c>",
    "<c><mode>5</mode><name>.mon.nv/ui/name</name><regex>mon 2</regex></c><c><mode>5</mode><name>unknown.key</name>"
    "<regex>.</regex></c>",
    "<c><mode>7</mode><tagname>site</tagname></c><c><mode>6</mode><tagname>SITE</tagname><regex>south</regex></c>",
    "<c><mode>7</mode><tagname>site</tagname><regex>(</regex></c><c><mode>7</mode><tagname></tagname></c>",
    "<c><mode>9</mode><id>2</id></c><c><mode>3a</mode><status>up</status></c><c><mode></mode></c><c>"
    "<status>up</status></c><c><mode>03</mode><status>warn</status></c>",
    "<c><mode>3</mode><status>up</status></c><c><mode>4</mode><name>type</name><regex>cpu</regex></c>"
    "<c><mode>1</mode><id>10</id></c><c><mode>6</mode><tagname>site</tagname></c><c><mode>5</mode><name>name</name>"
    "<regex>mon 0</regex></c>",
};

TEST_F(ListSelection, EveryRuleSelectsAsThePlainSelection) {
  for (const char* start : {"", "<start>full</start>", "<start>FULL</start>", "<start>empty</start>"})
    for (const char* devices : {"", "<devices>false</devices>", "<devices>true</devices>", "<devices>1x</devices>"})
      for (const char* rules : rule_lists)
        expect_same(std::string("<criteria>") + devices + start + "<constraints>" + rules +
                    "</constraints></criteria>");
  EXPECT_TRUE(list_select_records(nullptr).empty());
}

// Under a read hold the matches of rules on written-only values are kept between selections: every
// rule list still selects as the plain selection, the first time and the kept time.
TEST_F(ListSelection, EveryRuleSelectsAsThePlainSelectionUnderAReadHold) {
  config_store_hold hold("test", false);
  for (const char* start : {"", "<start>full</start>", "<start>empty</start>"})
    for (const char* devices : {"", "<devices>true</devices>"})
      for (const char* rules : rule_lists)
        for (int twice = 0; twice < 2; ++twice)
          expect_same(std::string("<criteria>") + devices + start + "<constraints>" + rules +
                      "</constraints></criteria>");
}

// What a rule on values only the store's changes alter selects ("enabled" of monitors, a device's
// properties) is kept while the records version is the same: a write of the store or any other
// change the version counts selects afresh, a state change does not.
TEST_F(ListSelection, WrittenOnlyMatchesFollowTheWritesAndOutliveStateChanges) {
  struct rule_case {
    const char* criteria;
    int64_t id;  // the record switched in and out; first of its kind in the registry
    bool device;
    const char* in;
    const char* out;
  };
  const rule_case cases[] = {
      {"<c><constraints><c><mode>5</mode><name>enabled</name><regex>\\i(false)</regex></c></constraints></c>", 100,
       false, "false", "true"},
      {"<c><devices>true</devices><constraints><c><mode>5</mode><name>device.type</name><regex>\\i(server)</regex>"
       "</c></constraints></c>",
       10, true, "server", "router"},
  };
  for (const rule_case& c : cases) {
    SCOPED_TRACE(c.criteria);
    xml_ptr criteria(xml_parse(c.criteria));
    const std::string head = std::to_string(c.id) + " ";
    const auto set = [&](const char* value) {
      if (c.device) xml_set_value(xml_find_child(cfg_containers().peek(c.id)->tree(), "props"), "type", value);
      else xml_set_value(cfg_monitors().peek(c.id)->tree(), "enabled", value);
    };
    const auto selected = [&] {
      config_store_hold hold("test", false);
      expect_same(c.criteria);
      return ids(list_select_records(criteria.get()));
    };
    const std::string first = selected();
    EXPECT_EQ(first.find(head), std::string::npos) << first;
    {
      config_store_hold hold("test", true);
      set(c.in);
    }
    EXPECT_EQ(selected().find(head), 0u);
    {
      config_store_hold hold("test", true);
      set(c.out);
    }
    EXPECT_EQ(selected(), first);
    // Kept indeed: a change behind the store's back shows only once the version moves, and a
    // state change does not move it.
    set(c.in);
    auto* other = static_cast<kx6_monitor_obj*>(cfg_monitors().peek(103));
    other->change_state(other->state == MONITOR_UP ? MONITOR_DOWN : MONITOR_UP);
    {
      config_store_hold hold("test", false);
      EXPECT_EQ(ids(list_select_records(criteria.get())), first);
    }
    config_status_advance();
    EXPECT_EQ(selected().find(head), 0u);
  }
}

// What a selection remembers between selections (the registry's records) follows the registry, and
// states are read as they are now.
TEST_F(ListSelection, SelectionsFollowTheRegistryAndTheStates) {
  const std::string down = "<c><constraints><c><mode>3</mode><status>down</status></c></constraints></c>";
  const std::string cpu = "<c><start>full</start><constraints><c><mode>4</mode><name>type</name><regex>cpu</regex>"
                          "</c></constraints></c>";
  const std::string suspended = "<c><constraints><c><mode>5</mode><name>state.text</name><regex>suspended</regex>"
                                "</c></constraints></c>";
  for (const std::string& c : {down, cpu, suspended}) expect_same(c);
  auto* first = static_cast<kx6_monitor_obj*>(cfg_monitors().peek(100));
  first->state = MONITOR_SUSPENDED;
  cfg_monitors().remove(101);
  monitor(900, 36, MONITOR_DOWN, servers, 0);
  for (const std::string& c : {down, cpu, suspended}) expect_same(c);
  // A record replaced in the registry while its device still lists the old one: a container rule
  // selects the device's child, the others the registry's record.
  config_ref fresh(config_create_object(36, 102));
  add_tree(static_cast<kx6_monitor_obj*>(fresh.get()), 102, 36, "true", "fresh");
  cfg_monitors().insert(fresh.get());
  for (const std::string& c :
       {down, cpu, std::string("<c><constraints><c><mode>1</mode><id>10</id></c><c><mode>5</mode><name>type</name>"
                               "<regex>cpu</regex></c></constraints></c>"),
        std::string("<c><constraints><c><mode>5</mode><name>type</name><regex>cpu</regex></c><c><mode>1</mode><id>10"
                    "</id></c></constraints></c>")})
    expect_same(c);
}

// Rules that read states keep their answers between selections and judge again only the records
// whose monitors changed state since: after every kind of change (states set through the state
// operations and directly, turned and turned back, more changes at once than the state log holds,
// monitors added, deleted, moved, switched off, dependencies and containers given to devices,
// rules edited) every selection is the plain one, under one read hold and the next.
TEST_F(ListSelection, StateReadingRulesFollowRandomChangesAsThePlainSelection) {
  const std::vector<std::string> fixed = {
      "<c><constraints><c><mode>3</mode><status>down</status></c></constraints></c>",
      "<c><constraints><c><mode>3</mode><status>warn</status></c><c><mode>3</mode><status>lost</status></c>"
      "</constraints></c>",
      "<c><start>full</start><constraints><c><mode>2</mode><status>up</status></c><c><mode>2</mode>"
      "<status>offline</status></c></constraints></c>",
      "<c><constraints><c><mode>5</mode><name>state.text</name><regex>\\i(suspended)</regex></c><c><mode>5</mode>"
      "<name>mon.state.text</name><regex>\\i(maintenance)</regex></c></constraints></c>",
      "<c><constraints><c><mode>5</mode><name>state.text</name><name>type</name><regex>\\i(down|cpu)</regex></c>"
      "<c><mode>4</mode><name>enabled</name><name>.mon.schedule</name><regex>false|up</regex></c></constraints></c>",
      "<c><devices>true</devices><constraints><c><mode>3</mode><status>down</status></c></constraints></c>",
      "<c><devices>true</devices><constraints><c><mode>3</mode><status>warn</status></c><c><mode>3</mode>"
      "<status>up</status></c></constraints></c>",
      "<c><devices>true</devices><start>full</start><constraints><c><mode>2</mode><status>offline</status></c>"
      "<c><mode>3</mode><status>lost</status></c></constraints></c>",
      "<c><devices>true</devices><constraints><c><mode>5</mode><name>device.type</name><regex>server</regex></c>"
      "<c><mode>2</mode><status>down</status></c><c><mode>3</mode><status>warn</status></c></constraints></c>",
  };
  const char* const words[] = {"up", "warn", "down", "lost", "offline"};
  std::mt19937 random(20261231);
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  // A rule list edited: two random rules on states, of either kind, with a start.
  const auto edited = [&] {
    std::string c = std::string("<c>") + (pick(2) ? "<devices>true</devices>" : "") +
                    (pick(3) == 0 ? "<start>full</start>" : "") + "<constraints>";
    for (int i = 0; i < 2; ++i) {
      if (pick(3) == 0)
        c += std::string("<c><mode>") + (pick(2) ? "5" : "4") + "</mode><name>state.text</name><regex>" +
             words[pick(5)] + "</regex></c>";
      else
        c += std::string("<c><mode>") + (pick(2) ? "3" : "2") + "</mode><status>" + words[pick(5)] + "</status></c>";
    }
    return c + "</constraints></c>";
  };
  const auto check = [&](const std::vector<std::string>& criteria, int step) {
    config_store_hold hold("test", false);
    for (int twice = 0; twice < 2; ++twice)
      for (const std::string& text : criteria) {
        SCOPED_TRACE("step " + std::to_string(step) + ": " + text);
        xml_ptr c(xml_parse(text.c_str()));
        ASSERT_TRUE(c);
        ASSERT_EQ(ids(list_select_records(c.get())), ids(plain_selection{}.run(c.get())));
      }
  };
  for (int step = 0; step < 400; ++step) {
    change_at_random(random, [&] { check(fixed, step); });
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> criteria = fixed;
    criteria.push_back(edited());
    check(criteria, step);
    if (HasFatalFailure()) return;
  }
}

// A container's judgments taken from kept counts are those worked out afresh after every kind of
// change: devices, a group of monitors alone, SmartGroups whose members follow the records (kinds,
// "enabled"), ones whose members follow states or another container, the groups above them (a
// group of groups with SmartGroups and a shared device below, a cycle), with and without
// dependencies, in one memo and the next, in both orders, in visit sets asked both ways, and
// without a memo around.
TEST_F(ListSelection, KeptCountsJudgeAsTheFreshJudgmentsAfterRandomChanges) {
  kx6_group_obj* alone = add(group, 60, root, "<nv><ui><name>alone</name></ui></nv>");
  monitor(600, 36, MONITOR_UP, alone, 0);
  monitor(601, 16, MONITOR_WARN, alone, 1);
  kx6_group_obj* top = add(group, 65, root, "<nv><ui><name>top</name></ui></nv>");
  kx6_group_obj* outer = add(group, 61, top, "<nv><ui><name>outer</name></ui></nv>");
  kx6_group_obj* inner = add(group, 62, outer, "<nv><ui><name>inner</name></ui></nv>");
  outer->children().insert(alone);
  inner->children().insert(cfg_containers().peek(10));
  monitor(602, 31, MONITOR_MAINTENANCE, inner, 2);
  monitor(603, 31, MONITOR_LOST, config_as_group(cfg_containers().peek(15)), 2);
  inner->dependencies().insert(cfg_monitors().peek(603));
  kx6_group_obj* ring = add(group, 63, root, "<nv><ui><name>ring</name></ui></nv>");
  kx6_group_obj* back = add(group, 64, ring, "<nv><ui><name>back</name></ui></nv>");
  back->children().insert(ring);
  back->children().insert(cfg_containers().peek(12));
  const char* const rules[] = {
      "<devices>false</devices><start>empty</start><constraints><c><mode>5</mode><name>type</name>"
      "<regex>\\i(cpu)</regex></c></constraints>",
      "<devices>false</devices><start>empty</start><constraints><c><mode>5</mode><name>enabled</name>"
      "<regex>\\i(false)</regex></c></constraints>",
      "<devices>false</devices><start>full</start><constraints></constraints>",
      "<devices>false</devices><start>empty</start><constraints><c><mode>3</mode><status>down</status></c>"
      "</constraints>",
      "<devices>true</devices><start>empty</start><constraints><c><mode>5</mode><name>device.type</name>"
      "<regex>\\i(server)</regex></c></constraints>",
      "<devices>false</devices><start>empty</start><constraints><c><mode>1</mode><id>2</id></c></constraints>",
  };
  int64_t id = 70;
  for (const char* r : rules) add(smart_group, id++, root, r);
  inner->children().insert(cfg_containers().peek(70));
  inner->children().insert(cfg_containers().peek(74));
  const auto judgments = [&](bool kept) {
    group_status_memo::keep_counts(kept);
    std::string out;
    config_store_hold hold("test", false);
    const config_obj_array all = cfg_containers().get_all();
    std::vector<kx6_group_obj*> groups;
    for (config_obj* r : all)
      if (kx6_group_obj* g = config_as_group(r)) groups.push_back(g);
    for (int round = 0; round < 4; ++round) {
      if (round == 3) {
        // Without a memo around: each judgment makes its own.
        for (kx6_group_obj* g : groups) out += std::to_string(kx6_group_obj::judged_order(g)) + " ";
        break;
      }
      const group_status_memo memo;
      if (round == 2) {
        // The other order, and visit sets asked of the groups above with dependencies, then of
        // every container without, and the other way round.
        group_visit_set with_first, alone_first;
        for (kx6_group_obj* above : {top, ring, root})
          out += std::to_string(kx6_group_obj::group_status(above, &with_first, true)) + "/" +
                 std::to_string(kx6_group_obj::group_status(above, &alone_first, false)) + " ";
        for (auto g = groups.rbegin(); g != groups.rend(); ++g)
          out += std::to_string(kx6_group_obj::judged_order(*g)) + "/" +
                 std::to_string(kx6_group_obj::group_status(*g, &with_first, false)) + "/" +
                 std::to_string(kx6_group_obj::group_status(*g, &alone_first, true)) + " ";
        out += "| ";
        continue;
      }
      for (kx6_group_obj* g : groups) {
        group_visit_set alone_visit, with_visit;
        out += std::to_string(g->id()) + ":" + std::to_string(kx6_group_obj::judged_order(g)) + "/" +
               std::to_string(kx6_group_obj::group_status(g, &alone_visit, false)) + "/" +
               std::to_string(kx6_group_obj::group_status(g, &with_visit, true)) + " ";
      }
      out += "| ";
    }
    group_status_memo::keep_counts(true);
    return out;
  };
  std::mt19937 random(31122026);
  std::string before = judgments(true);
  int moved = 0;
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    change_at_random(random, [&] { EXPECT_EQ(judgments(true), judgments(false)); });
    ASSERT_FALSE(HasFatalFailure());
    if (step % 25 == 0) {
      // A rule edited behind the store's back, then the SmartGroup marked stale: its members
      // change while the records version stays.
      auto* smart = dynamic_cast<kx6_filter_obj*>(cfg_containers().peek(70));
      const xml_obj* rules = xml_find_child(smart->tree(), "constraints");
      xml_set_value(rules->first->child, "regex", step % 50 ? "\\i(cpu)" : "\\i(memory)");
      smart->mark_stale();
    }
    const std::string kept = judgments(true);
    ASSERT_EQ(kept, judgments(false));
    moved += kept != before;
    before = kept;
  }
  EXPECT_GT(moved, 50);
}

}  // namespace

// Rules on values only writes change (kinds, "enabled", a device's properties) keep their matches
// over writes and judge again only the records the edit journal names. After random writes of
// every kind (in place and noted, new trees, a put-back, names, a device's type and vendor, a
// SmartGroup's rule, writes nobody vouched for, an outer hold's edit under an inner hold's vouch, a
// change that lets readers in part-way, more noted records than the journal holds, a save by
// config_save_tree and its put-back, adds, deletes and moves under a vouched hold or not, and
// states) every selection is the plain one, and every SmartGroup's members are those
// worked out with nothing kept, in the same order.
TEST_F(ListSelection, WrittenMatchesFollowTheJournalAfterRandomWritesOfEveryKind) {
  const std::vector<std::string> criteria = {
      "<c><constraints><c><mode>5</mode><name>type</name><regex>\\i(cpu)</regex></c></constraints></c>",
      "<c><constraints><c><mode>5</mode><name>enabled</name><regex>\\i(false)</regex></c></constraints></c>",
      "<c><start>full</start><constraints><c><mode>4</mode><name>enabled</name><regex>^true$</regex></c>"
      "<c><mode>5</mode><name>type</name><regex>memory</regex></c></constraints></c>",
      "<c><constraints><c><mode>5</mode><name>state.text</name><name>enabled</name><regex>\\i(down|false)</regex>"
      "</c></constraints></c>",
      "<c><constraints><c><mode>5</mode><name>state.text</name><name>type</name><regex>\\i(up|drive)</regex>"
      "</c></constraints></c>",
      "<c><constraints><c><mode>5</mode><name>mon.parent.name</name><regex>device [02]|moved</regex></c>"
      "</constraints></c>",
      "<c><constraints><c><mode>5</mode><name>device.type</name><regex>\\i(server)</regex></c></constraints></c>",
      "<c><devices>true</devices><constraints><c><mode>5</mode><name>device.type</name><regex>\\i(server)</regex>"
      "</c></constraints></c>",
      "<c><devices>true</devices><start>full</start><constraints><c><mode>4</mode><name>device.vendor</name>"
      "<regex>v1</regex></c><c><mode>5</mode><name>device.type</name><regex>router</regex></c></constraints></c>",
      "<c><devices>true</devices><constraints><c><mode>5</mode><name>device.type</name><regex>hub</regex></c>"
      "<c><mode>3</mode><status>down</status></c></constraints></c>",
      "<c><start>full</start><constraints></constraints></c>",
  };
  const char* const kinds[] = {"router", "server", "Server", "", "hub_sw", "workstation"};
  int64_t smart_id = 80;
  for (const std::string& text : criteria) {
    xml_ptr c(xml_parse(text.c_str()));
    std::string body;
    for (const char* name : {"devices", "start"})
      if (const char* v = text_of(c.get(), name)) body += std::string("<") + name + ">" + v + "</" + name + ">";
    const size_t from = text.find("<constraints>"), to = text.rfind("</constraints>");
    add(smart_group, smart_id++, root, body + text.substr(from, to + 14 - from));
  }
  std::mt19937 random(20261231 + 7);
  int64_t next_added = 5000;
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const auto any_monitor = [&] {
    const config_obj_array all = cfg_monitors().get_all();
    return static_cast<kx6_monitor_obj*>(all[pick(all.size())]);
  };
  const auto any_device = [&] { return config_as_group(cfg_containers().peek(10 + static_cast<int64_t>(pick(6)))); };
  const auto flip_enabled = [](config_obj* m) {
    const char* now = xml_value_text(m->tree(), "enabled");
    xml_set_value(m->tree(), "enabled", now && strcasecmp(now, "false") == 0 ? "true" : "false");
  };
  // A random monitor switched in place and noted.
  const auto flip_noted = [&] {
    kx6_monitor_obj* m = any_monitor();
    flip_enabled(m);
    config_journal_touched(m);
  };
  const auto set_prop = [&](config_obj* d, const char* name, const char* value) {
    xml_obj* props = xml_find_child(d->tree(), "props");
    if (props) xml_set_value(props, name, value);
  };
  const auto members_of = [&](bool kept) {
    list_select_keep_written_matches(kept);
    list_select_keep_state_answers(kept);
    std::string out;
    config_store_hold hold("test", false);
    for (int64_t id = 80; id < smart_id; ++id) {
      auto* smart = dynamic_cast<kx6_filter_obj*>(cfg_containers().peek(id));
      // Worked out again, not the members kept for this version by the other call.
      if (smart) smart->mark_stale();
      // Then once more: the members kept for this version.
      out += std::to_string(id) + ":";
      for (int twice = 0; twice < 2; ++twice) {
        const config_obj_array members = smart ? smart->members(true, true) : config_obj_array();
        out += " " + ids(std::vector<config_obj*>(members.begin(), members.end())) + "|";
      }
    }
    list_select_keep_written_matches(true);
    list_select_keep_state_answers(true);
    return out;
  };
  // What the plain selection of each SmartGroup's rules holds, last to first as members answer,
  // twice.
  const auto plain_members = [&] {
    std::string out;
    config_store_hold hold("test", false);
    for (int64_t id = 80; id < smart_id; ++id) {
      const xml_obj* tree = cfg_containers().peek(id)->tree();
      xml_ptr c(xml_new());
      for (const char* name : {"devices", "start"})
        if (const char* v = text_of(tree, name)) xml_add_value(c.get(), name, v);
      xml_add_child(c.get(), "constraints", xml_clone(xml_find_child(tree, "constraints")));
      std::vector<config_obj*> held = plain_selection{}.run(c.get());
      std::reverse(held.begin(), held.end());
      out += std::to_string(id) + ": " + ids(held) + "| " + ids(held) + "|";
    }
    return out;
  };
  const auto check = [&](int step, const char* what) {
    SCOPED_TRACE("step " + std::to_string(step) + " after " + what);
    {
      config_store_hold hold("test", false);
      for (int twice = 0; twice < 2; ++twice)
        for (const std::string& text : criteria) {
          SCOPED_TRACE(text);
          xml_ptr c(xml_parse(text.c_str()));
          ASSERT_EQ(ids(list_select_records(c.get())), ids(plain_selection{}.run(c.get())));
        }
    }
    const std::string plain = plain_members();
    ASSERT_EQ(members_of(true), plain);
    ASSERT_EQ(members_of(false), plain);
  };
  // The saves write record files; a store that cannot take one puts the old tree back.
  kx_test::temp_folder files;
  config_set_store_root(files.path);
  // A store root below a plain file: no record file can be made there.
  const std::string blocked = files.path + "/a file";
  std::FILE* in_the_way = std::fopen(blocked.c_str(), "w");
  ASSERT_NE(in_the_way, nullptr);
  std::fclose(in_the_way);
  struct store_root_back {
    ~store_root_back() { config_set_store_root("."); }
  } root_back;
  check(-1, "nothing");
  ASSERT_FALSE(HasFatalFailure());
  for (int step = 0; step < 300; ++step) {
    const char* what = "";
    switch (pick(17)) {
      case 0: {
        what = "switches of one or two monitors in place, noted";
        config_store_hold hold("test", true);
        ASSERT_TRUE(config_journal_vouch());
        // Two: one on and one off as often as not, so the members change and their count stays.
        for (int i = pick(2) ? 0 : 1; i < 2; ++i) flip_noted();
        break;
      }
      case 1: {
        what = "a device's type and vendor in place, noted";
        config_store_hold hold("test", true);
        ASSERT_TRUE(config_journal_vouch());
        kx6_group_obj* d = any_device();
        set_prop(d, "type", kinds[pick(6)]);
        if (pick(2)) set_prop(d, "vendor", pick(2) ? "v1" : "v2");
        config_journal_touched(d);
        break;
      }
      case 2: {
        what = "a new tree, noted by the record";
        config_store_hold hold("test", true);
        ASSERT_TRUE(config_journal_vouch());
        config_obj* r = pick(3) ? static_cast<config_obj*>(any_monitor()) : any_device();
        xml_ptr copy(xml_clone(r->tree()));
        if (r->type_id() == device) xml_set_value(xml_find_child(copy.get(), "props"), "type", kinds[pick(6)]);
        else xml_set_value(copy.get(), "enabled", pick(2) ? "false" : "TRUE");
        ASSERT_TRUE(r->attach_tree(copy.release(), true));
        break;
      }
      case 3: {
        what = "a new tree, then the old one put back or kept";
        config_store_hold hold("test", true);
        ASSERT_TRUE(config_journal_vouch());
        kx6_monitor_obj* m = any_monitor();
        xml_ptr copy(xml_clone(m->tree()));
        xml_set_value(copy.get(), "enabled", "false");
        xml_ptr previous;
        ASSERT_TRUE(m->attach_tree_keeping(copy.release(), previous));
        if (previous && pick(2)) {
          ASSERT_TRUE(m->attach_tree(previous.release(), true));
        }
        break;
      }
      case 4: {
        what = "a switch in place nobody vouched for";
        config_store_hold hold("test", true);
        flip_enabled(any_monitor());
        if (pick(2)) set_prop(any_device(), "type", kinds[pick(6)]);
        break;
      }
      case 5: {
        what = "an outer hold's edit under an inner hold's vouch";
        config_store_hold outer("test", true);
        set_prop(any_device(), "type", kinds[pick(6)]);
        flip_enabled(any_monitor());
        config_store_hold inner("test", true);
        EXPECT_FALSE(config_journal_vouch());
        flip_noted();
        break;
      }
      case 6: {
        what = "a noted change that lets readers in part-way";
        config_store_hold hold("test", true);
        ASSERT_TRUE(config_journal_vouch());
        flip_noted();
        ASSERT_TRUE(hold.guard.yield_write());
        kx6_group_obj* d = any_device();
        set_prop(d, "type", kinds[pick(6)]);
        config_journal_touched(d);
        // Vouched again for the part after the readers: the first part was its own entry.
        config_journal_vouch();
        break;
      }
      case 7: {
        what = "a bulk write noting more than the journal holds";
        config_store_hold hold("test", true);
        ASSERT_TRUE(config_journal_vouch());
        for (config_obj* m : cfg_monitors().get_all())
          if (pick(3) == 0) flip_enabled(m);
        for (int i = 0; i < 17000; ++i) config_journal_touched_id(1);
        break;
      }
      case 8: {
        what = "many noted writes past what the journal holds, the first unseen";
        {
          config_store_hold hold("test", true);
          ASSERT_TRUE(config_journal_vouch());
          flip_noted();
        }
        if (pick(4) == 0)
          for (int i = 0; i < 16400; ++i) {
            config_store_hold hold("test", true);
            config_journal_vouch();
            config_journal_touched_id(1);
          }
        break;
      }
      case 9: {
        what = "a rename of a monitor and of a device, noted";
        config_store_hold hold("test", true);
        ASSERT_TRUE(config_journal_vouch());
        kx6_monitor_obj* m = any_monitor();
        xml_set_value(xml_find_path(m->tree(), "nv/ui", nullptr, nullptr, false), "name", pick(2) ? "mon 1" : "x");
        config_journal_touched(m);
        kx6_group_obj* d = any_device();
        xml_set_value(xml_find_path(d->tree(), "nv/ui", nullptr, nullptr, false), "name", pick(2) ? "moved" : "device 9");
        config_journal_touched(d);
        break;
      }
      case 10: {
        what = "a SmartGroup's rule edited, noted";
        config_store_hold hold("test", true);
        ASSERT_TRUE(config_journal_vouch());
        auto* smart = dynamic_cast<kx6_filter_obj*>(cfg_containers().peek(80 + static_cast<int64_t>(pick(3))));
        xml_obj* rules = xml_find_child(smart->tree(), "constraints");
        xml_set_value(rules->first->child, "regex", pick(2) ? "\\i(cpu|false)" : "\\i(memory)");
        config_journal_touched(smart);
        smart->mark_stale();
        break;
      }
      case 11: {
        what = "a noted write that changed nothing";
        config_store_hold hold("test", true);
        ASSERT_TRUE(config_journal_vouch());
        config_journal_touched(any_monitor());
        break;
      }
      case 12: {
        what = "a save of a new tree, or its put-back when the file was not written, vouched";
        // As the settings pages and SOAP's edits save: config_save_tree under a vouched hold.
        const bool unwritable = pick(3) == 0;
        if (unwritable) config_set_store_root(blocked);
        {
          config_store_hold hold("test", true);
          ASSERT_TRUE(config_journal_vouch());
          config_obj* r = pick(2) ? static_cast<config_obj*>(any_monitor()) : any_device();
          xml_ptr copy(r->copy_for_save());
          if (r->type_id() == device) xml_set_value(xml_find_child(copy.get(), "props"), "type", kinds[pick(6)]);
          else xml_set_value(copy.get(), "enabled", pick(2) ? "false" : "true");
          const config_save_result got = config_save_tree(*r, std::move(copy));
          EXPECT_EQ(got, unwritable ? config_save_result::not_written : config_save_result::saved);
        }
        config_set_store_root(files.path);
        break;
      }
      case 13: {
        what = "a vouched hold that moves, adds or deletes records and edits no tree";
        // As the group settings page's member commands: the collections, not the trees, change.
        config_store_hold hold("test", true);
        ASSERT_TRUE(config_journal_vouch());
        kx6_monitor_obj* m = any_monitor();
        kx6_group_obj* parent = config_as_group(cfg_containers().peek(m->parentid));
        switch (pick(3)) {
          case 0: {
            kx6_group_obj* to = any_device();
            if (parent) parent->remove_child(m->id());
            to->adopt(m);
            m->parentid = to->id();
            break;
          }
          case 1: monitor(next_added++, pick(2) ? 36 : 16, MONITOR_UP, any_device(), static_cast<int>(pick(6))); break;
          default: {
            if (cfg_monitors().count() < 20) break;
            const config_ref keep = cfg_monitors().find(m->id());
            if (parent) parent->remove_child(m->id());
            cfg_monitors().remove(m->id());
            break;
          }
        }
        break;
      }
      default:
        what = "a change of the store or a state";
        change_at_random(random, [&] { check(step, "nothing, before a bulk of states"); });
        break;
    }
    check(step, what);
    if (HasFatalFailure()) return;
  }
}
