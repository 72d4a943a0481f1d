// Text measuring against Pillow's measure of the same font file and pixel size, the script string
// escaping read back by nodejs, and the colour blend.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/memq.h"
#include "chart_support.h"
#include "reporting/charts/chart_layer.h"
#include "reporting/charts/js_string.h"
#include "reporting/charts/text_measure.h"

namespace {

using namespace kxchart;

// The comparisons hold only while select_font resolves "bold" to this file and a null name to the
// regular one below.
constexpr const char* kBoldFile = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";
constexpr const char* kRegularFile = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// Pillow's advance width of each text, one per line, at `pixels`: its basic layout, which adds
// whole-pixel glyph advances as a screen font does.
std::vector<int> pillow_widths(const char* font_file, int pixels, const std::vector<std::string>& texts) {
  std::ostringstream prog;
  prog << "from PIL import ImageFont\nf = ImageFont.truetype('" << font_file << "', " << pixels
       << ", layout_engine=ImageFont.Layout.BASIC)\n"
       << "import sys\nfor t in sys.stdin.read().split('\\x00')[:-1]:\n    print(round(f.getlength(t)))\n";
  const std::string dir = kxtest::chart_temp_dir();
  std::string input;
  // Each text ends in a NUL rather than a newline, and the Python side drops the empty piece that
  // split leaves after the last one.
  for (const auto& t : texts) input += t + '\0';
  const std::string in_path = dir + "/texts.bin";
  FILE* f = std::fopen(in_path.c_str(), "wb");
  std::fwrite(input.data(), 1, input.size(), f);
  std::fclose(f);
  // run_python passes no standard input, so these leading lines put the file in place of sys.stdin
  // before the measuring code reads it.
  const std::string out = kxtest::run_python("import sys\nsys.stdin = open('" + in_path + "')\n" + prog.str(), dir);
  // Reading stops at the first thing that is not a number, so a failed Python run gives a short
  // vector; callers compare its size with the number of texts.
  std::istringstream lines(out);
  std::vector<int> widths;
  int w;
  while (lines >> w) widths.push_back(w);
  return widths;
}

// An empty string gives no lines at all, and a final newline adds no empty line.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(ChartTextMeasure, FontPixelsFollowScreenRounding) {
  text_measure tm;
  ASSERT_TRUE(tm.select_font("bold", 8.5));  // 11.33 px
  EXPECT_EQ(tm.font_pixels(), 11);
  ASSERT_TRUE(tm.select_font(nullptr, 8.35));  // 11.1333 px
  EXPECT_EQ(tm.font_pixels(), 11);
  ASSERT_TRUE(tm.select_font("", 8.6));  // 11.4667 px: above 0.44445 rounds up
  EXPECT_EQ(tm.font_pixels(), 12);
  // A refused size also drops the font selected before it: wrap then returns its text and leaves
  // the width untouched, and ellipsize passes even 400 characters through.
  EXPECT_FALSE(tm.select_font("bold", 0));
  int w = 7, h = 9;
  EXPECT_EQ(tm.wrap(10, "left as it is", w, h), "left as it is");
  EXPECT_EQ(w, 7);
  EXPECT_EQ(tm.ellipsize(std::string(400, 'x')), std::string(400, 'x'));
}

