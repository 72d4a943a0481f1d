#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/vsphere_metric_info.h"

TEST(VSphereCatalogue, WalkIsInKeyOrderWithDefaults) {
  std::vector<std::string> groups, cpu, defaults;
  std::vector<int32_t> usage_ids;
  CVSphereMonitorInfo::ForEachMetric([&](const std::string& group, const char* group_name, const std::string& key,
                                         const vsphere_metric_info& info) {
    if (groups.empty() || groups.back() != group) groups.push_back(group);
    if (group == "cpu") cpu.push_back(key);
    if (key == "usage") usage_ids.push_back(info.internal_type);
    if (info.is_default) defaults.push_back(group + "/" + key);
    if (group == "mem") {
      EXPECT_STREQ(group_name, "Memory");
    }
  });
  EXPECT_EQ(groups, (std::vector<std::string>{"cpu", "disk", "mem", "net", "other"}));
  EXPECT_EQ(cpu, (std::vector<std::string>{"capacity", "coreCounts", "usage"}));
  EXPECT_EQ(usage_ids, (std::vector<int32_t>{1001, 1009}));
  EXPECT_EQ(defaults, (std::vector<std::string>{"cpu/usage", "mem/usage", "other/runningvms", "other/uptime"}));
}
