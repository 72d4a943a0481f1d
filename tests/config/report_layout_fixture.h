// A small store for the report layout tests: a device "web01" holding one monitor of each kind the
// layouts treat apart, a second device "db01", and a group whose child is web01 and whose
// dependency is a drive monitor of db01. Golden layouts are read from data/report_layout/.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/report_layout/time_spans.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace kx_test {

class report_layout_fixture : public ::testing::Test {
 protected:
  static constexpr int64_t web01 = 100, db01 = 101, ops = 200;
  static constexpr int64_t ping = 1001, memory = 1002, bandwidth = 1003, temperature = 1004, drive_off = 1005,
                           sql = 1006, drive_db = 1007, ping_off = 1008;

  void SetUp() override {
    ASSERT_FALSE(folder.path.empty());
    std::filesystem::create_directories(folder.path + "/config/monitors");
    config_set_store_root(folder.path);
    add_container(config_typeid::device, web01, "web01");
    add_container(config_typeid::device, db01, "db01");
    add_container(config_typeid::group, ops, "Ops 100%");
    group(ops)->adopt(group(web01));
    add_monitor(ping, 16, "Ping web", web01, true, "");
    add_monitor(memory, 35, "Memory", web01, true, "");
    add_monitor(bandwidth, 37, "eth0", web01, true, "<thold><metric>Mbps</metric></thold>");
    add_monitor(temperature, 39, "Board", web01, true, "<thold><metric>F</metric></thold>");
    add_monitor(drive_off, 200, "C:", web01, false, "");
    add_monitor(sql, 210, "SQL", web01, true, "<tests><logins>true</logins><pagereads>TRUE</pagereads></tests>");
    add_monitor(drive_db, 200, "D:", db01, true, "");
    add_monitor(ping_off, 16, "ping web", web01, false, "");
    config_ref dep = cfg_monitors().find(drive_db);
    group(ops)->dependencies().insert(dep.get());
  }
  void TearDown() override {
    for (config_obj* r : cfg_containers().get_all())
      if (kx6_group_obj* g = config_as_group(r)) {
        g->children().clear();
        g->dependencies().clear();
      }
    cfg_containers().clear();
    cfg_monitors().clear();
    cfg_singletons_clear();
    config_set_store_root(".");
  }

  kx6_group_obj* group(int64_t id) {
    config_ref r = cfg_containers().find(id);
    return config_as_group(r.get());
  }

  void add_container(uint32_t type, int64_t id, const std::string& name) {
    config_ref r(config_create_object(type, id));
    ASSERT_TRUE(r);
    const std::string text = "<g><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><nv><ui><name>" + name + "</name></ui></nv></g>";
    ASSERT_TRUE(r->attach_tree(xml_parse(text.c_str()), true));
    cfg_containers().insert(r.get());
  }

  void add_monitor(int64_t id, uint32_t type, const std::string& name, int64_t parent, bool stats,
                   const std::string& nv) {
    config_ref r(config_create_object(type, id));
    ASSERT_TRUE(r) << type;
    const std::string text =
        "<m><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
        "</typeid><enabled>true</enabled><testing><up>300</up><warn>60</warn><down>60</down><lost>60</lost>"
        "</testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>1</maxtest><stats><enabled>" +
        (stats ? "true" : "false") + "</enabled></stats><nv><ui><name>" + name + "</name></ui>" + nv + "</nv></m>";
    ASSERT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << text;
    cfg_monitors().insert(r.get());
    ASSERT_TRUE(group(parent)->adopt(r.get()));
  }

  // A selection from its XML body.
  static xml_ptr selection(const std::string& body) {
    xml_ptr s(xml_parse(("<sel>" + body + "</sel>").c_str()));
    EXPECT_TRUE(s) << body;
    return s;
  }

  // The tree as text, with the machine's zone id in "tz" of each span written as ZONE.
  static std::string normalised(xml_obj* report) {
    const std::string zone = report_server_zone_text();
    xml_obj* spans = xml_find_child(report, "timespans");
    for (unsigned i = 0; spans && xml_find_child(spans, "ts", i); ++i) {
      xml_obj* ts = xml_find_child(spans, "ts", i);
      if (const char* tz = xml_get_text(ts, "tz", nullptr); tz && zone == tz) xml_set_value(ts, "tz", "ZONE");
    }
    return xml_to_string(report, "report", true, 0);
  }

  static std::string golden(const std::string& name) {
    std::ifstream in(kx_test::data_path("report_layout/") + name + ".xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const char* pos = nullptr;
    const char* message = nullptr;
    xml_ptr tree(xml_parse(text.str().c_str(), &pos, &message));
    EXPECT_TRUE(tree) << name << ": " << (message ? message : "empty");
    return tree ? xml_to_string(tree.get(), "report", true, 0) : std::string();
  }

  temp_folder folder;
};

}  // namespace kx_test
