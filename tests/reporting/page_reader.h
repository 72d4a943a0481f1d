// Reads report pages, zip archives and MIME messages with Python's own readers
// (tests/reporting/page_reader.py) and hands back the facts it printed, "key" -> "value".
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace kx_test {

using page_facts = std::map<std::string, std::string>;

inline std::string reader_script() { return kx_test::source_path("tests/reporting/page_reader.py"); }

// Runs the Python reader over `bytes` and returns its facts.
inline page_facts read_with_python(const char* kind, const std::string& bytes) {
  kx_test::temp_folder dir;
  std::string file = dir.path + "/in";
  kx_test::write_bytes(file, bytes);
  std::string cmd = "/usr/bin/python3 " + reader_script() + " " + kind + " " + file + " 2>&1";
  page_facts out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << all;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    size_t tab = line.find('\t');
    if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    pos = end + 1;
  }
  return out;
}

}  // namespace kx_test
