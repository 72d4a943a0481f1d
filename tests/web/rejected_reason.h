// What the "Change not saved" page says for the redirects to it, read from their addresses by
// Python's urllib as the page's reader takes the query: the reason line, "(none)" for a redirect
// without one and "(elsewhere) <path>" for a redirect to another page.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/web/script_runner.h"

namespace webtest {

inline std::vector<std::string> rejected_reasons(const std::vector<std::string>& locations) {
  std::string input;
  for (const std::string& l : locations) input += l + "\n";
  const std::string out =
      kx_test::run_script("/usr/bin/python3",
                          "import sys, urllib.parse\n"
                          "for line in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
                          "    u = urllib.parse.urlsplit(line)\n"
                          "    if u.path != '/editrejected.htm':\n"
                          "        print('(elsewhere) ' + u.path)\n"
                          "        continue\n"
                          "    print(urllib.parse.parse_qs(u.query).get('why', ['(none)'])[0])\n",
                          input);
  std::vector<std::string> reasons;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) reasons.push_back(line);
  return reasons;
}

inline std::string rejected_reason(const std::string& location) {
  const std::vector<std::string> r = rejected_reasons({location});
  return r.empty() ? "(no answer)" : r.front();
}

}  // namespace webtest
