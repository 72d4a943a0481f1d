// Radial gauge pictures: BMP layout, needle geometry, text and tick placement, hostile values, and
// many pictures painted at once. Pictures are read back by Pillow.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// Declared here for live_heap(), and only in builds with the address sanitizer, whose runtime
// supplies the function.
extern "C" size_t __sanitizer_get_current_allocated_bytes();  // the sanitizer's allocator interface
#endif

#include "base/num_trunc.h"
#include "gauge_picture.h"
#include "harness/test_paths.h"

using gauge_test::picture;
using gauge_test::probe;
using gauge_test::probe_bytes;
using gauge_test::rgb;

namespace {

// cairo's and fontconfig's caches go at the end of the run, so the leak checker sees only ours.
class canvas_caches : public ::testing::Environment {
 public:
  // GoogleTest calls this once after the last test has finished, so no picture is painted after
  // the libraries are shut down.
  void TearDown() override { platform::canvas_library_shutdown(); }
};
// AddGlobalTestEnvironment takes ownership of the object, so nothing here deletes it. The constant
// exists for its initializer, which registers the environment during static initialization, before
// the tests are run.
[[maybe_unused]] ::testing::Environment* const canvas_caches_env = ::testing::AddGlobalTestEnvironment(new canvas_caches);

// Reads a little-endian header field by copying its bytes in host order, so the host must be
// little-endian too. The copy also works at unaligned offsets such as 2 or 22. The caller makes
// sure that at + 4 bytes exist, as the size assertion in the first test does.
uint32_t le32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t le16(const std::string& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// A control that paints only what a case adds: no needle, no hub, no numbers.
CRadial bare() {
  // A case that wants ticks, sections or numbers has to switch them on itself. AutoSize must not
  // be called on the result, because it derives the needle and hub sizes from the width again.
  CRadial g;
  g.PointerLength = 0;
  g.PointerWidth = 0;
  g.PointerTail = 0;
  g.HubSize = 0;
  return g;
}

// The measured line box and the ink box of a text in a font.
struct text_metrics {
  platform::canvas_text_size size;
  platform::canvas_ink_box ink;
};
// The canvas is never painted on here; it only gives the two measuring calls a canvas to run on.
// The caller passes a font whose size is already zoomed.
text_metrics metrics(const gauge_font& font, const std::string& text) {
  platform::canvas c;
  c.create(4, 4, 0xFFFFFFFF);
  return {c.measure_text(font, text), c.ink_box(font, text)};
}

// The ink of a text drawn with its line box at (x, y) must be where Pillow finds the ink.
void expect_ink_at(const picture& pic, int x, int y, const platform::canvas_ink_box& ink) {
  // A fatal assertion in a helper leaves only the helper, so the calling loop goes on with its
  // next case. Without ink the bounds below would be meaningless zeros.
  ASSERT_TRUE(pic.ink);
  const double tol = 1.5;  // anti-aliasing spreads the ink by up to a pixel
  EXPECT_NEAR(pic.x0, x + ink.x, tol);
  EXPECT_NEAR(pic.y0, y + ink.y, tol);
  // x1 is the last column with ink, while x + width is the first column after it, hence the + 1.
  // With x 60, ink.x 2 and ink.width 20 the ink fills columns 62 to 81, and 81 + 1 equals 60 + 2 +
  // 20.
  EXPECT_NEAR(pic.x1 + 1, x + ink.x + ink.width, tol);
  EXPECT_NEAR(pic.y1 + 1, y + ink.y + ink.height, tol);
}

// Angles are in degrees, 0 at 12 o'clock and growing clockwise, with y growing downwards. The
// offset is cut towards zero before the centre is added, so points move towards the centre: radius
// 60 at 45 degrees gives 42.4, thus 42 to the right and 42 up.
int polar_x(int x0, double r, double a) { return x0 + static_cast<int>(r * std::sin(a * 3.14159265358979 / 180)); }
int polar_y(int y0, double r, double a) { return y0 - static_cast<int>(r * std::cos(a * 3.14159265358979 / 180)); }

}  // namespace

TEST(GaugePicture, DefaultControlIsA150SquareBmpWithTheNeedleDown) {
  CRadial g;
  g.AutoSize();
  g.Value = 50;
  const std::string bmp = gauge_test::bitmap_of(g);
  // A row of 150 pixels takes 450 bytes and is padded to 452, the next multiple of 4. That makes
  // 150 * 452 = 67800 bytes of pixels after 54 bytes of headers. The assertion is fatal because
  // the header reads below need those bytes.
  ASSERT_EQ(bmp.size(), 67854u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(le32(bmp, 2), 67854u);
  EXPECT_EQ(le32(bmp, 6), 0u);
  // Pixels start right after the 14-byte file header and the 40-byte info header, whose own size
  // is the next field.
  EXPECT_EQ(le32(bmp, 10), 54u);
  EXPECT_EQ(le32(bmp, 14), 40u);
  EXPECT_EQ(le32(bmp, 18), 150u);
  // A positive height in a BMP means that rows are stored from the bottom up.
  EXPECT_EQ(le32(bmp, 22), 150u);
  EXPECT_EQ(le16(bmp, 26), 1);
  // 24 bits per pixel and no compression, so there is no palette between the headers and the
  // pixels.
  EXPECT_EQ(le16(bmp, 28), 24);
  EXPECT_EQ(le32(bmp, 30), 0u);
  EXPECT_EQ(le32(bmp, 34), 67800u);
  std::vector<std::string> args = {"px:0,0", "px:149,0", "px:0,149", "px:149,149"};
  for (int y = 80; y <= 95; ++y) args.push_back("px:75," + std::to_string(y));
  const picture pic = probe_bytes(bmp, args);
  EXPECT_EQ(pic.format, "BMP");
  EXPECT_EQ(pic.mode, "RGB");
  EXPECT_EQ(pic.width, 150);
  EXPECT_EQ(pic.height, 150);
  for (auto [x, y] : {std::pair{0, 0}, {149, 0}, {0, 149}, {149, 149}})
    EXPECT_EQ((pic.px.at({x, y})), (rgb{255, 255, 255})) << x << "," << y;
  for (int y = 80; y <= 95; ++y) EXPECT_EQ((pic.px.at({75, y})), (rgb{0, 0, 0})) << "needle axis at y " << y;
  // The tip is at P(54, 179.5) = (75, 128); the tail ends at P(16, 359.5) = (75, 60). Both are sharp
  // corners, so their last few pixels are too faint to count as ink.
  EXPECT_NEAR(pic.y1, 127, 4);
  EXPECT_NEAR(pic.y0, 60, 3);
  // Value 50 is half of the scale 0 to 100, and half of the default sweep from 0 to 359 degrees is
  // 179.5. The needle therefore misses the vertical by half a degree, which vanishes when its end
  // points are cut to whole pixels.
  EXPECT_FLOAT_EQ(g.ScaleAngle(50), 179.5f);
}

TEST(GaugePicture, Zoom200DoublesCanvasCentreAndNeedle) {
  CRadial g;
  g.AutoSize();
  g.Value = 50;
  g.Zoom = 200;
  const std::string bmp = gauge_test::bitmap_of(g);
  // A row of 300 pixels takes 900 bytes, already a multiple of 4, so it has no padding.
  ASSERT_EQ(bmp.size(), 54u + 900u * 300u);
  std::vector<std::string> args = {"px:0,0", "px:299,299"};
  for (int y = 160; y <= 190; y += 5) args.push_back("px:150," + std::to_string(y));
  const picture pic = probe_bytes(bmp, args);
  EXPECT_EQ(pic.width, 300);
  EXPECT_EQ(pic.height, 300);
  EXPECT_EQ(g.CentreX(), 150);
  EXPECT_EQ(g.CentreY(), 150);
  EXPECT_EQ(g.PixelWidth(), 300);
  for (int y = 160; y <= 190; y += 5) EXPECT_EQ((pic.px.at({150, y})), (rgb{0, 0, 0})) << y;
  // Tip at 150 + 107, tail end at 150 - 31: twice the needle of zoom 100 (53 and 15).
  EXPECT_NEAR(pic.y1, 256, 4);
  EXPECT_NEAR(pic.y0, 119, 3);
  // Compares the needle's reach at both zooms. At zoom 100 the tip is at y 128, so 120 is painted
  // and 131 is white; at zoom 200 it is at y 257, so 240 is painted and 262 is white. Near the tip
  // the needle is too narrow for pure black, so the painted pixels are only required to differ
  // from white.
  CRadial small;
  small.AutoSize();
  small.Value = 50;
  const picture half = probe(small, {"px:75,120", "px:75,131"});
  const picture full = probe(g, {"px:150,240", "px:150,262"});
  const rgb white{255, 255, 255};
  EXPECT_NE(half.px.at({75, 120}), white);
  EXPECT_EQ(half.px.at({75, 131}), white);
  EXPECT_NE(full.px.at({150, 240}), white) << "twice as long";
  EXPECT_EQ(full.px.at({150, 262}), white);
}

// Each case names one pixel the needle must cover and one it must not. They lie 25 or 30 pixels
// from the centre (75, 75), beyond the tail, which reaches about 15 pixels to the other side. A
// needle pointing the opposite way would therefore fail the case.
TEST(GaugePicture, NeedleDirections) {
  struct needle_case {
    const char* what;
    std::function<void(CRadial&)> set;
    std::pair<int, int> on, off;
  } cases[] = {
      {"Min = Max = 0 takes the value as the angle: 3 o'clock", [](CRadial& g) { g.Min = g.Max = 0; g.Value = 90; },
       {100, 75}, {75, 100}},
      {"a value above Max sits at the start angle", [](CRadial& g) { g.Value = 150; }, {75, 45}, {75, 100}},
      {"a value below Min too", [](CRadial& g) { g.Value = -1; }, {75, 45}, {75, 100}},
      {"a reversed scale measures from Max", [](CRadial& g) { g.Min = 100; g.Max = 0; g.Value = 50; }, {75, 100}, {75, 45}},
      {"equal angles sweep a whole turn", [](CRadial& g) { g.StartAngle = g.EndAngle = 90; g.Value = 100; },
       {100, 75}, {75, 100}},
      {"negative angles are taken plus 360", [](CRadial& g) { g.StartAngle = -90; g.EndAngle = 90; g.Value = 0; },
       {50, 75}, {100, 75}},
      {"a NaN value sits at the start", [](CRadial& g) { g.Value = std::numeric_limits<float>::quiet_NaN(); },
       {75, 45}, {75, 100}},
  };
  for (const auto& c : cases) {
    CRadial g;
    g.AutoSize();
    // The case is applied after AutoSize, so the needle has its derived length and the scale and
    // angles are the ones the case sets.
    c.set(g);
    const picture pic = probe(g, {"px:" + std::to_string(c.on.first) + "," + std::to_string(c.on.second),
                                  "px:" + std::to_string(c.off.first) + "," + std::to_string(c.off.second)});
    EXPECT_EQ(pic.px.at(c.on), (rgb{0, 0, 0})) << c.what;
    EXPECT_EQ(pic.px.at(c.off), (rgb{255, 255, 255})) << c.what;
  }
  CRadial g;
  g.StartAngle = g.EndAngle = 30;
  // Equal angles stand for a full turn, so the end becomes 30 + 360. The result is not brought
  // back below 360.
  EXPECT_FLOAT_EQ(g.ScaleAngle(g.Max), 390);
}

TEST(GaugePicture, GuideArcsFollowTheAngles) {
  for (bool equal : {false, true}) {
    CRadial g;
    g.AutoSize();
    g.ShowGuides = true;
    // With equal angles the coloured arcs must disappear while the grey guide needles stay, which
    // is why the grey count is checked in both rounds.
    if (equal) g.StartAngle = g.EndAngle = 30;
    const picture pic = probe(g, {"near:0,164,0", "near:255,0,0", "near:100,100,100"});
    const int green = pic.near.at({0, 164, 0}), red = pic.near.at({255, 0, 0});
    if (equal) {
      EXPECT_EQ(green, 0);
      EXPECT_EQ(red, 0);
    } else {
      EXPECT_GT(green, 500);
      EXPECT_GT(red, 100);
    }
    EXPECT_GT(pic.near.at({100, 100, 100}), 100) << "guide needles";
  }
}

TEST(GaugePicture, BackgroundPictures) {
  kx_test::temp_folder tmp;
  const std::string not_png = tmp.path + "/not_png.png";
  {
    // Makes a file with a PNG name and BMP content. SaveBitmap writes the real BMP first, and the
    // rename then gives it the misleading extension.
    CRadial other;
    other.SaveBitmap(tmp.path + "/x.bmp");
    std::rename((tmp.path + "/x.bmp").c_str(), not_png.c_str());
  }
  struct picture_case {
    std::string file;
    int width, height;
    bool background;
  } cases[] = {
      {tmp.path + "/missing.png", 150, 150, true},
      {not_png, 150, 150, true},
      {kx_test::source_path("web/files/internal/gauges/night_green.png"), 200, 200, false},
  };
  for (const auto& c : cases) {
    CRadial g = bare();
    g.BackColor = 0x00FF00;
    g.Picture = c.file;
    const picture pic = probe(g, {"px:0,0", "px:75,75"});
    // The size is checked after the paint. A file that cannot be used leaves the control at 150 by
    // 150 on its background colour, while the readable picture brings it to 200 by 200.
    EXPECT_EQ(g.Width, c.width) << c.file;
    EXPECT_EQ(g.Height, c.height) << c.file;
    EXPECT_EQ(pic.width, c.width) << c.file;
    if (c.background) {
      EXPECT_EQ(pic.px.at({0, 0}), (rgb{0, 255, 0})) << c.file;
      EXPECT_EQ(pic.px.at({75, 75}), (rgb{0, 255, 0})) << c.file;
    } else {
      EXPECT_NE(pic.px.at({75, 75}), (rgb{0, 255, 0})) << "the picture covers the canvas";
    }
  }
}

TEST(GaugePicture, LabelsLandWhereTheirAlignmentPutsThem) {
  struct label_case {
    int alignment;
    float zoom;
    int offset_x, offset_y;
    const char* caption;
  } cases[] = {
      {0, 100, 0, 0, "Load"},   {1, 100, 10, 20, "Load"}, {2, 100, -5, -30, "CPU %"},
      {0, 200, 7, 12, "Wq"},    {1, 150, -20, 0, "ms"},   {2, 200, 30, 25, "42"},
      {7, 100, 0, 0, "Xy"},  // an unknown alignment starts at x 0
  };
  for (const auto& c : cases) {
    CRadial g = bare();
    g.Zoom = c.zoom;
    CGaugeLabel* label = g.Label(3);
    label->alignment = c.alignment;
    label->Caption = c.caption;
    label->OffsetX = c.offset_x;
    label->OffsetY = c.offset_y;
    label->font->italic = false;
    label->font->size = 100000;
    const picture pic = probe(g);
    const double s = c.zoom / 100;
    gauge_font font = *label->font;
    // Font sizes are whole numbers, so the zoomed size is cut: 100000 at zoom 150 becomes 150000.
    // The work is done on a copy, which leaves the label's own font at its unzoomed size.
    font.size = static_cast<int64_t>(font.size * s);
    const text_metrics m = metrics(font, c.caption);
    // The centre is cut to a whole pixel after zooming. At zoom 150 the canvas is 225 wide, and
    // its half, 112.5, becomes 112.
    const int cx = static_cast<int>(150 * s * 0.5), cy = cx;
    const int w = m.size.width, h = m.size.height;
    int x = 0;
    // Alignment 0 centres the text on the canvas centre, 1 starts it there and 2 ends it there.
    // The division w / 2 is done on integers before the sum turns to floating point: a width of 41
    // at offset 0 and zoom 100 gives -20 + 75 = 55.
    if (c.alignment == 0) x = static_cast<int>(c.offset_x * s - w / 2 + cx);
    if (c.alignment == 1) x = static_cast<int>(c.offset_x * s + cx);
    if (c.alignment == 2) x = static_cast<int>(c.offset_x * s - w + cx);
    // The top of the line box lies half a text height below the centre, and a positive offset
    // moves it up. Height 16 with offset 20 at zoom 100 gives 8 - 20 + 75 = 63.
    const int y = static_cast<int>(h / 2 - c.offset_y * s + cy);
    SCOPED_TRACE(std::string(c.caption) + " alignment " + std::to_string(c.alignment));
    expect_ink_at(pic, x, y, m.ink);
  }
}

TEST(GaugePicture, LegendNumbersTouchTheRingFromInside) {
  struct legend_case {
    float start;
    float zoom;
    int offset, offset_x, offset_y;
  } cases[] = {
      {0, 100, 0, 0, 0}, {90, 100, -10, 0, 0}, {180, 200, 0, 5, -5}, {270, 100, 5, -3, 4}, {45, 100, 0, 0, 0},
      {-45, 150, -8, 2, 2},
  };
  for (const auto& c : cases) {
    CRadial g;
    g.AutoSize();
    g.PointerLength = g.PointerWidth = g.PointerTail = 0;
    g.HubSize = 0;
    g.Zoom = c.zoom;
    g.StartAngle = c.start;
    // The number sits at Min, hence at the start angle. The end angle only has to differ from it,
    // and half a turn does so in all cases.
    g.EndAngle = c.start + 180;
    g.Min = -10;
    g.Max = 10;
    g.LegendCount = 1;  // the single number "-10" at Min
    g.LegendOffset = c.offset;
    g.LegendOffsetX = c.offset_x;
    g.put_LegendOffsetY(c.offset_y);
    g.LegendFont()->italic = false;
    const picture pic = probe(g);
    const double s = c.zoom / 100;
    gauge_font font = *g.LegendFont();
    font.size = static_cast<int64_t>(font.size * s);
    const text_metrics m = metrics(font, "-10");
    // A negative start angle is taken plus 360, so -45 is the direction 315.
    const double a = c.start < 0 ? c.start + 360 : c.start;
    const int cx = static_cast<int>(150 * s * 0.5), cy = cx;
    // 60 is the Radius that AutoSize derives from a width of 150. The offset is added before
    // zooming: offset -8 at zoom 150 gives (60 - 8) * 1.5 = 78.
    const double r = (60.0 + c.offset) * s;
    const int ax = polar_x(cx, r, a), ay = polar_y(cy, r, a);
    const int hw = m.size.width / 2, hh = m.size.height / 2;
    const double rad = a * 3.14159265358979 / 180;
    // The box is centred on the ring point and then pushed inwards by half its size along the
    // angle. At 0 degrees the sideways push is 0 and the downward push is hh, so the box's top
    // edge touches the ring; at 90 degrees its right edge does. Each term is cut to a whole number
    // separately, so merging the casts could move the result by a pixel.
    const int x = ax - hw - static_cast<int>(std::sin(rad) * hw) + static_cast<int>(c.offset_x * s);
    const int y = ay - hh + static_cast<int>(std::cos(rad) * hh) - static_cast<int>(c.offset_y * s);
    SCOPED_TRACE("start " + std::to_string(c.start) + " zoom " + std::to_string(c.zoom));
    expect_ink_at(pic, x, y, m.ink);
  }
}

TEST(GaugePicture, LegendCountsAndCustomTexts) {
  struct count_case {
    const char* what;
    std::function<void(CRadial&)> set;
    bool ink;
  } cases[] = {
      {"no count, no numbers", [](CRadial& g) { g.LegendCount = 0; }, false},
      {"a negative count draws none", [](CRadial& g) { g.LegendCount = -3; }, false},
      {"Max below Min draws none", [](CRadial& g) { g.LegendCount = 5; g.Min = 10; g.Max = -10; }, false},
      {"legends switched off", [](CRadial& g) { g.LegendCount = 5; g.ShowLegends = false; }, false},
      {"numbers", [](CRadial& g) { g.LegendCount = 5; }, true},
      {"custom texts", [](CRadial& g) { g.CustomLegends = "lo,mid,hi"; }, true},
      {"custom texts outside the scale are left out",
       [](CRadial& g) { g.CustomLegends = "a,b"; g.CustomLegendValues = "-5,500"; }, false},
  };
  for (const auto& c : cases) {
    CRadial g = bare();
    c.set(g);
    // Because bare() paints no needle and no hub, any ink must come from the numbers or texts
    // under test.
    EXPECT_EQ(probe(g).ink, c.ink) << c.what;
  }
  // Three texts and two values: spread at Min, the middle and Max, like three numbers would be.
  CRadial spread = bare();
  spread.LegendFont()->italic = false;
  spread.CustomLegends = "0,50,100";
  // Two values cannot be paired with three texts, so the texts are spread evenly over the scale at
  // 0, 50 and 100. The texts are chosen to equal the numbers that LegendCount 3 draws, which makes
  // the two pictures comparable.
  spread.CustomLegendValues = "0,100";
  CRadial numbers = bare();
  numbers.LegendFont()->italic = false;
  numbers.LegendCount = 3;
  const picture a = probe(spread), b = probe(numbers);
  ASSERT_TRUE(a.ink);
  // Compares the outer bounds of all ink, which covers the outermost texts.
  EXPECT_EQ(std::tie(a.x0, a.y0, a.x1, a.y1), std::tie(b.x0, b.y0, b.x1, b.y1));
}

TEST(GaugePicture, TicksRunFromTheirRadiusAlongTheScaleAngle) {
  struct tick_case {
    float start, end;  // one tick sits in the middle of the scale
    float zoom;
    float radius;
    int length, width;
    bool inner;
  } cases[] = {
      {0, 359, 100, 40, 10, 2, false},   // 179.5: down
      {0, 180, 100, 40, 10, 4, false},   // 90: right
      {90, 270, 200, 30, 8, 2, true},    // 180: down, inwards
      {-90, 90, 100, 50, 12, 3, false},  // 360: up
      {180, 0, 100, 45, 6, 2, true},     // 270: left
  };
  for (const auto& c : cases) {
    CRadial g = bare();
    g.ShowTicks = true;
    g.StartAngle = c.start;
    g.EndAngle = c.end;
    g.Zoom = c.zoom;
    auto set = std::make_unique<CTickSet>();
    set->Visible = true;
    set->Count = 1;
    set->Radius = c.radius;
    set->Length = c.length;
    set->Width = c.width;
    set->Inner = c.inner;
    set->Color = 0x0000FF;
    // Ownership moves to the control here, so set is null afterwards and all its fields have to be
    // filled in before.
    g.put_TickSet(2, std::move(set));
    const picture pic = probe(g);
    const double s = c.zoom / 100;
    const double a = g.ScaleAngle(50);
    const int cx = static_cast<int>(150 * s * 0.5), cy = cx;
    // An inner tick runs from its radius towards the centre, any other one away from it. Radius
    // 30, length 8 and zoom 200 give radii 60 and 44; at 180 degrees around y 150 the tick runs
    // from y 210 up to y 194.
    const double r1 = c.radius * s, r2 = (c.inner ? c.radius - c.length : c.radius + c.length) * s;
    const int x1 = polar_x(cx, r1, a), y1 = polar_y(cy, r1, a), x2 = polar_x(cx, r2, a), y2 = polar_y(cy, r2, a);
    // The width is zoomed and cut to whole pixels before it is halved. Width 3 at zoom 100 gives
    // 1.5 on both sides of the axis.
    const double half = static_cast<int>(c.width * s) / 2.0;
    SCOPED_TRACE("angle " + std::to_string(a));
    ASSERT_TRUE(pic.ink);
    // The case angles are multiples of 90 or, at 179.5, so close that both ends are cut to the
    // same column. The tick is thus a plain upright or level bar: its end points bound it along
    // its axis and half its width across. A slanted angle would need other bounds.
    const bool vertical = x1 == x2;
    const double lo_x = vertical ? x1 - half : std::min(x1, x2), hi_x = vertical ? x1 + half : std::max(x1, x2);
    const double lo_y = vertical ? std::min(y1, y2) : y1 - half, hi_y = vertical ? std::max(y1, y2) : y1 + half;
    EXPECT_NEAR(pic.x0, lo_x, 1.0);
    EXPECT_NEAR(pic.x1 + 1, hi_x, 1.0);
    EXPECT_NEAR(pic.y0, lo_y, 1.0);
    EXPECT_NEAR(pic.y1 + 1, hi_y, 1.0);
  }
}

TEST(GaugePicture, SectionsHubAndShadow) {
  struct section_case {
    int direction;
    std::pair<int, int> on, off;
  } cases[] = {
      {2, {96, 53}, {53, 53}},  // 0 .. 25 of 100 clockwise from 12 o'clock: upper right
      {1, {53, 53}, {96, 53}},  // any other direction runs the same span counter-clockwise: upper left
  };
  for (const auto& c : cases) {
    CRadial g = bare();
    g.ShowSections = true;
    CGaugeSection* s = g.Section(4);
    s->Visible = true;
    s->StartValue = 0;
    s->EndValue = 25;
    s->Direction = c.direction;
    const auto at = [](std::pair<int, int> p) { return "px:" + std::to_string(p.first) + "," + std::to_string(p.second); };
    const picture pic = probe(g, {at(c.on), at(c.off)});
    // The section keeps its default colour 0xFF0000, which shows as blue: colours here hold red in
    // the lowest byte. The tested pixels lie 21 or 22 pixels from the centre in both directions,
    // near the middle of the quarter turn that the values 0 to 25 span.
    EXPECT_EQ(pic.px.at(c.on), (rgb{0, 0, 255})) << "direction " << c.direction;
    EXPECT_EQ(pic.px.at(c.off), (rgb{255, 255, 255})) << "direction " << c.direction;
  }
  // Slot 0 is painted last, so it ends on top; the hub covers the centre; the shadow lies beside.
  CRadial g;
  g.AutoSize();
  g.ShowSections = true;
  // Both sections cover the same span. Slot 6 keeps its default blue and slot 0 gets red, so a red
  // pixel at (96, 53) shows which one was painted later.
  for (unsigned slot : {0u, 6u}) {
    g.Section(slot)->Visible = true;
    g.Section(slot)->EndValue = 25;
  }
  g.Section(0)->Color = 0x0000FF;
  g.HubSize = 5;
  g.HubColor = 0x00FF00;
  g.Shadow = true;
  g.ShadowOffset = 4;
  g.ShadowColor = 0x0000FF;
  g.Value = 50;  // the needle points down; its shadow is 4 right, 5 down
  // The pixel (79, 110) lies on the shadow's axis, 4 pixels beside the needle's own, so the needle
  // does not hide the shadow there. At (75, 100) the needle must win.
  const picture pic = probe(g, {"px:96,53", "px:75,75", "px:79,110", "px:75,100"});
  EXPECT_EQ(pic.px.at({96, 53}), (rgb{255, 0, 0}));
  EXPECT_EQ(pic.px.at({75, 75}), (rgb{0, 255, 0}));
  EXPECT_EQ(pic.px.at({79, 110}), (rgb{255, 0, 0})) << "shadow";
  EXPECT_EQ(pic.px.at({75, 100}), (rgb{0, 0, 0})) << "the needle over its shadow";
}

TEST(GaugePicture, HostileValuesPaintOrRefuseWithoutFaults) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct hostile_case {
    const char* what;
    std::function<void(CRadial&)> set;
    // The BMP size alone tells the outcomes apart: 67854 bytes are the usual 150 by 150 picture,
    // 54 + 600 * 200 one of 200 by 200, and 0 an empty queue.
    size_t bytes;  // 0: nothing is written
  } cases[] = {
      {"infinite value", [=](CRadial& g) { g.Value = inf; }, 67854},
      {"infinite scale", [=](CRadial& g) { g.Min = -inf; g.Max = inf; g.Value = 3; g.LegendCount = 6; }, 67854},
      {"NaN scale", [=](CRadial& g) { g.Min = nan; g.Max = nan; g.Value = nan; g.LegendCount = 4; }, 67854},
      {"NaN zoom", [=](CRadial& g) { g.Zoom = nan; }, 54 + 600 * 200},
      {"huge zoom", [=](CRadial& g) { g.Zoom = 1e30f; }, 0},
      {"negative width", [=](CRadial& g) { g.Width = -5; }, 0},
      {"huge width", [=](CRadial& g) { g.Width = 1 << 30; }, 0},
      {"huge legend font", [=](CRadial& g) { g.LegendFont()->size = int64_t{1} << 40; g.LegendCount = 2; }, 67854},
      {"billions of ticks", [=](CRadial& g) {
         g.ShowTicks = true;
         g.TickSet(0)->Visible = true;
         // The paint has to come back with a normal picture despite this count, so its work must
         // not grow with every requested tick.
         g.TickSet(0)->Count = 2000000000;
       }, 67854},
      {"extreme offsets", [=](CRadial& g) { g.put_OffsetY(INT32_MIN); g.OffsetX = INT32_MAX; g.LegendCount = 3; }, 67854},
  };
  for (const auto& c : cases) {
    CRadial g;
    c.set(g);
    EXPECT_EQ(gauge_test::bitmap_of(g).size(), c.bytes) << c.what;
  }
}

TEST(GaugePicture, SaveBitmapWritesOnlyNewFiles) {
  kx_test::temp_folder tmp;
  CRadial g;
  g.SaveBitmap(tmp.path + "/new.bmp");
  EXPECT_EQ(probe_bytes(gauge_test::bitmap_of(g), {}).width, 150);
  std::ifstream in(tmp.path + "/new.bmp", std::ios::binary);
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  const std::string saved((std::istreambuf_iterator<char>(in)), {});
  // The file must match a second paint byte for byte, so painting the same control again must give
  // the same picture.
  EXPECT_EQ(saved, gauge_test::bitmap_of(g));
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // SaveBitmap looks at the name.
  std::ofstream(tmp.path + "/old.bmp") << "keep";
  g.SaveBitmap(tmp.path + "/old.bmp");
  std::ifstream old(tmp.path + "/old.bmp");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old)), {}), "keep") << "an existing file stays";
  g.Width = -1;  // nothing to capture: no file, no temporary left behind
  g.SaveBitmap(tmp.path + "/none.bmp");
  // The two entries are new.bmp and old.bmp. A leftover temporary or a none.bmp would make it
  // three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path), {}), 2);
}

