// A stored record file as the independent reader (tests/harness/record_file_reader.py) decodes it:
// the values at some paths, the whole XML, or a short ElementTree program over its root `r`
// (for one file, or one expression over many files in one run).
#pragma once

#include <map>
#include <string>
#include <vector>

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

// One Python expression over `r` for each of `files`, in one run of the reader: each file's
// printed value, "" for a file that is not a record (as record_xml_eval gives it).
inline std::map<std::string, std::string> record_xml_eval_each(const std::vector<std::string>& files,
                                                               const std::string& expr) {
  std::map<std::string, std::string> out;
  if (files.empty()) return out;
  std::string cmd = "/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as ET; sys.path.insert(0, sys.argv[1]); "
                    "import record_file_reader as R\n"
                    "for f in sys.argv[2:]:\n"
                    "    t, e = R.plain(f)\n"
                    "    r = None if e else ET.fromstring(t)\n"
                    "    sys.stdout.write(f + \"\\0\" + (\"\" if e else str(" + expr + ")) + \"\\0\")\n' " +
                    kx_test::source_path("tests/harness");
  for (const std::string& f : files) cmd += " '" + f + "'";
  const std::string text = sh(cmd);
  for (size_t at = 0; at < text.size();) {
    const size_t name_end = text.find('\0', at);
    if (name_end == std::string::npos) break;
    const size_t value_end = text.find('\0', name_end + 1);
    if (value_end == std::string::npos) break;
    out[text.substr(at, name_end - at)] = text.substr(name_end + 1, value_end - name_end - 1);
    at = value_end + 1;
  }
  return out;
}

}  // namespace kxtest
