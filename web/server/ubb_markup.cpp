#include "web/server/ubb_markup.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/memq.h"

namespace {

using sv = std::string_view;

bool is_ws(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }
bool is_ename(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }
bool is_tagname(char c) { return is_ename(c) || c == '!'; }
bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool same(sv a, sv b) { return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0; }

struct attribute {
  sv name, value;  // value as written (quotes kept)
};

struct token {
  enum kind_t { none, comment, tag, endtag } kind = none;
  size_t begin = 0, end = 0;  // the whole token in the text
  sv name;
  std::vector<attribute> attrs;
  // The first value of the attribute, or null when absent.
  const sv* attr(sv n) const {
    for (const attribute& a : attrs)
      if (same(a.name, n)) return &a.value;
    return nullptr;
  }
};

// edata: a quoted text (backslash takes the next character) or a run without blanks and brackets.
size_t match_edata(sv t, size_t i) {
  if (i < t.size() && (t[i] == '"' || t[i] == '\'')) {
    const char q = t[i];
    for (size_t j = i + 1; j < t.size(); ++j) {
      if (t[j] == '\\' && j + 1 < t.size()) ++j;
      else if (t[j] == q) return j + 1;
    }
  }
  size_t j = i;
  while (j < t.size() && !is_ws(t[j]) && t[j] != '[' && t[j] != ']') ++j;
  return j;  // j == i: no match
}

size_t skip_ws(sv t, size_t i) {
  while (i < t.size() && is_ws(t[i])) ++i;
  return i;
}

// Attributes and flags up to the closing "]" (or "/]"); answers the position after "]" or npos.
size_t match_getlist(sv t, size_t i, std::vector<attribute>& attrs) {
  for (;;) {
    const size_t j = skip_ws(t, i);
    if (j < t.size() && t[j] == ']') return j + 1;
    if (j + 1 < t.size() && t[j] == '/' && t[j + 1] == ']') return j + 2;
    size_t k = j;
    while (k < t.size() && is_ename(t[k])) ++k;
    if (k > j) {
      const size_t eq = skip_ws(t, k);
      if (eq < t.size() && t[eq] == '=') {
        const size_t v = skip_ws(t, eq + 1);
        const size_t ve = match_edata(t, v);
        if (ve > v) {
          attrs.push_back({t.substr(j, k - j), t.substr(v, ve - v)});
          i = ve;
          continue;
        }
      }
    }
    size_t w = j;
    while (w < t.size() && is_word(t[w])) ++w;
    if (w == j) return sv::npos;
    i = w;
  }
}

// The first "--]" at or after a position, remembered: scans move forward, so a text of many
// unclosed comments is searched once, not once per "[!--".
struct close_finder {
  size_t from = 0, at = sv::npos;
  bool searched = false;
  size_t find(sv t, size_t start) {
    if (!searched || start < from || (at != sv::npos && at < start)) {
      from = start;
      at = t.find("--]", start);
      searched = true;
    }
    return at;
  }
};

// The token at a "[" (comment, tag or end tag, tried in that order).
token match_at(sv t, size_t i, close_finder& closes) {
  token tk;
  tk.begin = i;
  if (t.substr(i, 4) == "[!--") {
    const size_t close = closes.find(t, i + 4);
    if (close != sv::npos) {
      tk.kind = token::comment;
      tk.end = close + 3;
      return tk;
    }
  }
  size_t j = skip_ws(t, i + 1);
  const bool closing = j < t.size() && t[j] == '/';
  if (closing) j = skip_ws(t, j + 1);  // the end tag allows blanks after "[" only; close enough
  size_t k = j;
  while (k < t.size() && is_tagname(t[k])) ++k;
  if (k == j) return tk;
  const size_t end = match_getlist(t, k, tk.attrs);
  if (end == sv::npos) return tk;
  tk.kind = closing ? token::endtag : token::tag;
  tk.name = t.substr(j, k - j);
  tk.end = end;
  return tk;
}

token next_token(sv t, size_t from, close_finder& closes) {
  for (size_t i = t.find('[', from); i != sv::npos; i = t.find('[', i + 1)) {
    token tk = match_at(t, i, closes);
    if (tk.kind != token::none) return tk;
  }
  return {};
}

// The first end tag named `name` at or after `from`.
token find_end_tag(sv t, size_t from, sv name) {
  close_finder closes;
  for (token tk = next_token(t, from, closes); tk.kind != token::none; tk = next_token(t, tk.begin + 1, closes))
    if (tk.kind == token::endtag && same(tk.name, name)) return tk;
  return {};
}

constexpr const char* entities[] = {"&gt;", "&lt;", "&amp;", "&nbsp;"};
size_t entity_at(sv t, size_t i) {
  for (const char* e : entities)
    if (t.substr(i, std::strlen(e)) == e) return std::strlen(e);
  return 0;
}

void write_text(MemQ& out, sv t) {
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '<') out.append("&lt;");
    else if (c == '>') out.append("&gt;");
    else if (c == '&') {
      const size_t n = entity_at(t, i);
      out.append(n ? t.substr(i, n) : sv("&amp;"));
      if (n) i += n - 1;
    } else if (c == '\n') out.append("\n<BR />");
    else out.append(&c, 1);
  }
}

