// The target picker of the built-in reports draws the tree of the status pages: everything below
// the root group, "All Managed Devices" with its devices, a device of two groups under each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/web/tree_fixture.h"
#include "web/pages/reports/report_target_picker.h"

namespace {

class ReportTargetPicker : public kx_test::tree_fixture {};

// "depth name" per node, "*" for a node that can be picked.
std::vector<std::string> drawn(const xml_obj* choices) {
  std::vector<std::string> out;
  const xml_obj* nodes = xml_find_child(choices, "nodes");
  for (const xml_item* it = nodes ? nodes->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    out.push_back(std::string(xml_get_text(it->child, "depth", "?")) + " " + xml_get_text(it->child, "name", "?") +
                  (std::string(xml_get_text(it->child, "pick", "")) == "true" ? " *" : ""));
  }
  return out;
}

}  // namespace

TEST_F(ReportTargetPicker, DevicesStandUnderMyNetworkAndAllManagedDevicesHoldsItsDevices) {
  kx6_group_obj* lone = group(3899973, 920, "Lone", managed);
  managed->children().insert(box);
  ASSERT_NE(lone, nullptr);
  xml_ptr choices = report_target_choices(nullptr, "device", nullptr, 0);
  const std::vector<std::string> nodes = drawn(choices.get());
  // One root, everything else below it; the managed devices below "All Managed Devices".
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes[0], "0 My Network");
  for (size_t i = 1; i < nodes.size(); ++i) EXPECT_NE(nodes[i].substr(0, 2), "0 ") << nodes[i];
  const auto at = [&](const std::string& text) {
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i] == text) return static_cast<int>(i);
    return -1;
  };
  const int managed_at = at("1 All Managed Devices");
  ASSERT_GE(managed_at, 0) << ::testing::PrintToString(nodes);
  std::vector<std::string> below;
  for (size_t i = managed_at + 1; i < nodes.size() && nodes[i][0] > '1'; ++i) below.push_back(nodes[i]);
  EXPECT_EQ(below, (std::vector<std::string>{"2 Box *", "2 Lone *", "2 Web *"}));
  // Box and Web also stand in their groups, where the status pages show them; one node is checked.
  size_t boxes = 0;
  for (const std::string& n : nodes) boxes += n == "2 Box *";
  EXPECT_EQ(boxes, 3u) << ::testing::PrintToString(nodes);
  EXPECT_GE(at("3 Web *"), 0) << ::testing::PrintToString(nodes);
  size_t checked = 0;
  for (const xml_item* it = xml_find_child(choices.get(), "nodes")->first; it; it = it->next)
    if (it->is_element() && std::string(xml_get_text(it->child, "checked", "")) == "true") ++checked;
  EXPECT_EQ(checked, 1u);
}
