// The cairo canvas: fills, strokes, arcs, pictures, text metrics and the 24-bit capture.
#include <gtest/gtest.h>

#include <cstring>

#include "harness/temp_folder.h"
#include "platform/canvas.h"
#include "harness/test_paths.h"

namespace {

class canvas_caches : public ::testing::Environment {
 public:
  void TearDown() override { platform::canvas_library_shutdown(); }
};
// The initialiser registers the environment before main runs, and GoogleTest then owns the object,
// so nothing here deletes it. Its TearDown runs once, after the last test of the program.
[[maybe_unused]] ::testing::Environment* const canvas_caches_env = ::testing::AddGlobalTestEnvironment(new canvas_caches);

struct bgr {
  int b, g, r;
  bool operator==(const bgr&) const = default;
};

// The pixel at (x, y), y from the top, of bottom-up rows.
bgr at(const std::vector<uint8_t>& rows, int w, int h, int x, int y) {
  // A row is rounded up to a multiple of 32 bits: a width of 5 gives 120 bits, (120 + 31) / 32 = 4
  // words, so 16 bytes.
  const size_t stride = ((static_cast<size_t>(w) * 24 + 31) / 32) * 4;
  // Row 0 in memory is the lowest one, so with h = 3 the top row, y = 0, starts at 2 * stride. The
  // point has to lie inside the picture.
  const uint8_t* p = rows.data() + static_cast<size_t>(h - 1 - y) * stride + 3 * x;
  return {p[0], p[1], p[2]};
}

}  // namespace

TEST(Canvas, CreateRefusesSizesItCannotHold) {
  // 8192 is the widest case accepted and 8193 is refused; a zero or negative width fails as well.
  struct { int w, h; bool ok; } cases[] = {{1, 1, true}, {150, 75, true}, {0, 10, false}, {-3, 10, false},
                                           {8192, 1, true}, {8193, 1, false}, {10, 1 << 30, false}};
  for (auto c : cases) {
    platform::canvas cv;
    EXPECT_EQ(cv.create(c.w, c.h, 0xFFFFFFFF), c.ok) << c.w << "x" << c.h;
    std::vector<uint8_t> rows;
    EXPECT_EQ(cv.capture_bgr24(rows), c.ok);
    cv.fill_rect(0, 0, 5, 5);  // drawing without a surface does nothing
  }
}

TEST(Canvas, CaptureIsBottomUpBgrWithPaddedRows) {
  platform::canvas cv;
  ASSERT_TRUE(cv.create(5, 3, 0xFF102030));
  cv.set_brush(0xFFFF0000);
  cv.fill_rect(0, 0, 5, 1);  // the top row red
  std::vector<uint8_t> rows;
  ASSERT_TRUE(cv.capture_bgr24(rows));
  ASSERT_EQ(rows.size(), 16u * 3);  // 15 bytes padded to 16
  // Colours go in as 0xAARRGGBB and come out blue first, so 0xFFFF0000 reads back as 0, 0, 255.
  EXPECT_EQ(at(rows, 5, 3, 4, 0), (bgr{0, 0, 255}));
  EXPECT_EQ(at(rows, 5, 3, 0, 2), (bgr{0x30, 0x20, 0x10}));
  EXPECT_EQ(rows[15], 0) << "padding";
  EXPECT_EQ(std::memcmp(rows.data(), rows.data() + 16, 15), 0) << "the lower rows are background";
}

// The box 10, 10, 80, 80 holds a circle about (50, 50) with radius 40. Halfway through a quarter
// turn the arc is 40 * 0.707 = 28.3 from the centre on both axes, which is pixel 78 on one side
// and 21 on the other.
TEST(Canvas, ArcsRunClockwiseFromThreeOClock) {
  struct { double start, sweep; int x, y; bool ink; } cases[] = {
      {0, 90, 78, 78, true},     // from 3 o'clock towards 6: lower right
      {0, 90, 21, 21, false},
      {0, -90, 78, 21, true},    // counter-clockwise: upper right
      {180, 90, 21, 21, true},   // from 9 o'clock towards 12: upper left
      {180, 90, 78, 78, false},
      {0, 0, 90, 50, false},     // no sweep, no arc
      {0, 720, 10, 50, true},    // beyond a turn: the whole circle
  };
  for (auto c : cases) {
    platform::canvas cv;
    ASSERT_TRUE(cv.create(100, 100, 0xFFFFFFFF));
    cv.set_pen(4, 0xFF000000, platform::canvas_cap::flat);
    cv.stroke_arc(10, 10, 80, 80, c.start, c.sweep);
    std::vector<uint8_t> rows;
    ASSERT_TRUE(cv.capture_bgr24(rows));
    const bgr p = at(rows, 100, 100, c.x, c.y);
    // Red is 255 on the white ground and 0 under the black pen; the halfway limit leaves room for
    // softened edges.
    EXPECT_EQ(p.r < 128, c.ink) << c.start << " " << c.sweep;
  }
}

TEST(Canvas, PicturesAreReadAsPngOnly) {
  kx_test::temp_folder tmp;
  platform::canvas_picture pic;
  EXPECT_FALSE(pic.load(tmp.path + "/missing.png"));
  {
    // The name says PNG and the bytes do not, so the refusal has to come from the content.
    FILE* f = std::fopen((tmp.path + "/bm.png").c_str(), "wb");
    std::fputs("BM not a png at all", f);
    std::fclose(f);
  }
  EXPECT_FALSE(pic.load(tmp.path + "/bm.png"));
  EXPECT_TRUE(pic.load(kx_test::source_path("web/files/internal/gauges/night_green.png")));
  EXPECT_EQ(pic.width(), 200);
  EXPECT_EQ(pic.height(), 200);
  platform::canvas cv;
  ASSERT_TRUE(cv.create(20, 20, 0xFFFFFFFF));
  cv.draw_picture(pic);
  std::vector<uint8_t> rows;
  ASSERT_TRUE(cv.capture_bgr24(rows));
  EXPECT_NE(at(rows, 20, 20, 10, 10), (bgr{255, 255, 255})) << "stretched over the canvas";
}

TEST(Canvas, ArialHasLiberationMetricsAtNinetySixDpi) {
  platform::canvas cv;
  ASSERT_TRUE(cv.create(200, 50, 0xFFFFFFFF));
  platform::canvas_font font;
  // Sizes count ten-thousandths of a point: 120000 is 12 points, and 12 * 96 / 72 = 16 pixels.
  font.size = 120000;  // 12 points = 16 pixels
  const platform::canvas_text_size one = cv.measure_text(font, "0");
  const platform::canvas_text_size three = cv.measure_text(font, "000");
  // Liberation Sans (metric-compatible with Arial): digits advance 0.556 em, lines are 1.149 em.
  EXPECT_NEAR(one.width, 16 * 0.556, 1);
  EXPECT_NEAR(three.width, 3 * 16 * 0.556, 1);
  EXPECT_NEAR(one.height, 16 * 1.149, 1);
  EXPECT_EQ(cv.measure_text(font, "").width, 0);
  font.size = 0;
  EXPECT_EQ(cv.measure_text(font, "abc").width, 0);
}