TEST(ChartTextMeasure, WrapAgreesWithPillow) {
  text_measure tm;
  ASSERT_TRUE(tm.select_font("bold", 8.5));
  const std::string caption = "RESPONSE TIME OF THE   WEB\tSERVER ON THE SECOND FLOOR";
  struct wrap_case {
    // 1000 is wide enough for the whole caption on one line, while 1 is narrower than any word.
    int limit;
  } cases[] = {{60}, {100}, {179}, {1000}, {1}};
  for (const auto& c : cases) {
    int w = -1, h = -1;
    const std::string out = tm.wrap(c.limit, caption, w, h);
    const auto lines = split_lines(out);
    ASSERT_FALSE(lines.empty());
    const auto pil = pillow_widths(kBoldFile, 11, lines);
    ASSERT_EQ(pil.size(), lines.size()) << out;
    int widest_fitting = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Words are never split, so a line holding a single word may exceed the limit; a line with a
      // blank in it must fit. The 2 pixels are slack between the two measures.
      const bool single = lines[i].find(' ') == std::string::npos;
      if (!single || pil[i] <= c.limit + 2) {
        EXPECT_LE(pil[i], c.limit + 2) << "line '" << lines[i] << "' at limit " << c.limit;
        // Overlong words are left out because wrap does not count them in the width it reports.
        if (pil[i] <= c.limit + 2) widest_fitting = std::max(widest_fitting, pil[i]);
      }
      // A line could not have taken the next word.
      if (i + 1 < lines.size()) {
        // Joins the line with the first word of the next one. If that line is one word, find gives
        // npos and substr takes all of it.
        const std::string longer = lines[i] + " " + lines[i + 1].substr(0, lines[i + 1].find(' '));
        EXPECT_GT(pillow_widths(kBoldFile, 11, {longer})[0], c.limit - 2) << longer;
      }
    }
    if (c.limit >= 60) {
      EXPECT_NEAR(w, widest_fitting, 2) << c.limit;
    }
    // At least 11 pixels per line and 2 between lines: three lines need 3 * 11 + 2 * 2 = 37.
    EXPECT_GE(h, static_cast<int>(lines.size()) * 11 + 2 * static_cast<int>(lines.size() - 1));
    // Blanks at a break are dropped; those inside a line stay.
    for (const auto& line : lines) {
      EXPECT_NE(line.front(), ' ');
      EXPECT_NE(line.back(), ' ');
    }
  }
  // Narrower than every word: one word per line, and no line width counts.
  int w = -1, h = -1;
  EXPECT_EQ(tm.wrap(1, "AB CD EF", w, h), "AB\nCD\nEF");
  EXPECT_EQ(w, 0);
}

TEST(ChartTextMeasure, EllipsizeAgreesWithPillow) {
  text_measure tm;
  ASSERT_TRUE(tm.select_font(nullptr, 8));  // 10.67 px -> 11
  const std::string short_text = "Disk C: free space";
  EXPECT_EQ(tm.ellipsize(short_text), short_text);
  std::string long_text;
  // The two-byte é makes a cut inside a character possible. Rounds 0 to 9 add 13 bytes each and 10
  // to 14 add 14, which ends the loop at exactly 200 bytes.
  for (int i = 0; long_text.size() < 200; ++i) long_text += "monitor " + std::to_string(i) + " é ";
  const std::string out = tm.ellipsize(long_text);
  ASSERT_GT(out.size(), 3u);
  ASSERT_EQ(out.substr(out.size() - 3), "...");
  const std::string head = out.substr(0, out.size() - 3);
  // What precedes the dots must be an unchanged prefix of the input, byte for byte.
  ASSERT_EQ(long_text.compare(0, head.size(), head), 0);
  // Cut between characters: the next character, whole, would not have fitted.
  size_t next = head.size() + 1;
  while (next < long_text.size() && (static_cast<unsigned char>(long_text[next]) & 0xC0) == 0x80) ++next;
  // Measures the result and the same text with one more character kept: the first must fit into
  // 284 pixels, the second must not.
  const auto pil = pillow_widths(kRegularFile, 11, {out, long_text.substr(0, next) + "..."});
  ASSERT_EQ(pil.size(), 2u);
  EXPECT_LE(pil[0], 284 + 2);
  EXPECT_GT(pil[1], 284 - 2);
  // A text of 284 pixels or less comes back unchanged.
  std::vector<std::string> xs;
  // At 5 or 6 pixels per x, 30 to 69 of them run from well below 284 pixels to well above it.
  for (int n = 30; n < 70; ++n) xs.push_back(std::string(static_cast<size_t>(n), 'x'));
  const auto xw = pillow_widths(kRegularFile, 11, xs);
  ASSERT_EQ(xw.size(), xs.size());
  // Widths of 283 and more are skipped, since there a small difference between the measures could
  // decide the outcome.
  for (size_t i = 0; i < xs.size(); ++i)
    if (xw[i] <= 282) {
      EXPECT_EQ(tm.ellipsize(xs[i]), xs[i]) << xw[i];
    }
}

