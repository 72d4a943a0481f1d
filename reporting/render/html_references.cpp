#include "reporting/render/html_references.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/strutil.h"
#include "base/xml.h"
#include "clients/html_tag_grammar.h"
#include "reporting/render/report_package.h"

namespace {

const struct {
  const char* tag;
  const char* first;
  const char* second;
} loading_tags[] = {
    {"th", "background", nullptr},     {"td", "background", nullptr},  {"body", "background", nullptr},
    {"table", "background", nullptr},  {"img", "src", nullptr},        {"frame", "src", nullptr},
    {"embed", "src", nullptr},         {"script", "src", nullptr},     {"iframe", "src", nullptr},
    {"bgsound", "src", nullptr},       {"layer", "src", "background"}, {"ilayer", "src", "background"},
    {"link", "href", nullptr},         {"object", "codebase", nullptr},
};

bool same(const char* a, size_t n, const char* b) { return b && std::strlen(b) == n && strncasecmp(a, b, n) == 0; }

struct reference {
  size_t at, length;
};

}  // namespace

void rewrite_html_references(report_render& r, const std::string& html) {
  MemQ& body = r.job.body;
  rx_grammar g;
  html_tag_rules rules;
  if (!html_tag_grammar_init(g, rules)) {
    body.append(html);
    return;
  }
  // The scanner works on zero-terminated text: it sees the HTML up to a zero byte, which the rest
  // of the page keeps as it is.
  const char* text = html.c_str();
  std::vector<reference> refs;
  html_tag_walk(g, rules, text, [&](const char* name, size_t n) {
    const auto* t = std::find_if(std::begin(loading_tags), std::end(loading_tags),
                                 [&](const auto& row) { return same(name, n, row.tag); });
    if (t == std::end(loading_tags)) return;
    for (;;) {
      int32_t name_length = 0, value_length = 0;
      const char* attr = g.get_capture(rules.ename, &name_length);
      const char* value = g.get_capture(rules.edata, &value_length);
      if (!attr || !value) break;
      if (value_length <= 0) continue;
      if (same(attr, size_t(name_length), t->first) || same(attr, size_t(name_length), t->second))
        refs.push_back({size_t(value - text), size_t(value_length)});
    }
  });
  std::sort(refs.begin(), refs.end(), [](const reference& a, const reference& b) { return a.at < b.at; });
  const bool web_page = r.job.output_kind == report_output_web || r.job.output_kind == report_output_preview;
  size_t cursor = 0;
  for (const reference& ref : refs) {
    if (ref.at < cursor) continue;
    std::string v = html.substr(ref.at, ref.length);
    std::string quote;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      quote = v.substr(0, 1);
      v = v.substr(1, v.size() - 2);
    }
    xml_unescape(v.data());
    v.resize(std::strlen(v.c_str()));
    sz_trim(v.data());
    v.resize(std::strlen(v.c_str()));
    const size_t first = v.find_first_of(":\\/?");
    if (first != std::string::npos && (v[first] == ':' || v[first] == '?')) continue;
    if (v.size() >= 2 && (v[0] == '/' || v[0] == '\\') && (v[1] == '/' || v[1] == '\\')) continue;
    const std::string name = add_file_part(r, v.c_str());
    // A web page refers to the file where it lies: the text stays as written, entities and all,
    // since the browser decodes it the same way.
    if (web_page) continue;
    body.append(std::string_view(html).substr(cursor, ref.at - cursor));
    body.append(quote);
    xml_escape_attr(body, name.c_str());
    body.append(quote);
    cursor = ref.at + ref.length;
  }
  body.append(std::string_view(html).substr(cursor));
}
