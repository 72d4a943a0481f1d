/*
 * Cuts the JSON report out of a walk's output and checks its fields, with the whole text in each
 * failure message.
 */
#include "harness/walk_report.h"

namespace kx_test {

bool walk_report::read(const std::string& output) {
  // Without a '{', npos is clamped to the size, so substr yields an empty string instead of
  // throwing.
  seen = nlohmann::json::parse(output.substr(std::min(output.find('{'), output.size())), nullptr, false);
  all = seen.is_object() ? seen.dump(2) : output;
  return seen.is_object();
}

void walk_report::expect_clean() const {
  EXPECT_EQ(seen["waits"], nlohmann::json::array()) << all;
  EXPECT_FALSE(seen.contains("error")) << all;
  EXPECT_EQ(seen["dialogs"], nlohmann::json::array()) << all;
  for (const auto& line : seen["console"]) EXPECT_EQ(line.get<std::string>().rfind("SEVERE", 0), std::string::npos) << all;
}

}  // namespace kx_test