TEST(ChartScriptText, EscapesReadBackByNode) {
  // The expected texts are the escapes themselves, hence the doubled backslashes. A lone E9 byte
  // is not valid UTF-8 and is taken as Latin-1, and the 01 control character is dropped. A
  // character beyond FFFF becomes a surrogate pair: 1F600 less 10000 is F600, whose upper ten bits
  // 3D give d83d and lower ten bits 200 give de00.
  struct js_case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\"b'c\\", "a\\u0022b\\u0027c\\u005C"},
      {"\xE9", "\\u00e9"},
      {"\t", "\\u0009"},
      {"x\x01y", "xy"},
      {"\b\n\f\r", "\\u0008\\u000A\\u000C\\u000D"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\\u00e9 \\u20ac"},
      {"\xF0\x9F\x98\x80", "\\ud83d\\ude00"},
      {"</script>", "</script>"},
      {"", ""},
  };
  std::string program = "const got = [";
  for (const auto& c : cases) {
    MemQ q;
    append_js_string(q, c.in);
    EXPECT_EQ(q.to_string(), c.out) << c.in;
    // The single quotes around each text work only because quotes, backslashes and line ends come
    // out escaped; one left raw would break the whole script.
    program += "'" + q.to_string() + "',";
  }
  MemQ nothing;
  // A null text appends nothing, just like an empty one.
  append_js_string(nothing, nullptr);
  EXPECT_TRUE(nothing.empty());
  // Node reads the escaped texts back as the UTF-8 texts (the Latin-1 byte as its character).
  program += "];\nfor (const s of got) console.log(Buffer.from(s, 'utf8').toString('hex'));\n";
  const std::string path = kxtest::chart_temp_dir() + "/js_string.js";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(program.c_str(), f);
  std::fclose(f);
  FILE* p = popen(("/usr/bin/node " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[1024];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  // Hex keeps every text on one line, even the one made of line breaks. The Latin-1 byte returns
  // as c3a9, its UTF-8 form, and the empty text as an empty line.
  const char* want[] = {"6122622763" "5c", "c3a9", "09", "7879", "080a0c0d", "636166c3a920e282ac", "f09f9880",
                        "3c2f7363726970743e", ""};
  std::istringstream lines(out);
  std::string line;
  for (const char* w : want) {
    // If Node rejects the script it prints too few lines, and the test stops here.
    ASSERT_TRUE(std::getline(lines, line)) << out;
    EXPECT_EQ(line, w);
  }
}

// The top byte is the background's share out of 255: 00 gives the plain colour, ff the plain
// background. For 0x6000aa00 over white the share is 96, so red and blue become 96 (60) and green
// 96 + 170 * 159 / 255 = 202 (ca).
TEST(ChartColour, Blend) {
  struct blend_case {
    chart_colour bg, colour, want;
  } cases[] = {
      {0xffffff, 0x600000aa, 0x6060ca},
      {0xffffff, 0x6000aa00, 0x60ca60},
      {0xffffff, 0x00123456, 0x123456},
      {0x123456, static_cast<chart_colour>(0xff00ff00), 0x123456},
      {0x000000, static_cast<chart_colour>(0x80ffffffu), 0x7f7f7f},
  };
  for (const auto& c : cases) EXPECT_EQ(blend_colour(c.bg, c.colour), c.want) << std::hex << c.colour;
}

}  // namespace