// Bytes of the heap in use (not counting the sanitizer's quarantine of freed blocks).
size_t live_heap() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // The fields of mallinfo2 are size_t, so a large total does not wrap as it can in the int fields
  // of mallinfo.
  return mallinfo2().uordblks;
#endif
}

// `per_thread` pictures on each of 8 threads; answers how many came out with a wrong size.
int paint_on_eight_threads(int per_thread) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run. Only the counter
    // is shared, and being atomic it needs no lock. It lives on this stack frame, so all threads
    // must be joined before the function returns.
    threads.emplace_back([t, per_thread, &wrong] {
      for (int i = 0; i < per_thread; ++i) {
        CRadial g;
        g.AutoSize();
        // Values run up to 119, past the end of the scale at 100, so some needles take the path
        // that falls back to the start angle.
        g.Value = static_cast<float>((t * per_thread + i) % 120);
        g.LegendCount = 6;
        g.ShowTicks = true;
        g.TickSet(0)->Visible = true;
        g.Label(0)->Caption = "CPU";
        g.Label(1)->Caption = std::to_string(i);
        if (i % 3 == 0) g.Zoom = 50;
        MemQ q;
        g.WriteBitmap(q);
        const size_t side = i % 3 == 0 ? 75 : 150;
        // Rounds the row up to whole 32-bit words: side 75 gives 1831 / 32 = 57 words or 228
        // bytes, side 150 gives 113 words or 452 bytes.
        const size_t stride = ((side * 24 + 31) / 32) * 4;
        if (q.count() != 54 + stride * side) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  return wrong.load();
}

TEST(GaugePicture, ManyPicturesOnEightThreads) {
  // The first pictures fill the font caches for good; after them the heap must stay where it is.
  ASSERT_EQ(paint_on_eight_threads(4), 0);
  const size_t before = live_heap();
  // This round paints 8 * 125 = 1000 pictures, so the 2 MiB allowed below come to about 2 KB per
  // picture. Larger steady growth fails the test, while small shifts in the caches pass.
  EXPECT_EQ(paint_on_eight_threads(125), 0);
  const size_t after = live_heap();
  EXPECT_LT(after, before + (2u << 20)) << "heap in use grew from " << before << " to " << after;
}
