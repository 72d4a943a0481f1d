// The radial gauge's object model: defaults, slots, negated offsets, AutoSize and Reset.
#include <gtest/gtest.h>

#include "clients/gauge/radial.h"

// Pins the state before AutoSize, which replaces several of these values, for example the font
// size 120000.
TEST(GaugeModel, NewControlDefaults) {
  CRadial g;
  EXPECT_EQ(g.PixelWidth(), 150);
  EXPECT_EQ(g.PixelHeight(), 150);
  EXPECT_EQ(g.EndAngle, 359);
  EXPECT_TRUE(g.ShowLegends);
  EXPECT_FALSE(g.ShowGuides);
  EXPECT_FALSE(g.ShowTicks);
  EXPECT_FALSE(g.Shadow);
  EXPECT_FALSE(g.ShowSections);
  const gauge_font& f = *g.LegendFont();
  EXPECT_EQ(f.face, "Arial");
  EXPECT_EQ(f.size, 120000);
  EXPECT_EQ(f.weight, 400);
  EXPECT_TRUE(f.italic);
  for (unsigned i = 0; i < CRadial::label_slots; ++i) ASSERT_NE(g.Label(i), nullptr);
  EXPECT_EQ(g.TickSet(4)->Count, 11);
  EXPECT_EQ(g.Section(9)->Color, 0xFF0000u);
}

TEST(GaugeModel, SlotsPastTheRangeStoreNothing) {
  CRadial g;
  auto set = std::make_unique<CTickSet>();
  CTickSet* raw = set.get();
  // A refused element comes back through the return value instead of being destroyed. The raw
  // pointer, taken before the move, proves that it is the same object.
  std::unique_ptr<CTickSet> back = g.put_TickSet(7, std::move(set));
  EXPECT_EQ(back.get(), raw) << "the element stays the caller's";
  EXPECT_EQ(g.Label(12), nullptr);
  EXPECT_EQ(g.Section(10), nullptr);
  // An accepted element yields null, even though slot 2 already held a default set.
  EXPECT_EQ(g.put_TickSet(2, std::move(back)), nullptr);
  EXPECT_EQ(g.TickSet(2), raw);
  g.Label(3)->Caption = "changed in place";
  EXPECT_EQ(g.Label(3)->Caption, "changed in place");
  // Storing null in a valid slot empties it, so Label() can return null for indexes within the
  // range too.
  g.put_Label(3, nullptr);
  EXPECT_EQ(g.Label(3), nullptr);
}

TEST(GaugeModel, VerticalOffsetsArePositiveUpwards) {
  CRadial g;
  // INT32_MIN has no positive counterpart in 32 bits, so it reads back as -INT32_MAX, one higher
  // than what was put in.
  struct { int32_t put, get; } cases[] = {{10, 10}, {-7, -7}, {0, 0}, {INT32_MAX, INT32_MAX}, {INT32_MIN, -INT32_MAX}};
  for (auto c : cases) {
    g.put_OffsetY(c.put);
    EXPECT_EQ(g.OffsetY(), c.get);
    g.put_LegendOffsetY(c.put);
    EXPECT_EQ(g.LegendOffsetY(), c.get);
    g.TickSet(0)->put_OffsetY(c.put);
    EXPECT_EQ(g.TickSet(0)->OffsetY(), c.get);
  }
  g.put_OffsetY(10);
  g.Paint();
  // Screen y grows downwards, so 10 up from the middle at 75 is 65.
  EXPECT_EQ(g.CentreY(), 65) << "up by 10";
}

// A width or height of 0 becomes 140 on its own, so 0 by 90 ends as 140 by 90. The radius is two
// fifths of the width: 150 gives 60. Fractions are cut towards zero, also for negative widths:
// three tenths of the length 54 is 16.2, giving tail 16, and of -36 is -10.8, giving -10.
TEST(GaugeModel, AutoSizeDerivesFromTheWidth) {
  struct case_t {
    int32_t width, height;
    int32_t out_width, out_height;
    float radius;
    int32_t length, tail;
    int16_t pointer_width;
    int32_t shadow, hub;
    int16_t rounded;
    int64_t font;
  } cases[] = {
      {150, 150, 150, 150, 60, 54, 16, 4, 1, 3, 2, 80000},
      {0, 0, 140, 140, 56, 50, 15, 4, 1, 3, 2, 80000},
      {0, 90, 140, 90, 56, 50, 15, 4, 1, 3, 2, 80000},
      {300, 150, 300, 150, 120, 108, 32, 9, 2, 7, 4, 170000},
      {-100, 10, -100, 10, -40, -36, -10, -3, 0, -2, -1, -50000},
  };
  for (const auto& c : cases) {
    CRadial g;
    g.Width = c.width;
    g.Height = c.height;
    g.AutoSize();
    SCOPED_TRACE(c.width);
    EXPECT_EQ(g.Width, c.out_width);
    EXPECT_EQ(g.Height, c.out_height);
    EXPECT_FLOAT_EQ(g.Radius, c.radius);
    EXPECT_EQ(g.PointerLength, c.length);
    EXPECT_EQ(g.PointerTail, c.tail);
    EXPECT_EQ(g.PointerWidth, c.pointer_width);
    EXPECT_EQ(g.ShadowOffset, c.shadow);
    EXPECT_EQ(g.HubSize, c.hub);
    EXPECT_EQ(g.Rounded, c.rounded);
    EXPECT_EQ(g.LegendFont()->size, c.font);
  }
}

TEST(GaugeModel, ResetKeepsLabelAlignmentsOnly) {
  CRadial g;
  // Alignment is set along with the label's other fields, so the checks after Reset show that it
  // alone survives within the same label. Values are picked to differ from the defaults, since a
  // field left at its default would pass even if Reset skipped it.
  g.Label(4)->alignment = 2;
  g.Label(4)->Caption = "x";
  g.Label(4)->OffsetX = 9;
  g.Label(4)->font->size = 1;
  g.TickSet(1)->Count = 99;
  g.Section(0)->Visible = true;
  g.Value = 12;
  g.CustomLegends = "a,b";
  g.LegendFont()->face = "Other";
  g.put_OffsetY(5);
  g.Reset();
  EXPECT_EQ(g.Label(4)->alignment, 2);
  EXPECT_EQ(g.Label(4)->Caption, "");
  EXPECT_EQ(g.Label(4)->OffsetX, 0);
  EXPECT_EQ(g.Label(4)->font->size, 120000);
  EXPECT_EQ(g.TickSet(1)->Count, 11);
  EXPECT_FALSE(g.Section(0)->Visible);
  EXPECT_EQ(g.Value, 0);
  EXPECT_EQ(g.CustomLegends, "");
  EXPECT_EQ(g.LegendFont()->face, "Arial");
  EXPECT_EQ(g.OffsetY(), 0);
}
