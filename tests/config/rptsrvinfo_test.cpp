#include "config/record_factory.h"
#include "config/report_link.h"
#include "config/rptsrvinfo_obj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

xml_ptr msg(const char* body) { return xml_ptr(xml_parse((std::string("<m>") + body + "</m>").c_str())); }

std::string text_of(const xml_obj* tree) { return xml_to_string(tree, nullptr, true, -1); }

std::atomic<bool> g_session{false};
bool session_probe() { return g_session.load(); }

}  // namespace

TEST(RptSrvInfo, MergeReplacesCountsAndSorts) {
  kx8_rptsrvinfo_obj info(1);
  EXPECT_FALSE(rptsrvinfo_merge(nullptr, &info));
  EXPECT_FALSE(rptsrvinfo_merge(msg("<ver><v>1</v></ver>"), nullptr));
  EXPECT_EQ(info.tree(), nullptr);

  // Only "ver": the tree gains it, both counts stay.
  ASSERT_TRUE(rptsrvinfo_merge(msg("<ver><v>1</v></ver><other><x>1</x></other>"), &info));
  ASSERT_NE(info.tree(), nullptr);
  EXPECT_EQ(text_of(info.tree()), "<ver><v>1</v></ver>");
  EXPECT_EQ(info.q_count, 0u);
  EXPECT_EQ(info.rt_count, 0u);

  ASSERT_TRUE(rptsrvinfo_merge(
      msg("<pals><p><desc>beta</desc></p><p><desc>Alpha</desc></p><p><desc>gamma</desc></p><p><desc>ALPHA2</desc></p></pals>"
          "<rt><seen>10</seen><start>5</start></rt><q><n>1</n></q>"),
      &info));
  EXPECT_EQ(info.q_count, 1u);
  EXPECT_EQ(info.rt_count, 1u);
  EXPECT_EQ(info.seen, 10);
  EXPECT_EQ(info.start, 5);
  // Handled in the order q, ver, rt, pals, each appended in place of the old one.
  EXPECT_EQ(text_of(info.tree()),
            "<ver><v>1</v></ver><q><n>1</n></q><rt><seen>10</seen><start>5</start></rt>"
            "<pals><p><desc>Alpha</desc></p><p><desc>ALPHA2</desc></p><p><desc>beta</desc></p><p><desc>gamma</desc></p></pals>");

  // A second "rt" counts again and sets from it; without "seen" seen stays.
  ASSERT_TRUE(rptsrvinfo_merge(msg("<rt><start>-7</start></rt><ver><v>2</v></ver>"), &info));
  EXPECT_EQ(info.rt_count, 2u);
  EXPECT_EQ(info.seen, 10);
  EXPECT_EQ(info.start, -7);
  EXPECT_EQ(text_of(info.tree()),
            "<q><n>1</n></q><pals><p><desc>Alpha</desc></p><p><desc>ALPHA2</desc></p><p><desc>beta</desc></p>"
            "<p><desc>gamma</desc></p></pals><ver><v>2</v></ver><rt><start>-7</start></rt>");
  ASSERT_TRUE(rptsrvinfo_merge(msg("<rt><seen>11</seen><start>12</start></rt>"), &info));
  EXPECT_EQ(info.rt_count, 2u + 1);
  EXPECT_EQ(info.seen, 11);
  EXPECT_EQ(info.start, 12);
}

TEST(RptSrvInfo, KeysAndConnected) {
  config_ref made(config_create_object(3899903, 77));
  auto* info = dynamic_cast<kx8_rptsrvinfo_obj*>(made.get());
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(rptsrvinfo_merge(msg("<ver><build>1149</build></ver>"), info));

  sz_ptr out;
  ASSERT_TRUE(info->get_property(".rptcon.ver/build", out));
  EXPECT_STREQ(out.get(), "1149");
  EXPECT_FALSE(info->get_property("ver/build", out));  // the prefix is required
  ASSERT_TRUE(info->get_property(".RPTCON.type", out));
  EXPECT_STREQ(out.get(), "report connection info");

  ASSERT_TRUE(info->get_property(".rptcon.connected", out));
  EXPECT_STREQ(out.get(), "false");  // no link at all
  rpt_set_session_probe(session_probe);
  ASSERT_TRUE(info->get_property(".rptcon.connected", out));
  EXPECT_STREQ(out.get(), "false");
  g_session = true;
  ASSERT_TRUE(info->get_property(".rptcon.Connected", out));
  EXPECT_STREQ(out.get(), "true");
  rpt_set_session_probe(nullptr);

  xml_ptr saved = info->copy_for_save();
  ASSERT_TRUE(saved);
  EXPECT_EQ(text_of(saved.get()), "<ver><build>1149</build></ver>");
}
