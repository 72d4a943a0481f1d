#include "reporting/pictures/resource_pictures.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/file_replace.h"
#include "base/memq.h"
#include "platform/canvas.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr uint32_t white = 0xFFFFFFFF, outline = 0xFF555555, empty = 0xFFE4E4E4;
constexpr uint32_t green = 0xFF3C9A3C, red = 0xFFCC3333, blue = 0xFF3366CC;

uint32_t fill_of(bool good) { return good ? green : red; }

// Used share of a drive as a wedge from 12 o'clock, clockwise.
void pie(platform::canvas& c, bool good, int n) {
  c.create(48, 48, white);
  c.set_brush(empty);
  c.fill_ellipse(4, 4, 40, 40);
  if (n > 0) {
    std::vector<platform::canvas_point> wedge{{24, 24}};
    const int steps = std::max(2, n * 2);
    for (int i = 0; i <= steps; ++i) {
      const double a = -pi / 2 + 2 * pi * (n / 60.0) * i / steps;
      wedge.push_back({24 + 20 * std::cos(a), 24 + 20 * std::sin(a)});
    }
    c.set_brush(fill_of(good));
    if (n >= 60)
      c.fill_ellipse(4, 4, 40, 40);
    else
      c.fill_polygon(wedge);
  }
  c.set_pen(1.5, outline, platform::canvas_cap::round);
  c.stroke_arc(4, 4, 40, 40, 0, 360);
}

// Used memory as a column filled from the bottom.
void bar(platform::canvas& c, bool good, int n) {
  c.create(24, 48, white);
  c.set_brush(empty);
  c.fill_rect(6, 4, 12, 40);
  const double h = 40.0 * n / 50;
  c.set_brush(fill_of(good));
  c.fill_rect(6, 44 - h, 12, h);
  c.set_pen(1, outline, platform::canvas_cap::flat);
  c.stroke_line(6, 4, 18, 4);
  c.stroke_line(18, 4, 18, 44);
  c.stroke_line(18, 44, 6, 44);
  c.stroke_line(6, 44, 6, 4);
}

// Charge as the filled part of a battery lying on its side.
void battery(platform::canvas& c, bool good, int n) {
  c.create(48, 24, white);
  c.set_brush(empty);
  c.fill_rect(3, 4, 38, 16);
  c.set_brush(outline);
  c.fill_rect(41, 9, 4, 6);
  c.set_brush(fill_of(good));
  c.fill_rect(3, 4, 38.0 * n / 50, 16);
  c.set_pen(1, outline, platform::canvas_cap::flat);
  c.stroke_line(3, 4, 41, 4);
  c.stroke_line(41, 4, 41, 20);
  c.stroke_line(41, 20, 3, 20);
  c.stroke_line(3, 20, 3, 4);
}

// A half dial from 9 to 3 o'clock; `level` 0..50 along it, -1 below its start, 51 past its end.
void gauge(platform::canvas& c, int level) {
  c.create(64, 40, white);
  c.set_pen(6, empty, platform::canvas_cap::flat);
  c.stroke_arc(8, 8, 48, 48, 180, 150);
  c.set_pen(6, red, platform::canvas_cap::flat);
  c.stroke_arc(8, 8, 48, 48, 330, 30);
  c.set_pen(1, outline, platform::canvas_cap::flat);
  for (int t = 0; t <= 10; ++t) {
    const double a = pi + pi * t / 10;
    c.stroke_line(32 + 18 * std::cos(a), 32 + 18 * std::sin(a), 32 + 21 * std::cos(a), 32 + 21 * std::sin(a));
  }
  const double a = level < 0 ? pi - 0.25 : level > 50 ? 2 * pi + 0.25 : pi + pi * level / 50;
  const uint32_t needle = level < 0 ? blue : level > 50 ? red : outline;
  c.set_pen(2.5, needle, platform::canvas_cap::round);
  c.stroke_line(32, 32, 32 + 22 * std::cos(a), 32 + 22 * std::sin(a));
  c.set_brush(outline);
  c.fill_ellipse(29, 29, 6, 6);
}

bool number_of(const std::string& text, int hi, int& n) {
  if (text.empty() || text.size() > 2 || (text.size() > 1 && text[0] == '0')) return false;
  n = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + (ch - '0');
  }
  return n <= hi;
}

}  // namespace

std::vector<std::string> resource_picture_files() {
  std::vector<std::string> out;
  for (const char* family : {"pie", "bar", "bat"}) {
    const int hi = family[1] == 'i' ? 60 : 50;
    for (const char* colour : {"g_", "r_"})
      for (int n = 0; n <= hi; ++n)
        out.push_back(std::string(family) + "/" + family + "_" + colour + std::to_string(n) + ".png");
  }
  out.push_back("gauge/gauge_pre.png");
  out.push_back("gauge/gauge_post.png");
  for (int n = 0; n <= 50; ++n) out.push_back("gauge/gauge_" + std::to_string(n) + ".png");
  return out;
}

std::vector<uint8_t> draw_resource_picture(const std::string& file) {
  std::vector<uint8_t> png;
  const size_t slash = file.find('/');
  if (slash == std::string::npos || file.size() < 4 || file.compare(file.size() - 4, 4, ".png") != 0) return png;
  const std::string family = file.substr(0, slash);
  std::string rest = file.substr(slash + 1, file.size() - slash - 5);
  if (rest.compare(0, family.size() + 1, family + "_") != 0) return png;
  rest.erase(0, family.size() + 1);
  platform::canvas c;
  int n = 0;
  if (family == "gauge") {
    if (rest == "pre")
      n = -1;
    else if (rest == "post")
      n = 51;
    else if (!number_of(rest, 50, n))
      return png;
    gauge(c, n);
  } else {
    if (rest.size() < 3 || (rest[0] != 'g' && rest[0] != 'r') || rest[1] != '_') return png;
    const bool good = rest[0] == 'g';
    if (family == "pie" && number_of(rest.substr(2), 60, n))
      pie(c, good, n);
    else if (family == "bar" && number_of(rest.substr(2), 50, n))
      bar(c, good, n);
    else if (family == "bat" && number_of(rest.substr(2), 50, n))
      battery(c, good, n);
    else
      return png;
  }
  if (!c.encode_png(png)) png.clear();
  return png;
}

bool write_resource_pictures(const std::string& folder, std::string& error) {
  for (const std::string& file : resource_picture_files()) {
    const std::string path = folder + "/" + file;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::vector<uint8_t> png = draw_resource_picture(file);
    MemQ bytes;
    bytes.append(png.data(), static_cast<uint32_t>(png.size()));
    if (png.empty() || !file_replace(path, bytes, false)) {
      error = "cannot write " + path;
      return false;
    }
  }
  return true;
}
