// Pages a test rendered, seen in headless Chromium with the shipped style sheets and scripts at 1400
// and 390 px (page_look.py): per page and width ("1400", "390") how much wider than the window the
// document is ("scroll"), the elements that scroll sideways in their own box ("sideways"), the
// shipped files the page asked for and did not find ("missing") and, per selector of `read`, each
// element's text, box, border width and background ("read"). Screenshots <name>-<width>.png stay in
// the test artefacts. Null without Chromium; a page is opened after a blank one, so its own
// window.close() leaves it standing. within_screen checks that what was read stands in the window.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace webtest {

struct look_page {
  std::string name;   // the screenshots' name
  std::string html;   // the page as the server sends it
  std::string ready;  // a script expression to wait for; "" for none
  std::vector<std::string> read;
};

inline nlohmann::json page_look(const std::vector<look_page>& pages) {
  if (!kx_test::browser_ready()) return nullptr;
  kx_test::temp_folder tmp;
  nlohmann::json job{{"source", kx_test::source_dir()},
                     {"profile", tmp.path + "/profile"},
                     {"shots", kx_test::artefacts()},
                     {"pages", nlohmann::json::array()}};
  for (const look_page& p : pages) {
    const std::string file = tmp.path + "/" + p.name + ".html";
    std::ofstream(file, std::ios::binary) << p.html;
    job["pages"].push_back({{"name", p.name}, {"file", file}, {"ready", p.ready}, {"read", p.read}});
  }
  const std::string job_file = tmp.path + "/job.json";
  std::ofstream(job_file) << job.dump();
  const std::string out = kx_test::run_capture(
      {"/usr/bin/timeout", "300", "/usr/bin/python3", kx_test::source_path("tests/web/page_look.py"), job_file});
  nlohmann::json seen = nlohmann::json::parse(out, nullptr, false);
  return seen.is_object() ? seen : nlohmann::json{{"error", out}};
}

// Whether at each width every element `selector` read on page `name` is drawn (a box of some
// width) and stands within the window across.
inline ::testing::AssertionResult within_screen(const nlohmann::json& seen, const std::string& name,
                                                const std::string& selector) {
  if (!seen.contains(name)) return ::testing::AssertionFailure() << "no page " << name << ": " << seen.dump();
  for (const auto& [width, got] : seen[name].items()) {
    const nlohmann::json& found = got["read"][selector];
    if (found.empty()) return ::testing::AssertionFailure() << "no " << selector << " at " << width << " px";
    for (const nlohmann::json& e : found) {
      const double left = e["box"][0].get<double>(), right = e["box"][2].get<double>();
      if (right <= left || left < 0 || right > std::stod(width))
        return ::testing::AssertionFailure() << selector << " \"" << e["text"].get<std::string>() << "\" at " << width
                                             << " px stands at " << left << " to " << right;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace webtest
