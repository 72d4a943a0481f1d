#include "base/metric_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MetricPath, SplitsAtSeparatorRuns) {
  struct row {
    const char* text;
    std::vector<std::string> components;
  } rows[] = {
      {"", {""}},
      {"/", {"", ""}},
      {"a//b", {"a", "b"}},
      {"a//b/", {"a", "b", ""}},
      {"//a", {"", "a"}},
      {"/Quorvel/vmware/vsphere/host", {"", "Quorvel", "vmware", "vsphere", "host"}},
      {"cpu/[instance=aggr]/usage", {"cpu", "[instance=aggr]", "usage"}},
  };
  for (const row& r : rows) {
    metric_path p{std::string_view(r.text)};
    EXPECT_EQ(p.text(), r.text);
    EXPECT_EQ(p.components(), r.components) << r.text;
  }
  // A range constructor takes exactly the given bytes.
  EXPECT_EQ(metric_path("a/bc", 3).components(), (std::vector<std::string>{"a", "b"}));
}

TEST(MetricPath, CopyRebuildsAndMoveEmptiesTheSource) {
  metric_path a{std::string_view("x//y")};
  metric_path copy(a);
  EXPECT_EQ(copy.components(), a.components());
  metric_path moved(std::move(a));
  EXPECT_EQ(moved.text(), "x//y");
  EXPECT_EQ(moved.components().size(), 2u);
  EXPECT_TRUE(a.text().empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
  EXPECT_TRUE(a.components().empty());
  copy = moved;
  EXPECT_EQ(copy.text(), "x//y");
}
