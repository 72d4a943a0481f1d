// A small stored hierarchy, loaded as the service loads it at start-up, and a comparable picture of
// the running hierarchy: the tests of edits that must leave memory as the next start reads it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/memq.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/maintenance_obj.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/report_obj.h"
#include "config/reporttemplate_obj.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "tests/config/store_test_support.h"

namespace kx_test {

inline std::string ids_text(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (int64_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return "[" + out + "]";
}

inline std::string ids_text(const config_obj_collection& c) {
  std::vector<int64_t> ids;
  for (const config_obj_collection::entry& e : c.entries()) ids.push_back(e.id);
  return ids_text(ids);
}

// One line per container and monitor, by id. A device's own parent id is left out: the start-up
// link places devices by the containers that list them, never by that id.
inline std::map<int64_t, std::string> hierarchy() {
  std::map<int64_t, std::string> out;
  for (config_obj* r : cfg_containers().get_all()) {
    kx6_group_obj* g = config_as_group(r);
    if (!g) continue;
    std::string line = "type " + std::to_string(r->type_id());
    if (r->type_id() != config_typeid::device) line += " parent " + std::to_string(g->parent_id());
    line += " children " + ids_text(g->children()) + " members " + ids_text(g->dependencies());
    out[r->id()] = line;
  }
  for (config_obj* r : cfg_monitors().get_all())
    if (auto* m = dynamic_cast<kx6_monitor_obj*>(r)) out[r->id()] = "monitor parent " + std::to_string(m->parentid);
  return out;
}

// The containers and monitors that no container holds: each would run with no page listing it.
inline std::string unplaced() {
  std::set<int64_t> held{cfg_root_group_id().load()};
  for (config_obj* r : cfg_containers().get_all())
    if (kx6_group_obj* g = config_as_group(r))
      for (const config_obj_collection::entry& e : g->children().entries()) held.insert(e.id);
  std::vector<int64_t> out;
  for (config_obj_collection* registry : {&cfg_containers(), static_cast<config_obj_collection*>(&cfg_monitors())})
    for (const config_obj_collection::entry& e : registry->entries())
      if (!held.count(e.id)) out.push_back(e.id);
  return ids_text(out);
}

// The ids of the devices there are.
inline std::string devices() {
  std::vector<int64_t> out;
  for (const config_obj_collection::entry& e : cfg_containers().entries())
    if (e.type_id == config_typeid::device) out.push_back(e.id);
  return ids_text(out);
}

// Root 1 > groups A 10 > B 11, C 12, SmartGroup S 30; group E 13 names no parent (orphaned).
// Device D 20 is listed by A and C and holds m1 100 and m3 102; B holds m2 101; C holds m5 104,
// lists m3 as a child too and has m1 as a member; m4 103 names no parent (orphaned). Device F 21,
// listed by B alone, holds m6 105.
inline const char* const fixture_files[][2] = {
    {"groups/1.x", "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>My Network</name></ui></nv></group>"},
    {"groups/10.x",
     "<group><id>10</id><typeid>3899997</typeid><nv><ui><name>A</name></ui></nv><parentid>1</parentid>"
     "<col><u0>20</u0></col></group>"},
    {"groups/11.x",
     "<group><id>11</id><typeid>3899997</typeid><nv><ui><name>B</name></ui></nv><parentid>10</parentid>"
     "<col><u0>21</u0></col></group>"},
    {"groups/12.x",
     "<group><id>12</id><typeid>3899997</typeid><nv><ui><name>C</name></ui></nv><parentid>1</parentid>"
     "<col><u0>20</u0><u1>102</u1></col><depends><u0>100</u0></depends></group>"},
    {"groups/13.x",
     "<group><id>13</id><typeid>3899997</typeid><nv><ui><name>E</name></ui></nv><parentid>0</parentid></group>"},
    {"groups/20.x",
     "<group><id>20</id><typeid>3899973</typeid><nv><ui><name>D</name></ui></nv><parentid>10</parentid></group>"},
    {"groups/21.x",
     "<group><id>21</id><typeid>3899973</typeid><nv><ui><name>F</name></ui></nv><parentid>11</parentid></group>"},
    // Records that name others: a maintenance schedule and an alert profile watching m2, B, F and S, a
    // report listing m1 and m2 and the groups B and S, a template whose data sources are B, and m2
    // with m6.
    {"maints/40.x",
     "<maint><id>40</id><typeid>3899987</typeid><nv><actiontype>wait</actiontype></nv><type>daily</type>"
     "<activefrom>1700000000</activefrom><until><type>never</type></until><start><hours>1</hours></start>"
     "<duration><hours>1</hours></duration><daily><recurrence>1</recurrence></daily>"
     "<listing><u0>101</u0><u1>11</u1><u2>21</u2><u3>30</u3></listing></maint>"},
    {"alerts/41.x",
     "<profile><id>41</id><typeid>3899990</typeid><listing><u0>101</u0><u1>11</u1><u2>21</u2><u3>30</u3></listing>"
     "</profile>"},
    {"reports/42.x",
     "<report><id>42</id><typeid>3899992</typeid><listing_m><u0>100</u0><u1>101</u1></listing_m>"
     "<listing_g><u0>11</u0><u1>30</u1></listing_g></report>"},
    {"rtemplates/44.x",
     "<rtemplate><id>44</id><typeid>3899977</typeid><nv><ui><name>T</name></ui></nv><datasources>"
     "<ds><subid>1</subid><members><u0>11</u0></members></ds>"
     "<ds><subid>2</subid><monitors><u0>101</u0><u1>105</u1></monitors></ds></datasources></rtemplate>"},
    {"filters/30.x",
     "<filter><id>30</id><typeid>3899979</typeid><parentid>1</parentid><nv><ui><name>S</name></ui></nv></filter>"},
};

struct monitor_file {
  int64_t id;
  int64_t parent;
};
inline constexpr monitor_file fixture_monitors[] = {{100, 20}, {101, 11}, {102, 20}, {103, 0}, {104, 12}, {105, 21}};

// The ids that the records naming others name, one line per record, and those of them that name no
// record.
inline std::map<int64_t, std::string> references() {
  std::map<int64_t, std::string> out;
  for (config_obj* r : cfg_maints().get_all())
    if (auto* m = dynamic_cast<kx6_maintenance_obj*>(r)) out[r->id()] = "maintenance " + ids_text(m->listing);
  for (config_obj* r : cfg_profiles().get_all())
    if (auto* p = dynamic_cast<kx6_profile_obj*>(r)) out[r->id()] = "profile " + ids_text(p->listing);
  for (config_obj* r : cfg_reports().get_all())
    if (auto* p = dynamic_cast<kx6_report_obj*>(r))
      out[r->id()] = "report " + ids_text(p->monitor_listing) + " " + ids_text(p->group_listing);
  for (config_obj* r : cfg_rtemplates().get_all()) {
    std::vector<int64_t> ids;
    const xml_obj* sources = r->tree() ? xml_find_child(r->tree(), "datasources") : nullptr;
    for (const xml_item* ds = sources ? sources->first : nullptr; ds; ds = ds->next)
      for (const xml_item* list = ds->is_element() ? ds->child->first : nullptr; list; list = list->next)
        for (const xml_item* v = list->is_element() ? list->child->first : nullptr; v; v = v->next)
          if (!v->is_element()) ids.push_back(std::stoll(v->text));
    out[r->id()] = "template " + ids_text(ids);
  }
  return out;
}

inline std::string dangling() {
  std::vector<int64_t> out;
  const auto gone = [](int64_t id) { return id != 0 && !cfg_containers().contains(id) && !cfg_monitors().contains(id); };
  for (const auto& [holder, line] : references())
    for (size_t i = line.find('['); i != std::string::npos; i = line.find_first_of("[,", i + 1))
      if (std::isdigit(static_cast<unsigned char>(line[i + 1])) && gone(std::stoll(line.substr(i + 1))))
        out.push_back(std::stoll(line.substr(i + 1)));
  return ids_text(out);
}

class hierarchy_restart_fixture : public store_fixture {
 protected:
  // The start-up load, afresh, with the change set reaching the listings as the service's does.
  void load() {
    config_store_reset_for_tests();
    config_changeset_hooks_table() = {config_listing_of, rpt_template_remove_object_hook};
    MemQ q;
    config_load_store(&q, nullptr);
    load_lines = q.read_string();
  }
  void TearDown() override {
    config_changeset_hooks_table() = {};
    store_fixture::TearDown();
  }
  // What the last load said of the records.
  std::string load_lines;
  // The fixture's record files, replacing whatever .\\config held.
  void write_fixture() {
    std::filesystem::remove_all(native("config"));
    for (const auto& f : fixture_files) write_file(std::string("config/") + f[0], f[1]);
    for (const monitor_file& m : fixture_monitors)
      write_file("config/monitors/" + std::to_string(m.id) + ".x",
                 "<monitor><id>" + std::to_string(m.id) + "</id><typeid>5</typeid>" + monitor_fields +
                     "<parentid>" + std::to_string(m.parent) + "</parentid></monitor>");
  }
};

// Reports every record whose line differs between the running hierarchy and the restarted one.
inline void expect_same_hierarchy(const std::map<int64_t, std::string>& running,
                                  const std::map<int64_t, std::string>& restarted) {
  for (const auto& [id, line] : running) {
    auto it = restarted.find(id);
    EXPECT_EQ(line, it == restarted.end() ? "(gone)" : it->second) << "record " << id;
  }
  for (const auto& [id, line] : restarted)
    if (!running.count(id)) ADD_FAILURE() << "record " << id << " came back: " << line;
}

}  // namespace kx_test
