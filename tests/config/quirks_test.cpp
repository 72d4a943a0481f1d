/*
 * Checks that attaching a quirks record fills a table shared by the whole process, which is then
 * read by index or by name, and that the record answers its own prefixed properties. Because the
 * table outlives each record, the fixture resets it before and after every test.
 */
#include "base/memq.h"
#include "config/quirks.h"

#include <gtest/gtest.h>

namespace {

struct QuirksTest : ::testing::Test {
  void SetUp() override { quirks_reset_for_tests(); }
  void TearDown() override { quirks_reset_for_tests(); }
  bool load(kx6_quirks_obj& q, const char* body) {
    return q.attach_tree(xml_parse((std::string("<q><quirks>") + body + "</quirks></q>").c_str()), true);
  }
};

}  // namespace

TEST_F(QuirksTest, LoadingFillsTheTable) {
  kx6_quirks_obj q(9);
  testing::internal::CaptureStdout();
  // Names match in any case and without leading blanks, and values may be hexadecimal: 0X20 under
  // the upper-case name replaces 0x10, giving 32. An unknown name is reported, a blank one skipped
  // silently.
  ASSERT_TRUE(load(q,
                   "<quirk><name> logging.level</name><value>\t2</value></quirk>"
                   "<quirk><name>no.such.thing</name><value>1</value></quirk>"
                   "<quirk><name>monitoring.ping.size</name><value>0x10</value></quirk>"
                   "<quirk><name>MONITORING.PING.SIZE</name><value>0X20</value></quirk>"
                   "<quirk><name>export.xml.enable</name><value>abc</value></quirk>"
                   "<quirk><name>lockout.affect.udp</name></quirk>"
                   "<quirk><name> </name><value>1</value></quirk>"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("] Unsupported Global Behavior Modifier: no.such.thing\n"), std::string::npos);
  EXPECT_EQ(out.find("Unsupported", out.find("Unsupported") + 1), std::string::npos);  // one line only

  EXPECT_EQ(QUIRK_COUNT, 39u);
  EXPECT_EQ(quirk(QUIRK_LOGGING_LEVEL).get_or(-1), 2);
  EXPECT_EQ(quirk(QUIRK_PING_SIZE).get_or(-1), 32);  // the later one wins
  EXPECT_TRUE(quirk(QUIRK_EXPORT_XML_ENABLE).set);
  // Text that is no number still counts as set, with value 0, so the default of -1 is not used.
  EXPECT_EQ(quirk(QUIRK_EXPORT_XML_ENABLE).get_or(-1), 0);
  EXPECT_FALSE(quirk(QUIRK_LOCKOUT_AFFECT_UDP).set);  // no value: skipped

  // Starting from 7 shows that a failed lookup overwrites the output with 0.
  int64_t v = 7;
  EXPECT_FALSE(quirks_get("MAX.POLLING.THREADS", v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(quirks_get("Logging.Level", v));
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(quirks_get("nothing", v));
  EXPECT_FALSE(quirks_get(nullptr, v));
  // Index 38 is the last of the 39 entries, so this pins the table's end.
  EXPECT_STREQ(quirks_table()[38].name, "monitoring.vozi.agent.port");
}

TEST_F(QuirksTest, KeysAndSetQuirk) {
  kx6_quirks_obj q(9);
  ASSERT_TRUE(load(q, "<quirk><name>deadlock.debug.enable</name><value>0</value></quirk>"));
  sz_ptr out;
  EXPECT_TRUE(q.get_property(".QUIRK.max", out));
  EXPECT_STREQ(out.get(), "20");
  EXPECT_TRUE(q.get_property(".quirk.type", out));
  EXPECT_STREQ(out.get(), "quirks");
  EXPECT_TRUE(q.get_property(".quirk.quirks/quirk/value", out));
  EXPECT_STREQ(out.get(), "0");
  EXPECT_FALSE(q.get_property("max", out));  // without the prefix: not found
  MemQ m;
  EXPECT_TRUE(q.write_property(".quirk.max", m));
  EXPECT_EQ(m.to_string(), "20");

  // The existing entry is found whatever its case and changed from 0 to 1; the second name is
  // missing and gets added, making two.
  ASSERT_TRUE(q.set_quirk("Deadlock.Debug.Enable"));
  ASSERT_TRUE(q.set_quirk("reporting.historic.enable"));
  EXPECT_EQ(xml_count_elements(xml_find_child(q.tree(), "quirks"), "quirk"), 2u);
  EXPECT_STREQ(xml_get_text(q.tree(), "quirks/quirk/value", ""), "1");
  EXPECT_FALSE(quirk(QUIRK_DEADLOCK_DEBUG_ENABLE).enabled());  // the table changes only on attach
  xml_ptr copy = q.copy_for_save();
  // Attaching the saved copy is what carries the edited value into the table.
  ASSERT_TRUE(q.attach_tree(copy.release(), true));
  EXPECT_TRUE(quirk(QUIRK_DEADLOCK_DEBUG_ENABLE).enabled());
}
