// The link and form targets of the shipped pages against the route tables: every address of the
// templates and page scripts that names "/cfg/cgi" or "/stats/cgi" with a written-out area and
// action names a row of that path's table (a report link under the wrong path answers 404).
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "web/pages/cgi_routes.h"
#include "harness/test_paths.h"

namespace {

namespace fs = std::filesystem;

bool has_row(const std::vector<cgi_route_row>& rows, const std::string& area, const std::string& verb) {
  for (const cgi_route_row& r : rows)
    if (::strcasecmp(r.area, area.c_str()) == 0 && ::strcasecmp(r.verb, verb.c_str()) == 0) return true;
  return false;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The word at `at` in `s` ("" when none); `at` moves past it.
std::string word_at(const std::string& s, size_t& at) {
  const size_t from = at;
  while (at < s.size() && word_char(s[at])) ++at;
  return s.substr(from, at - from);
}

// The first area and action written as words in `segment` (a query's "area=...&action=..." with
// "&" or "&amp;" between); false when none is.
bool written_target(const std::string& segment, std::string& area, std::string& action) {
  for (size_t at = segment.find("area="); at != std::string::npos; at = segment.find("area=", at + 1)) {
    const char before = at ? segment[at - 1] : 0;
    if (before != '?' && before != '&' && before != ';') continue;
    size_t p = at + 5;
    area = word_at(segment, p);
    if (area.empty()) continue;
    for (const char* sep : {"&amp;action=", "&action="}) {
      if (segment.compare(p, std::strlen(sep), sep) != 0) continue;
      size_t q = p + std::strlen(sep);
      action = word_at(segment, q);
      if (!action.empty() && (q == segment.size() || (!word_char(segment[q]) && segment[q] != '<'))) return true;
    }
  }
  return false;
}

// "<file>:<line>: <path> <area> <action>" for each target of `text` that names no row. A target runs
// from its path to the next path on the line; its first area and action written as words count.
std::vector<std::string> unrouted(const std::string& file, const std::string& text) {
  std::vector<std::string> faults;
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::vector<std::pair<size_t, bool>> paths;  // position, statistics path
    for (const auto& [path, stats] : {std::pair<const char*, bool>{"/cfg/cgi?", false}, {"/stats/cgi?", true}})
      for (size_t at = line.find(path); at != std::string::npos; at = line.find(path, at + 1)) paths.push_back({at, stats});
    std::sort(paths.begin(), paths.end());
    for (size_t i = 0; i < paths.size(); ++i) {
      const size_t to = i + 1 < paths.size() ? paths[i + 1].first : line.size();
      std::string area, action;
      if (!written_target(line.substr(paths[i].first, to - paths[i].first), area, action)) continue;
      const bool stats = paths[i].second;
      if (!has_row(stats ? cgi_stats_route_rows() : cgi_cfg_route_rows(), area, action))
        faults.push_back(file + ":" + std::to_string(number) + ": /" + (stats ? "stats" : "cfg") + "/cgi " + area +
                         " " + action);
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
    for (const auto& e : fs::recursive_directory_iterator(std::string(kx_test::source_dir()) + folder)) {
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
