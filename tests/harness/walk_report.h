// The JSON report a browser walk prints as its last output, and the checks every walk passes.
//
//   walk_report r; r.read(output)   false when the output holds no JSON object; `all` is then the
//                                   raw output (for messages), else the report indented
//   r.expect_clean()                no wait ran out, no error, no dialog, no SEVERE console line
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

namespace kx_test {

struct walk_report {
  nlohmann::json seen;
  std::string all;

  bool read(const std::string& output) {
    seen = nlohmann::json::parse(output.substr(std::min(output.find('{'), output.size())), nullptr, false);
    all = seen.is_object() ? seen.dump(2) : output;
    return seen.is_object();
  }
  void expect_clean() const {
    EXPECT_EQ(seen["waits"], nlohmann::json::array()) << all;
    EXPECT_FALSE(seen.contains("error")) << all;
    EXPECT_EQ(seen["dialogs"], nlohmann::json::array()) << all;
    for (const auto& line : seen["console"]) EXPECT_EQ(line.get<std::string>().rfind("SEVERE", 0), std::string::npos) << all;
  }
};

}  // namespace kx_test
