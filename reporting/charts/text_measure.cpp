/*
 * Measures text in one selected font and uses the sizes to break a text into lines or to shorten
 * it. `select_font` sets up the font and a tiny canvas that `extent` measures on; `wrap` and
 * `ellipsize` decide by repeated calls of `extent` and fall back to the unchanged text when one
 * fails.
 */
#include "reporting/charts/text_measure.h"

#include <cmath>
#include <vector>

#include "base/strutil.h"
#include "reporting/charts/chart_fonts.h"

namespace kxchart {

namespace {

constexpr int ellipsis_limit = 284;

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void text_measure::release() {
  font_.reset();
  dc_.reset();
  pixels_ = 0;
}

bool text_measure::select_font(const char* name, double points) {
  // The old font goes first, so a failed selection leaves no font at all.
  release();
  auto dc = std::make_unique<platform::canvas>();
  if (!dc->create(1, 1, 0xFFFFFFFF)) return false;
  if (!std::isfinite(points) || points <= 0 || points > 1000) return false;
  // A screen font's height: whole pixels, rounded up from a fraction above 0.44445.
  const double v = 96.0 * points / 72.0;
  // 8.5 points are 11.33 pixels and become 11; 11 points are 14.67 pixels and become 15.
  const double whole = std::floor(v);
  const int pixels = static_cast<int>(whole) + (v - whole > 0.44445 ? 1 : 0);
  if (pixels <= 0) return false;
  platform::canvas_font font = chart_canvas_font(name ? name : "", points);
  if (!name || !*name) font.face = chart_face;
  font.size = static_cast<int64_t>(pixels) * 7500;  // pixels at 96 per inch, in 1/10000 point
  dc_ = std::move(dc);
  font_ = font;
  pixels_ = pixels;
  return true;
}

bool text_measure::extent(std::string_view text, int& width, int& height) {
  if (!dc_ || !font_) return false;
  const auto size = dc_->measure_text(*font_, text);
  width = size.width;
  height = size.height;
  return height > 0;
}

// Fills greedily: a line takes words as long as the text from its first word to the end of the
// next one fits. Three lines of 13 pixels give a height of 3 * 13 + 2 * 2 = 43.
std::string text_measure::wrap(int limit, std::string_view text, int& width, int& height) {
  if (!dc_ || !font_) return std::string(text);
  width = 0;
  height = 0;
  // Words as [begin, end) byte ranges.
  std::vector<std::pair<size_t, size_t>> words;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && blank(text[i])) ++i;
    const size_t b = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > b) words.emplace_back(b, i);
  }
  std::string out;
  int tallest = 0;
  size_t w = 0;
  bool first_line = true;
  while (w < words.size()) {
    const size_t line_begin = words[w].first;
    int line_width = 0, h = 0;
    if (!extent(text.substr(line_begin, words[w].second - line_begin), line_width, h)) {
      width = 0;
      return std::string(text);
    }
    tallest = std::max(tallest, h);
    // A single word too wide for the limit still forms a line but does not count in `width`, which
    // stays 0 when no line fits.
    const bool fits = line_width <= limit;
    size_t last = w;
    if (fits) {
      while (last + 1 < words.size()) {
        int cw = 0, ch = 0;
        if (!extent(text.substr(line_begin, words[last + 1].second - line_begin), cw, ch)) {
          width = 0;
          return std::string(text);
        }
        tallest = std::max(tallest, ch);
        if (cw > limit) break;
        line_width = cw;
        ++last;
      }
      width = std::max(width, line_width);
    }
    if (!first_line) {
      out += '\n';
      height += 2;
    }
    first_line = false;
    out.append(text.substr(line_begin, words[last].second - line_begin));
    height += tallest;
    w = last + 1;
  }
  return out;
}

std::string text_measure::ellipsize(std::string_view text) {
  int whole = 0, h = 0;
  if (!dc_ || !font_ || !extent(text, whole, h) || whole <= ellipsis_limit) return std::string(text);
  int dots = 0;
  if (!extent("...", dots, h)) return std::string(text);
  // Character boundaries of the UTF-8 text, so no cut splits a character.
  std::vector<size_t> ends;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* begin = p;
  while (p < end) {
    utf8_next(p, end);
    // Entry i holds the byte length of the first i + 1 characters.
    ends.push_back(static_cast<size_t>(p - begin));
  }
  // The widest head that fits: extents grow with the length, so search.
  size_t lo = 0, hi = ends.size();  // heads of lo characters fit; hi characters do not
  // With 100 characters of 6 pixels each and dots of 12, a head may take 272 pixels; the search
  // ends at 45 characters, 270 pixels wide.
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    int w = 0;
    if (!extent(text.substr(0, ends[mid - 1]), w, h)) return std::string(text);
    if (w <= ellipsis_limit - dots)
      lo = mid;
    else
      hi = mid;
  }
  // When not even one character fits, only the dots remain.
  return std::string(text.substr(0, lo ? ends[lo - 1] : 0)) + "...";
}

}  // namespace kxchart
