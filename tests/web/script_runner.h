// Runs a script of Debian's nodejs or python3 over an input text and answers what it printed, so
// tests read the replies of the data requests the way a browser or a JSON parser does.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "harness/temp_folder.h"

namespace kx_test {

// `interpreter` is "/usr/bin/node" or "/usr/bin/python3"; the input arrives as the script's first
// argument (a file name), `word` (letters, digits, '-' and '_' only), when given, as its second.
// Standard error is kept in the answer.
inline std::string run_script(const std::string& interpreter, const std::string& script, const std::string& input,
                              const std::string& word = "") {
  temp_folder dir;
  std::ofstream(dir.path + "/script") << script;
  std::ofstream(dir.path + "/input", std::ios::binary) << input;
  FILE* p = ::popen((interpreter + " " + dir.path + "/script " + dir.path + "/input " + word + " 2>&1").c_str(), "r");
  if (!p) return {};
  std::string out;
  char b[4096];
  for (size_t n; (n = std::fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
  ::pclose(p);
  return out;
}

// A nodejs script that prints a JavaScript literal (the dashboards' single-quoted data) as JSON,
// the way the page's script reads it.
inline constexpr const char* js_literal_reader = R"JS(
const t = require('fs').readFileSync(process.argv[2], 'utf8');
process.stdout.write(JSON.stringify(require('vm').runInNewContext('(' + t + ')')));
)JS";

// The head of a Python reader of collected status replies (a JSON object of texts, argv[1]):
// the modules the readers use, `got`, and `word`, the word the pages' script gives a row's state
// code (KX.state.word). A reader is this head followed by its own lines.
inline constexpr const char* py_status_reader_head = R"PY(
import html.parser, json, sys, time, xml.etree.ElementTree as ET
words = ["lost", "down", "warn", "suspended", "maintenance", "uninitialized", "up", "disabled", "unknown"]
def word(code):
    code = int(code)
    return words[code] if 0 <= code < len(words) else "offline"
got = json.loads(open(sys.argv[1]).read())
)PY";

inline bool have_program(const char* path) { return std::system((std::string("test -x ") + path).c_str()) == 0; }

}  // namespace kx_test
