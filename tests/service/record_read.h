// A stored record file as the independent reader (tests/harness/record_file_reader.py) decodes it:
// the values at some paths, the whole XML, or a short ElementTree program over its root `r`.
#pragma once

#include <string>

#include "web_run_support.h"
#include "harness/test_paths.h"

namespace kxtest {

inline std::string record_reader_command() {
  return "/usr/bin/python3 " + kx_test::source_path("tests/harness/record_file_reader.py");
}

// "path=value" lines for the space-separated `paths` of `file`.
inline std::string record_paths(const std::string& file, const std::string& paths) {
  return sh(record_reader_command() + " --paths " + file + " " + paths);
}

// The decoded XML of `file`.
inline std::string record_xml(const std::string& file) { return sh(record_reader_command() + " --xml " + file); }

// The output of `program` (Python statements) run with `r`, the ElementTree root of `file`.
inline std::string record_xml_run(const std::string& file, const std::string& program) {
  return sh(record_reader_command() + " --xml " + file +
            " | /usr/bin/python3 -c 'import sys, xml.etree.ElementTree as ET; "
            "r = ET.fromstring(sys.stdin.buffer.read()); " + program + "'");
}

// One Python expression over `r`, printed without a newline.
inline std::string record_xml_eval(const std::string& file, const std::string& expr) {
  return record_xml_run(file, "print(" + expr + ", end=\"\")");
}

}  // namespace kxtest
