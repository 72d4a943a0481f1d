// Monitors created from a recorded scan of the LAN's h1 are loaded by the real kxservice: the
// store is made and the PING and web monitors created in this process, then `kxservice debug`
// runs over that installation inside the LAN's namespace and tests both against h1 until its
// status page shows them up; the statistics file read back holds their passing tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/hierarchy_link.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/store_init.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/quirks.h"
#include "discovery/recommend/monitor_create.h"
#include "discovery/recommend/monitor_recs.h"
#include "harness/lan_fixture.h"
#include "harness/page_kit.h"
#include "store_records.h"
#include "monitor_run_support.h"
#include "harness/test_paths.h"

using kxtest::installation;
using kxtest::read_all;
using kxtest::wait_for;

namespace {

// Creates the checked monitors of h1's recorded scan in the store below `dir` (whose start-up this
// process runs); answers the created monitors' ids by type.
std::map<uint32_t, int64_t> create_h1_monitors(const std::string& dir, const std::vector<const char*>& checked) {
  std::map<uint32_t, int64_t> made;
  // An installation holds .\config before anything is stored: the singleton files go straight in.
  std::filesystem::create_directories(dir + "/config");
  config_set_store_root(dir);
  config_store_reset_for_tests();
  quirks_reset_for_tests();
  uint32_t build = 0;
  EXPECT_TRUE(config_store_init(nullptr, build));
  EXPECT_TRUE(config_link_hierarchy());
  kxtest::statistics_on_by_default();
  xml_ptr tree(xml_parse(read_all(kx_test::source_path("tests/discovery/data/lan_h1_scan.xml")).c_str()));
  EXPECT_TRUE(tree);
  if (tree) {
    xml_set_value_at_path(tree.get(), "addserver/addr", kx_test::lan_fixture::h1);
    xml_set_value_at_path(tree.get(), "addserver/newgroupname", "h1");
    xml_ptr settings(xml_new());
    config_apply_defaults(config_typeid::discovery_recs, settings.get());
    xml_ptr device(xml_parse("<d><ip>10.80.0.11</ip></d>"));
    monrec_choose_instances(device.get(), tree.get(), "/entry", nullptr, settings.get());
    xml_ptr wanted(xml_new());
    for (const char* c : checked) xml_add_value(wanted.get(), "checked", c);
    monrec_table index;
    EXPECT_TRUE(monrec_write_recommendations(tree.get(), xml_make_path(tree.get(), "addserver/tactics"), &index, false));
    xml_make_path(tree.get(), "event2");
    EXPECT_TRUE(monrec_create_checked(tree.get(), wanted.get(), settings.get(), &index));
    for (const xml_item* it = xml_find_child(tree.get(), "event2")->first; it; it = it->next)
      if (std::string(it->name) == "monitor")
        if (config_ref m = cfg_monitors().find(std::stoll(it->text))) made[m->type_id()] = m->id();
  }
  config_store_reset_for_tests();
  config_set_store_root(".");
  return made;
}

TEST(MonrecCreateRun, CreatedPingAndWebMonitorsOfH1PassUnderTheService) {
  kx_test::lan_fixture& lan = kx_test::shared_lan();
  if (!lan.available()) GTEST_SKIP() << lan.why();
  kxtest::web_service_run svc;
  const std::string dir = svc.inst.dir;
  const std::map<uint32_t, int64_t> made = create_h1_monitors(dir, {"PING:16;", "type:7;port:80;"});
  ASSERT_EQ(made.size(), 2u);
  ASSERT_TRUE(made.count(16) && made.count(7));
  for (const auto& [type, id] : made) kxtest::short_intervals(dir, type, id);
  kxtest::write_status_reader(dir, "Ada", "pw");

  bool up = false;
  std::string status;
  std::vector<int64_t> ids;
  for (const auto& [type, id] : made) ids.push_back(id);
  ASSERT_TRUE(lan.run_in_lan([&] { up = kxtest::monitors_up_under_service(svc, "Ada", "pw", ids, 120000, status); }));
  ASSERT_TRUE(up) << status << read_all(svc.out);
  // Every record the creation left is loaded as it was written.
  EXPECT_EQ(read_all(svc.out).find("failed to load"), std::string::npos) << read_all(svc.out);

  // The statistics file, closed by the stop: each monitor passed, and only passed.
  std::map<int64_t, std::string> named;
  for (const auto& [type, id] : made) named[id] = "type " + std::to_string(type);
  kxtest::expect_only_passing_tests(dir, named);
}

}  // namespace
