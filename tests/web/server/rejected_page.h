// What a person reads on the "Change not saved" page opened at a query (rejected_page.py in headless
// Chromium): its visible text, and whether the reason's line holds markup. Empty without Chromium.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace kx_test {

struct rejected_page_seen {
  std::string text;
  bool markup = false;
};

inline std::vector<rejected_page_seen> rejected_page_words(const std::vector<std::string>& queries) {
  std::vector<rejected_page_seen> out;
  if (!browser_ready()) return out;
  temp_folder profile;
  std::vector<std::string> argv{"/usr/bin/timeout", "180", "/usr/bin/python3",
                                source_path("tests/web/server/rejected_page.py"), source_dir(), profile.path};
  argv.insert(argv.end(), queries.begin(), queries.end());
  const nlohmann::json all = nlohmann::json::parse(run_capture(argv), nullptr, false);
  if (!all.is_array()) return out;
  for (const auto& s : all) out.push_back({s.value("text", ""), s.value("markup", false)});
  return out;
}

}  // namespace kx_test
