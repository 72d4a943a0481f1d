#include "config/updateinfo_obj.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/xml.h"

namespace {

xml_ptr parse(const char* text) { return xml_ptr(xml_parse(text)); }

std::unique_ptr<kx6_updateinfo_obj> tracker(const char* text) {
  auto r = std::make_unique<kx6_updateinfo_obj>(3);
  r->attach_tree(xml_parse(text), true);
  return r;
}

std::vector<std::string> values(const xml_obj* list, const char* element, const char* name) {
  std::vector<std::string> out;
  for (unsigned i = 0; xml_find_child(list, element, i); ++i)
    out.push_back(xml_get_text(xml_find_child(list, element, i), name, "<none>"));
  return out;
}

TEST(UpdateInfo, MergeBuildsKeepsValidIdsReplacesAndSorts) {
  kx6_updateinfo_obj r(3);
  ASSERT_TRUE(r.attach_tree(xml_parse("<u><branch>1</branch><lastbuild>110</lastbuild>"
                                      "<builds><build><id>11.2.105.1</id><note>old</note></build></builds></u>"),
                            true));
  xml_ptr feed = parse(
      "<f><builds><build><id>11.2.1</id></build><build><id>11.2.x.1</id></build><build><id>11.2..1</id></build>"
      "<build><id>11.2.0.1</id></build><build><id>11.2.105.1</id><note>new</note></build>"
      "<build><id>11.3.111.0</id><features><a><status>active</status></a><b><status>na</status></b></features>"
      "</build><other><id>11.2.100.0</id></other></builds></f>");
  bool changed = false;
  r.merge_builds(feed.get(), changed, 1234);
  EXPECT_TRUE(changed);
  const xml_obj* builds = xml_find_child(r.tree(), "builds");
  EXPECT_EQ(values(builds, "build", "id"), (std::vector<std::string>{"11.3.111.0", "11.2.105.1", "11.2.0.1"}));
  EXPECT_EQ(values(builds, "build", "n"), (std::vector<std::string>{"111", "105", "0"}));
  EXPECT_EQ(values(builds, "build", "note"), (std::vector<std::string>{"<none>", "new", "<none>"}));
  EXPECT_EQ(values(builds, "build", "status"), (std::vector<std::string>{"<none>", "active", "active"}));
  // A newer build is never active: its active features become ready, "na" ones go.
  const xml_obj* newer = xml_find_child(builds, "build");
  EXPECT_STREQ(xml_get_text(newer, "features/a/status", ""), "ready");
  EXPECT_EQ(xml_find_child(xml_find_child(newer, "features"), "b"), nullptr);
  EXPECT_STREQ(xml_get_text(r.tree(), "lastscan", ""), "1234");
  EXPECT_EQ(r.latest_build, "11.3.111.0");
}

TEST(UpdateInfo, NormalizeStartsOverOnAnotherBranch) {
  auto owned = tracker(
      "<u><branch>2</branch><lastbuild>110</lastbuild><lastscan>5</lastscan><builds><build><id>11.2.100.0</id>"
      "</build></builds><tips><tip><utc>7</utc></tip><tip><utc>30</utc></tip></tips></u>");
  kx6_updateinfo_obj& r = *owned;
  bool changed = false;
  r.normalize(changed);
  EXPECT_TRUE(changed);
  EXPECT_STREQ(xml_get_text(r.tree(), "branch", ""), "1");
  EXPECT_STREQ(xml_get_text(r.tree(), "lastbuild", ""), "110");
  EXPECT_EQ(xml_find_child(r.tree(), "builds"), nullptr);
  EXPECT_EQ(xml_find_value(r.tree(), "lastscan"), nullptr);
  EXPECT_EQ(r.latest_build, "11.2.0.1");
  EXPECT_EQ(r.newest_tip_time, 30u);
  // Normalising again changes nothing.
  r.normalize(changed);
  EXPECT_FALSE(changed);
}

TEST(UpdateInfo, NormalizeMarksReleasedBuildsAndFeatures) {
  auto owned = tracker(
      "<u><branch>1</branch><lastbuild>110</lastbuild><builds>"
      "<build><id>11.2.110.0</id><status>active</status><features><f><status>ready</status></f></features></build>"
      "<build><id>11.2.90.0</id><status>old</status></build>"
      "<build><id>11.2.111.0</id><status>ACTIVE</status></build>"
      "<build><id>bad</id></build></builds></u>");
  kx6_updateinfo_obj& r = *owned;
  bool changed = false;
  r.normalize(changed);
  EXPECT_TRUE(changed);
  const xml_obj* builds = xml_find_child(r.tree(), "builds");
  EXPECT_EQ(values(builds, "build", "id"), (std::vector<std::string>{"11.2.110.0", "11.2.90.0", "11.2.111.0"}));
  EXPECT_EQ(values(builds, "build", "status"), (std::vector<std::string>{"active", "active", "<none>"}));
  EXPECT_STREQ(xml_get_text(xml_find_child(builds, "build"), "features/f/status", ""), "active");
  EXPECT_EQ(r.latest_build, "11.2.111.0");
}

TEST(UpdateInfo, NormalizeAfterADowngradeKeepsOnlyOlderBuilds) {
  auto owned = tracker(
      "<u><branch>1</branch><lastbuild>120</lastbuild><builds><build><id>11.2.100.0</id></build>"
      "<build><id>11.2.110.0</id></build><build><id>12.0.50.0</id></build><build><id>11.2.115.0</id></build>"
      "</builds></u>");
  kx6_updateinfo_obj& r = *owned;
  bool changed = false;
  r.normalize(changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(values(xml_find_child(r.tree(), "builds"), "build", "id"), (std::vector<std::string>{"11.2.100.0"}));
  EXPECT_STREQ(xml_get_text(r.tree(), "lastbuild", ""), "110");
  EXPECT_EQ(r.latest_build, "11.2.0.1");
}

TEST(UpdateInfo, MergeTips) {
  auto owned = tracker("<u><tips><tip><utc>100</utc><t>old</t></tip></tips></u>");
  kx6_updateinfo_obj& r = *owned;
  xml_ptr feed = parse(
      "<f><tips><tip><t>no utc</t></tip><tip><utc>12a</utc></tip><tip><utc>100</utc><t>new</t></tip>"
      "<tip><utc>300</utc></tip><tip><utc></utc></tip></tips></f>");
  bool changed = false;
  r.merge_tips(feed.get(), changed);
  EXPECT_TRUE(changed);
  const xml_obj* tips = xml_find_child(r.tree(), "tips");
  EXPECT_EQ(values(tips, "tip", "utc"), (std::vector<std::string>{"300", "100", ""}));
  EXPECT_EQ(values(tips, "tip", "t"), (std::vector<std::string>{"<none>", "new", "<none>"}));
  EXPECT_EQ(r.newest_tip_time, 300u);
  xml_ptr none = parse("<f><tips><tip><utc>x</utc></tip></tips></f>");
  r.merge_tips(none.get(), changed);
  EXPECT_FALSE(changed);
}

}  // namespace
