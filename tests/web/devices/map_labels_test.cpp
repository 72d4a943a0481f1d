// The map viewer's labels in headless Chromium (map_labels.py): labels of objects saved on nearly
// one spot do not cover each other, and no label is cut at the picture's edge, at 1400 and 390 px.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace {

using nlohmann::json;

TEST(MapLabels, ApartAndWithinThePicture) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "no chromium-driver or python3-selenium";
  kx_test::temp_folder profile;
  ASSERT_FALSE(profile.path.empty());
  const std::string text = kx_test::run_capture(
      {"/usr/bin/python3", kx_test::source_path("tests/web/devices/map_labels.py"), kx_test::source_dir(), profile.path});
  const json all = json::parse(text, nullptr, false);
  ASSERT_TRUE(all.is_object() && all.size() == 2) << text;
  for (const auto& [width, seen] : all.items()) {
    SCOPED_TRACE(width + " px");
    const json& pic = seen["picture"];
    const json& labels = seen["labels"];
    ASSERT_EQ(labels.size(), 4u);
    for (size_t i = 0; i < labels.size(); ++i) {
      const json& a = labels[i]["box"];
      SCOPED_TRACE(labels[i]["text"].get<std::string>());
      EXPECT_FALSE(labels[i]["overflows"].get<bool>());
      // Inside the picture across; down to the map's bottom, which grows rather than cutting.
      EXPECT_GE(a[0].get<double>(), pic[0].get<double>() - 0.5);
      EXPECT_LE(a[2].get<double>(), pic[2].get<double>() + 0.5);
      EXPECT_GE(a[1].get<double>(), pic[1].get<double>() - 0.5);
      EXPECT_LE(a[3].get<double>(), seen["map"][3].get<double>() + 0.5);
      for (size_t j = i + 1; j < labels.size(); ++j) {
        const json& b = labels[j]["box"];
        const bool apart = a[2].get<double>() <= b[0].get<double>() || b[2].get<double>() <= a[0].get<double>() ||
                           a[3].get<double>() <= b[1].get<double>() || b[3].get<double>() <= a[1].get<double>();
        EXPECT_TRUE(apart) << labels[j]["text"] << " covers it";
      }
    }
  }
}

}  // namespace
