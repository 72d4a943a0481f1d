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

  bool read(const std::string& output);
  void expect_clean() const;
};

}  // namespace kx_test
