// A whole store with duplicates, misplaced files, broken references and unknown kinds loads with
// one line per problem and the repairs the start-up makes.
#include <gtest/gtest.h>

#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "store_test_support.h"
#include "harness/test_paths.h"

namespace {

class StoreFixture : public kx_test::store_fixture {};

TEST_F(StoreFixture, LoadsWithExactlyTheExpectedLinesAndRepairs) {
  const std::string source = kx_test::data_path("store_fixture");
  std::filesystem::copy(source + "/config", native("config"),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  MemQ q;
  uint32_t build = 0;
  config_load_store(&q, &build);
  EXPECT_EQ(build, 110u);

  std::ifstream in(source + "/expected_messages.txt");
  std::vector<std::string> expected;
  for (std::string l; std::getline(in, l);) {
    const size_t at = l.find('@');
    if (at != std::string::npos) l.replace(at, 1, dir.path);
    expected.push_back(l);
  }
  std::vector<std::string> got;
  for (std::string l : lines(q)) {
    // Paths are designed paths below the root; the golden file holds the root's native form.
    for (size_t i = dir.path.size(); i < l.size() && l.compare(0, 12, "config file[") == 0; ++i)
      if (l[i] == '/') l[i] = '\\';
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    got.push_back(l);
  }
  EXPECT_EQ(got, expected);

  // Repairs and what was kept.
  EXPECT_EQ(cfg_root_group_id().load(), 1);
  EXPECT_EQ(cfg_root_report_id().load(), 40);
  EXPECT_EQ(cfg_monitors().count(), 1u);
  EXPECT_TRUE(cfg_containers().contains(5));   // the SmartGroup of filters
  EXPECT_FALSE(cfg_containers().contains(4));  // the one misplaced in groups
  EXPECT_EQ(config_alert_parent_id(cfg_alerts().find(23).get()), 0);
  EXPECT_EQ(config_alert_parent_id(cfg_alerts().find(21).get()), 20);
  EXPECT_EQ(cfg_rtemplates().count(), 17u);
  EXPECT_EQ(cfg_mtemplates().count(), 59u);
  EXPECT_EQ(cfg_singleton_get(config_typeid::server_settings)->id(), 101);

  // A second start reads everything back and reports only the files still bad.
  config_store_reset_for_tests();
  MemQ again;
  config_load_store(&again, &build);
  EXPECT_EQ(lines(again).size(), 14u);  // the monitor, group, dashboard and reference lines
}

}  // namespace
