// What a person reads of a page's parts: the text of the elements whose id or class is `name`, one
// line each (an empty line when none), as Python's HTML parser reads them (entities decoded).
#pragma once

#include <string>

#include "tests/web/script_runner.h"

namespace webtest {

inline std::string texts_of(const std::string& page, const std::string& name) {
  return kx_test::run_script("/usr/bin/python3",
                             "import sys, html.parser\n"
                             "name = sys.argv[2]\n"
                             "class P(html.parser.HTMLParser):\n"
                             "    depth, out = 0, []\n"
                             "    def handle_starttag(self, tag, attrs):\n"
                             "        a = dict(attrs)\n"
                             "        if self.depth: self.depth += 1\n"
                             "        elif a.get('id') == name or name in (a.get('class') or '').split():\n"
                             "            self.depth = 1; self.out.append('')\n"
                             "    def handle_endtag(self, tag):\n"
                             "        if self.depth: self.depth -= 1\n"
                             "    def handle_data(self, d):\n"
                             "        if self.depth: self.out[-1] += d\n"
                             "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
                             "print('\\n'.join(p.out))\n",
                             page, name);
}

}  // namespace webtest
