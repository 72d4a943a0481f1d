// The recommendation tests' inputs: trees parsed from text, and the scan result of h1 the tests
// keep in tests/discovery/data.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/xml.h"
#include "harness/test_paths.h"

namespace kx_test {

inline xml_ptr parse(const std::string& text) {
  xml_ptr tree(xml_parse(text.c_str()));
  EXPECT_TRUE(tree) << text;
  return tree;
}

// The session tree holding h1's scan result.
inline xml_ptr monrec_scan_tree() {
  std::ifstream in(kx_test::data_path("monrec_h1_scan.xml"));
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

}  // namespace kx_test
