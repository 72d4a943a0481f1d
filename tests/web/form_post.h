// What a browser without scripts posts from a rendered form, read by html5lib: the fields of the
// form of the given id in document order (named inputs that are not disabled, ticked check boxes and
// radio buttons, each select's chosen option or its first, text areas), so a page test can post a
// form back as it was rendered.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/web/script_runner.h"
#include "web/server/cgi_dispatch.h"

namespace kx_test {

inline cgi_fields form_post(const std::string& html, const std::string& form_id) {
  static const char* const script = R"PY(
import sys, html5lib
doc = html5lib.parse(open(sys.argv[1], encoding="utf-8").read(), namespaceHTMLElements=False)
want = open(sys.argv[1] + ".id").read()
form = next((f for f in doc.iter("form") if f.get("id") == want), None)
out = []
for e in (form.iter() if form is not None else []):
    name = e.get("name")
    if not name or e.get("disabled") is not None:
        continue
    if e.tag == "input":
        kind = (e.get("type") or "text").lower()
        if kind in ("submit", "button", "image", "reset", "file"):
            continue
        if kind in ("checkbox", "radio"):
            if e.get("checked") is None:
                continue
            out.append((name, e.get("value", "on")))
        else:
            out.append((name, e.get("value", "")))
    elif e.tag == "select":
        options = list(e.iter("option"))
        chosen = [o for o in options if o.get("selected") is not None] or options[:1]
        for o in chosen:
            out.append((name, o.get("value", "".join(o.itertext()))))
    elif e.tag == "textarea":
        out.append((name, "".join(e.itertext())))
for name, value in out:
    sys.stdout.write(name + "\0" + value + "\0")
)PY";
  temp_folder dir;
  const std::string input = dir.path + "/page";
  std::ofstream(input + ".id") << form_id;
  std::ofstream(input, std::ios::binary) << html;
  std::ofstream(dir.path + "/form.py") << script;
  FILE* p = ::popen(("/usr/bin/python3 " + dir.path + "/form.py " + input).c_str(), "r");
  cgi_fields fields;
  if (!p) return fields;
  std::string out;
  char b[4096];
  for (size_t n; (n = std::fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
  ::pclose(p);
  for (size_t at = 0; at < out.size();) {
    const size_t name_end = out.find('\0', at);
    if (name_end == std::string::npos) break;
    const size_t value_end = out.find('\0', name_end + 1);
    if (value_end == std::string::npos) break;
    fields.emplace_back(out.substr(at, name_end - at), out.substr(name_end + 1, value_end - name_end - 1));
    at = value_end + 1;
  }
  return fields;
}

}  // namespace kx_test
