// The nightly log roll: dated names of the day before, bare names below .\logs\, separators, a
// path listed twice, an existing dated file, and a maintenance run at a set date.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/xml.h"
#include "config/rootmaint_obj.h"
#include "config/singletons.h"
#include "harness/temp_folder.h"
#include "service/daily_maintenance.h"

namespace {

// 13 December 2026, noon local time.
uint32_t dec13() {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 13;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return uint32_t(std::mktime(&tm));
}

// Runs in the folder, as the service runs in its installation folder.
struct in_folder {
  kx_test::temp_folder tmp;
  std::filesystem::path saved = std::filesystem::current_path();
  in_folder() {
    std::filesystem::create_directories(tmp.path + "/logs");
    std::filesystem::current_path(tmp.path);
  }
  ~in_folder() { std::filesystem::current_path(saved); }
  void touch(const std::string& rel) { std::ofstream(tmp.path + "/" + rel) << "x"; }
  bool has(const std::string& rel) const { return std::filesystem::exists(tmp.path + "/" + rel); }
};

TEST(LogRoll, DatedNames) {
  in_folder f;
  const std::string base = std::filesystem::canonical(f.tmp.path).string();
  const struct {
    const char* path;
    std::string full, dated;
  } cases[] = {
      {"kx.log", base + "/logs/kx.log", base + "/logs/kx_20261212.log"},
      {".\\logs\\kx.log", base + "/logs/kx.log", base + "/logs/kx_20261212.log"},
      {"./logs//kx.log", base + "/logs/kx.log", base + "/logs/kx_20261212.log"},
      {".\\\\logs\\\\trap.old.log", base + "/logs/trap.old.log", base + "/logs/trap_20261212.old.log"},
      {"logs\\noext", base + "/logs/noext", base + "/logs/noext_20261212"},
      {"x.d\\noext", base + "/x.d/noext", base + "/x.d/noext_20261212"},
  };
  for (const auto& c : cases) {
    std::string full, dated;
    ASSERT_TRUE(log_dated_name(dec13(), c.path, full, dated)) << c.path;
    EXPECT_EQ(full, c.full) << c.path;
    EXPECT_EQ(dated, c.dated) << c.path;
  }
  std::string full, dated;
  EXPECT_FALSE(log_dated_name(dec13(), std::string(324, 'a'), full, dated));
  EXPECT_FALSE(log_dated_name(dec13(), std::string(252, 'a'), full, dated));
  EXPECT_FALSE(log_dated_name(dec13(), "C:\\logs\\kx.log", full, dated));
  // The first of January rolls to the last day of the year before.
  std::tm tm{};
  tm.tm_year = 127, tm.tm_mon = 0, tm.tm_mday = 1, tm.tm_hour = 0, tm.tm_min = 5, tm.tm_isdst = -1;
  ASSERT_TRUE(log_dated_name(uint32_t(std::mktime(&tm)), "kx.log", full, dated));
  EXPECT_TRUE(dated.ends_with("/logs/kx_20261231.log")) << dated;
}

TEST(LogRoll, MaintenanceRunRollsOnceAndKeepsExistingDatedFiles) {
  in_folder f;
  f.touch("logs/kx.log");
  f.touch("logs/snmptrap.log");
  f.touch("logs/snmptrap_20261212.log");  // already rolled: stays as it is, as does the log
  f.touch("logs/extra.log");
  config_ref r(new kx6_rootmaint_obj(3899980));
  ASSERT_TRUE(r->attach_tree(xml_parse("<m><nv><tasks><rolllogs><enabled>true</enabled><logs><a>extra.log</a>"
                                       "<b>.//logs\\\\extra.log</b><c></c></logs></rolllogs></tasks></nv></m>"),
                             true));
  cfg_singleton_set(KX6_ROOTMAINT_TYPEID, r.get());
  internal_maintenance_run_at(dec13());
  EXPECT_TRUE(f.has("logs/kx_20261212.log"));
  EXPECT_FALSE(f.has("logs/kx.log"));
  EXPECT_TRUE(f.has("logs/snmptrap.log"));
  EXPECT_TRUE(f.has("logs/extra_20261212.log"));
  // The same path listed twice was rolled once: a new file of that name stays tonight.
  std::unordered_set<std::string> rolled;
  f.touch("logs/extra.log");
  EXPECT_TRUE(log_roll_file(rolled, "extra.log", dec13() + 86400));
  f.touch("logs/extra.log");
  EXPECT_FALSE(log_roll_file(rolled, "logs/extra.log", dec13() + 2 * 86400));
  EXPECT_TRUE(f.has("logs/extra.log"));

  // Roll switch off: nothing moves.
  ASSERT_TRUE(r->attach_tree(xml_parse("<m><nv><tasks><rolllogs><enabled>false</enabled></rolllogs></tasks></nv></m>"),
                             true));
  f.touch("logs/kx.log");
  internal_maintenance_run_at(dec13() + 3 * 86400);
  EXPECT_TRUE(f.has("logs/kx.log"));
  cfg_singleton_set(KX6_ROOTMAINT_TYPEID, nullptr);
}

}  // namespace