sv unquote(sv v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

void write_attr_value(MemQ& out, sv v) {
  v = unquote(v);
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '<') out.append("&lt;");
    else if (c == '>') out.append("&gt;");
    else if (c == '"') out.append("&quot;");
    else if (c == '&') {
      const size_t n = entity_at(v, i);
      out.append(n ? v.substr(i, n) : sv("&amp;"));
      if (n) i += n - 1;
    } else out.append(&c, 1);
  }
}

void write_url(MemQ& out, sv v) {
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == ' ' || c == '"' || c == '<' || c == '>') {
      char b[8];
      std::snprintf(b, sizeof b, "%%%02x", static_cast<unsigned char>(c));
      out.append_str(b);
    } else if (c == '&') {
      out.append(entity_at(v, i) ? "%26" : "&amp;");
    } else out.append(&c, 1);
  }
}

// Links of http, https, ftp, mailto or without a scheme. Browsers drop blanks and control
// characters inside a scheme ("java\tscript:"), so those are dropped before the comparison.
bool safe_link(sv v) {
  v = unquote(v);
  std::string scheme;
  for (char c : v) {
    if (c == '/' || c == '?' || c == '#') return true;
    if (c == ':') {
      return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto";
    }
    if (static_cast<unsigned char>(c) <= ' ') continue;
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return true;
}

void write_attr(MemQ& out, const token& tk, sv markup, const char* html) {
  if (const sv* v = tk.attr(markup)) {
    out.append(" ");
    out.append_str(html);
    out.append("=\"");
    write_attr_value(out, *v);
    out.append("\"");
  }
}

// The trimmed text between a tag and its end tag (or the end of the text); `next` after both.
sv inner_text(sv t, const token& tk, size_t& next, bool trim) {
  const token end = find_end_tag(t, tk.end, tk.name);
  const size_t stop = end.kind != token::none ? end.begin : t.size();
  next = end.kind != token::none ? end.end : t.size();
  sv s = t.substr(tk.end, stop - tk.end);
  if (trim) {
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  }
  return s;
}

struct element {
  std::string name;    // as written out: the HTML name, or the markup name in plain text
  std::string markup;  // matched by end tags
  sv link;  // plain text: the url's link
  bool has_link = false;
  bool closed = false;
};

constexpr size_t max_depth = 256;
constexpr const char* onclick = " onclick=\"event.cancelBubble=true;\"";
constexpr const char* simple_tags[] = {"b", "i", "u", "s", "p", "center"};

class converter {
 public:
  converter(sv text, MemQ& out, bool html) : t_(text), out_(out), html_(html) {}

  void run() {
    size_t pos = 0;
    while (pos < t_.size()) {
      const token tk = next_token(t_, pos, closes_);
      if (tk.kind == token::none) {
        text(t_.substr(pos));
        break;
      }
      text(t_.substr(pos, tk.begin - pos));
      pos = tk.end;
      if (tk.kind == token::tag) pos = open(tk);
      else if (tk.kind == token::endtag) close(tk);
    }
    while (!stack_.empty()) pop();
  }

 private:
  void text(sv s) {
    if (html_) write_text(out_, s);
    else out_.append(s);
  }

  void pop() {
    const element& e = stack_.back();
    if (html_) {
      out_.append("</");
      out_.append(e.name);
      out_.append(">");
    } else if (e.has_link) {
      out_.append("(");
      out_.append(e.link);
      out_.append(") ");
    }
    stack_.pop_back();
  }

  void close(const token& tk) {
    for (size_t i = stack_.size(); i-- > 0;) {
      element& e = stack_[i];
      if (e.closed || !same(e.markup, tk.name)) continue;
      e.closed = true;
      while (!stack_.empty() && stack_.back().closed) pop();
      return;
    }
    text(t_.substr(tk.begin, tk.end - tk.begin));
  }

  // Answers where scanning goes on.
  size_t open(const token& tk) {
    const sv whole = t_.substr(tk.begin, tk.end - tk.begin);
    // Nesting is bounded so that matching end tags stays linear in the text.
    if (stack_.size() >= max_depth && !same(tk.name, "code") && !same(tk.name, "email") && !same(tk.name, "image")) {
      text(whole);
      return tk.end;
    }
    for (const char* s : simple_tags)
      if (same(tk.name, s)) {
        if (html_) {
          out_.append("<");
          out_.append_str(s);
          write_attr(out_, tk, "class", "class");
          out_.append(">");
        }
        stack_.push_back({html_ ? s : std::string(tk.name), s, {}, false, false});
        return tk.end;
      }
    size_t next = tk.end;
    if (same(tk.name, "url")) {
      const sv* link = tk.attr("link");
      if (html_) {
        out_.append("<a");
        out_.append_str(onclick);
        out_.append(" href=\"");
        if (link && safe_link(*link)) write_attr_value(out_, *link);
        else out_.append("#");
        out_.append("\"");
        write_attr(out_, tk, "class", "class");
        if (tk.attr("popup")) write_attr(out_, tk, "popup", "target");
        else out_.append(" target=\"_blank\"");
        out_.append(">");
        stack_.push_back({"a", "url", {}, false, false});
      } else {
        stack_.push_back({std::string(tk.name), "url", link ? *link : sv(), link != nullptr, false});
      }
      return next;
    }
    if (same(tk.name, "font")) {
      if (html_) {
        out_.append("<span");
        write_attr(out_, tk, "class", "class");
        const sv* color = tk.attr("color");
        const sv* size = tk.attr("size");
        const sv* face = tk.attr("face");
        if (color || size || face) {
          out_.append(" style=\"");
          if (color) out_.append("color: "), write_attr_value(out_, *color), out_.append(";");
          if (size) out_.append("font-size: "), write_attr_value(out_, *size), out_.append(";");
          if (face) out_.append("font-family: "), write_attr_value(out_, *face), out_.append(";");
          out_.append("\"");
        }
        out_.append(">");
      }
      stack_.push_back({html_ ? "span" : std::string(tk.name), "font", {}, false, false});
      return next;
    }
    if (same(tk.name, "code")) {
      const sv inner = inner_text(t_, tk, next, false);
      if (html_) {
        out_.append("<pre");
        write_attr(out_, tk, "class", "class");
        out_.append(">");
        write_text(out_, inner);
        out_.append("</pre>");
      } else out_.append(inner);
      return next;
    }
    if (same(tk.name, "email")) {
      const sv address = inner_text(t_, tk, next, true);
      if (html_) {
        out_.append("<a");
        out_.append_str(onclick);
        write_attr(out_, tk, "class", "class");
        out_.append(" href=\"mailto:");
        write_url(out_, address);
        out_.append("\">");
        write_text(out_, address);
        out_.append("</a>");
      } else out_.append(inner_text(t_, tk, next, false));
      return next;
    }
    if (same(tk.name, "image")) {
      const sv source = inner_text(t_, tk, next, true);
      if (html_) {
        out_.append("<img border=0");
        write_attr(out_, tk, "width", "width");
        write_attr(out_, tk, "height", "height");
        write_attr(out_, tk, "class", "class");
        out_.append(" src=\"");
        if (safe_link(source)) write_url(out_, source);
        else out_.append("#");
        out_.append("\">");
      } else out_.append(" IMAGE ");
      return next;
    }
    if (html_ && same(tk.name, "list")) return t_.size();
    text(whole);
    return next;
  }

  sv t_;
  MemQ& out_;
  bool html_;
  std::vector<element> stack_;
  close_finder closes_;
};

}  // namespace

void ubb_to_html(std::string_view text, MemQ& out) { converter(text, out, true).run(); }

void ubb_to_text(std::string_view text, MemQ& out, bool, bool) { converter(text, out, false).run(); }
