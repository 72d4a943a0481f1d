#include "clients/html_tag_grammar.h"

#include <cstring>
#include <string>

namespace {

// "name,pattern", added in this order.
constexpr const char* tag_rules[] = {
    "comment,<!--.*?-->",
    "ws,(:comment:)|[ \r\n\t]",
    "ename,[a-zA-Z0-9_\\-]+",
    "edata,(\"(\\.|.)*?\")|('(\\.|.)*?')|[^ \r\n\t<>]*",
    "combo,(:$ename:)(:ws:)*=(:ws:)*(:$edata:)",
    "tagname,[a-zA-Z0-9_!\\-]+",
    "flag,\\w+",
    "getlist,((:ws:)*((:combo:)|(:$flag:)))+",
    "tag,<(:ws:)*/?(:$tagname:)(:getlist:)*?(:ws:)*/?>",
    "endtag,<(:ws:)*/(:$tagname:)(:getlist:)*?(:ws:)*>",
    "script,\\i<(:ws:)*SCRIPT(:getlist:)*?(:ws:)*>.*?<(:ws:)*/SCRIPT(:getlist:)*?(:ws:)*>",
    "meta,\\i<(:ws:)*META[^>]*",
    "htmldata,[^<]*",
};

// A run that reports success with no progress would stall the walk: it counts as no match.
bool try_rule(rx_grammar& g, const html_tag_rules& r, int32_t rule, const char* p, int32_t& n) {
  g.truncate_captures(0);
  n = 0;
  if (!g.match_rule(rule, p, &n)) return false;
  if (rule != r.htmldata && n <= 0) return false;
  return n >= 0;
}

}  // namespace

bool html_tag_grammar_init(rx_grammar& g, html_tag_rules& r) {
  for (const char* rule : tag_rules) {
    const char* comma = std::strchr(rule, ',');
    if (!g.define(comma + 1, std::string(rule, size_t(comma - rule)).c_str())) return false;
  }
  if (!g.compile()) return false;
  g.dotall = 1;
  g.multiline = 1;
  struct named {
    const char* name;
    int32_t* id;
  } want[] = {{"tag", &r.tag},     {"tagname", &r.tagname},   {"flag", nullptr}, {"ename", &r.ename},
              {"edata", &r.edata}, {"htmldata", &r.htmldata}, {"ws", &r.ws},     {"script", &r.script},
              {"endtag", &r.endtag}, {"meta", &r.meta}};
  for (const named& w : want) {
    const rx_grammar::rule_entry* e = g.find_rule(w.name);
    if (!e || e->code_offset < 0) return false;
    if (w.id) *w.id = e->code_offset;
  }
  return true;
}

void html_tag_walk(rx_grammar& g, const html_tag_rules& r, const char* text,
                   const std::function<void(const char*, size_t)>& on_tag) {
  const char* p = text;
  while (p && *p) {
    int32_t n = 0;
    if (try_rule(g, r, r.meta, p, n)) {
      p += n;
      if (*p == '>') ++p;
    } else if (try_rule(g, r, r.script, p, n)) {
      on_tag("script", 6);
      p += n;
    } else if (try_rule(g, r, r.endtag, p, n) || try_rule(g, r, r.ws, p, n)) {
      p += n;
    } else if (try_rule(g, r, r.tag, p, n)) {
      int32_t name_length = 0;
      const char* name = g.get_capture(r.tagname, &name_length);
      if (name) on_tag(name, size_t(name_length));
      p += n;
    } else if (try_rule(g, r, r.htmldata, p, n) && n > 0) {
      p += n;
    } else if (*p == '<') {
      const char* end = std::strchr(p, '>');
      p = end ? end + 1 : p + std::strlen(p);
    } else {
      const char* next = std::strchr(p, '<');
      p = next ? next : p + std::strlen(p);
    }
  }
}
