// What a person reads of a page's parts, as Python's HTML parser reads them (entities decoded):
// texts_of, the text of the elements whose id or class is `name`, one line each (an empty line when
// none); chosen_of, the option a select list shows as chosen.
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
                             "    void = {'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta',\n"
                             "            'source', 'track', 'wbr'}\n"
                             "    def handle_starttag(self, tag, attrs):\n"
                             "        a = dict(attrs)\n"
                             "        named = a.get('id') == name or name in (a.get('class') or '').split()\n"
                             "        if tag in self.void:\n"
                             "            if named and not self.depth: self.out.append('')\n"
                             "        elif self.depth: self.depth += 1\n"
                             "        elif named: self.depth = 1; self.out.append('')\n"
                             "    def handle_endtag(self, tag):\n"
                             "        if self.depth and tag not in self.void: self.depth -= 1\n"
                             "    def handle_data(self, d):\n"
                             "        if self.depth: self.out[-1] += d\n"
                             "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
                             "print('\\n'.join(p.out))\n",
                             page, name);
}

// The option the select list whose id is `name` shows, as a browser picks it (the last one marked
// selected, else the first): "value=text" and a line end; only the line end without such a list.
inline std::string chosen_of(const std::string& page, const std::string& name) {
  return kx_test::run_script("/usr/bin/python3",
                             "import sys, html.parser\n"
                             "name = sys.argv[2]\n"
                             "class P(html.parser.HTMLParser):\n"
                             "    inside, option, options = False, None, []\n"
                             "    def handle_starttag(self, tag, attrs):\n"
                             "        a = dict(attrs)\n"
                             "        if tag == 'select': self.inside = a.get('id') == name\n"
                             "        elif tag == 'option' and self.inside:\n"
                             "            self.option = [a.get('value', ''), '', 'selected' in a]\n"
                             "            self.options.append(self.option)\n"
                             "    def handle_endtag(self, tag):\n"
                             "        if tag == 'select': self.inside = False\n"
                             "        if tag in ('option', 'select'): self.option = None\n"
                             "    def handle_data(self, d):\n"
                             "        if self.option is not None: self.option[1] += d\n"
                             "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
                             "marked = [o for o in p.options if o[2]] or p.options[:1]\n"
                             "print(''.join(o[0] + '=' + o[1] for o in marked[-1:]))\n",
                             page, name);
}

}  // namespace webtest
