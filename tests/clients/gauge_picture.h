// Gauge pictures as Pillow sees them: a painted control's BMP bytes written to a temporary file and
// read by tests/clients/data/gauge_probe.py.
#pragma once

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/memq.h"
#include "clients/gauge/radial.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace gauge_test {

// The -1 defaults lie outside 0 to 255, so a colour that was never filled in cannot equal a real
// pixel.
struct rgb {
  int r = -1, g = -1, b = -1;
  bool operator==(const rgb&) const = default;
};

// px is keyed by coordinates and near by the colour asked for. The bounds x0 to y1 include the
// last inked pixel and mean something only when ink is true.
struct picture {
  std::string format, mode;
  int width = 0, height = 0;
  std::map<std::pair<int, int>, rgb> px;
  std::map<std::tuple<int, int, int>, int> near;
  bool ink = false;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The arguments go to the shell unquoted, so they must be plain words such as px:75,80. The
// temporary folder has to outlive the script, and closing the file first makes sure all bytes are
// written.
inline picture probe_bytes(const std::string& bytes, const std::vector<std::string>& args) {
  kx_test::temp_folder tmp;
  const std::string file = tmp.path + "/g.bmp";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string cmd = "/usr/bin/python3 " + kx_test::data_path("gauge_probe.py") + " '" + file + "'";
  for (const std::string& a : args) cmd += " " + a;
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  // If the script prints nothing, the picture keeps its defaults, and a later px.at() throws.
  picture pic;
  std::istringstream in(out);
  std::string kind;
  while (in >> kind) {
    if (kind == "image") {
      in >> pic.format >> pic.mode >> pic.width >> pic.height;
    } else if (kind == "px") {
      int x, y;
      rgb c;
      in >> x >> y >> c.r >> c.g >> c.b;
      pic.px[{x, y}] = c;
    } else if (kind == "near") {
      int r, g, b, n;
      in >> r >> g >> b >> n;
      pic.near[{r, g, b}] = n;
    } else if (kind == "ink") {
      // Read as text because either "none" or the first bound follows.
      std::string first;
      in >> first;
      if (first != "none") {
        pic.ink = true;
        pic.x0 = std::stoi(first);
        in >> pic.y0 >> pic.x1 >> pic.y1;
      }
    }
  }
  return pic;
}

// Gives an empty string when the control writes nothing.
inline std::string bitmap_of(CRadial& g) {
  MemQ q;
  g.WriteBitmap(q);
  return q.read_string();
}

inline picture probe(CRadial& g, const std::vector<std::string>& args = {}) { return probe_bytes(bitmap_of(g), args); }

}  // namespace gauge_test
