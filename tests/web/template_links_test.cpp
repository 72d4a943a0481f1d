// The link and form targets of the shipped pages against the route tables: every address of the
// templates and page scripts that names "/cfg/cgi" or "/stats/cgi" with a written-out area and
// action names a row of that path's table (a report link under the wrong path answers 404).
#include <gtest/gtest.h>

#include <strings.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "web/pages/cgi_routes.h"

namespace {

namespace fs = std::filesystem;

bool has_row(const std::vector<cgi_route_row>& rows, const std::string& area, const std::string& verb) {
  for (const cgi_route_row& r : rows)
    if (::strcasecmp(r.area, area.c_str()) == 0 && ::strcasecmp(r.verb, verb.c_str()) == 0) return true;
  return false;
}

// "<file>:<line>: <path> <area> <action>" for each target of `text` that names no row. A target runs
// from its path to the next path on the line; its first area and action written as words count.
std::vector<std::string> unrouted(const std::string& file, const std::string& text) {
  static const std::regex path(R"(/(cfg|stats)/cgi\?)");
  static const std::regex target(R"((?:\?|&amp;|&)area=(\w+)(?:&amp;|&)action=(\w+)(?![\w<]))");
  std::vector<std::string> faults;
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::vector<std::smatch> paths;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), path); it != std::sregex_iterator(); ++it)
      paths.push_back(*it);
    for (size_t i = 0; i < paths.size(); ++i) {
      const size_t from = paths[i].position(0);
      const size_t to = i + 1 < paths.size() ? paths[i + 1].position(0) : line.size();
      const std::string segment = line.substr(from, to - from);
      std::smatch m;
      if (!std::regex_search(segment, m, target)) continue;
      const bool stats = paths[i][1] == "stats";
      if (!has_row(stats ? cgi_stats_route_rows() : cgi_cfg_route_rows(), m[1], m[2]))
        faults.push_back(file + ":" + std::to_string(number) + ": /" + paths[i][1].str() + "/cgi " + m[1].str() +
                         " " + m[2].str());
    }
  }
  return faults;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(TemplateLinks, EveryWrittenTargetNamesARouteOfItsPath) {
  std::vector<std::string> faults;
  size_t files = 0;
  for (const char* folder : {"/web/templates", "/web/files"}) {
    for (const auto& e : fs::recursive_directory_iterator(std::string(KX_SOURCE_DIR) + folder)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".t" && ext != ".js" && ext != ".htm") continue;
      ++files;
      for (const std::string& f : unrouted(e.path().filename().string(), read(e.path()))) faults.push_back(f);
    }
  }
  EXPECT_GT(files, 40u);
  std::string all;
  for (const std::string& f : faults) all += f + "\n";
  EXPECT_TRUE(faults.empty()) << all;
}

TEST(TemplateLinks, ATargetUnderTheWrongPathIsFound) {
  const std::string text =
      "<a href=\"/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=frame&amp;id=1\">r</a>\n"
      "<a href=\"/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=frame&amp;id=1\">r</a>\n"
      "x = \"/cfg/cgi?sid=\" + sid + \"&area=stats&action=noc\"; y = \"/stats/cgi?sid=\" + sid + \"&area=stats&action=noc\";\n"
      "<a href=\"/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=<%encode(.action)%>\">g</a>\n";
  const std::vector<std::string> faults = unrouted("t.t", text);
  EXPECT_EQ(faults, (std::vector<std::string>{"t.t:1: /cfg/cgi recent frame", "t.t:3: /cfg/cgi stats noc"}));
}
