// XML text to property tree: the small dialect the writer produces, plus declarations, processing
// instructions and comments around it. Strict about quoting and nesting; the first error is
// reported with its position and a fixed message. The standard form (xml_parse_standard) takes
// what other XML writers send too: either quote around attribute values, CDATA sections and the
// quot and apos entities.
#include <cstring>
#include <string>

#include "base/xml.h"
#include "base/xml_internal.h"
#include "base/xml_standard.h"

using namespace xml_detail;

namespace {

const char kInvalid[] = "invalid parameter";
const char kExpectRoot[] = "expecting document root '<tag>'";
const char kNilDocument[] = "nil document";
const char kDataRoot[] = "unexpected data value element";
const char kExpectQuestion[] = "expecting '?'";
const char kPiQuestion[] = "processing instruction, expecting '?'";
const char kPiClose[] = "processing instruction, expecting '>'";
const char kElementName[] = "element open, expecting alphanumeric character";
const char kAttrEquals[] = "attribute, format expects '='";
const char kAttrOpen[] = "attribute, format expects opening '\"'";
const char kAttrClose[] = "attribute, format expects closing '\"'";
const char kCdataEnd[] = "CDATA section, expecting ']]>'";
const char kEmptyClose[] = "element empty, expecting '>'";
const char kOpenClose[] = "element open, expecting '>'";
const char kEndMismatch[] = "closing element name does not match";
const char kDataEnd[] = "data node, expecting '</tag>'";
const char kUnexpectedEnd[] = "unexpected end of xml";
const char kUnexpectedSeq[] = "unexpected xml sequence, expecting '<'";
const char kTooDeep[] = "element nesting too deep";

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline const char* skip_ws(const char* p) {
  while (is_ws(*p)) ++p;
  return p;
}
inline bool is_letter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;  // UTF-8 names too
}
inline bool name_start(unsigned char c) { return is_letter(c) || c == '.'; }
inline bool name_char(unsigned char c) {
  return is_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
}
inline const char* skip_name(const char* p) {
  while (name_char(static_cast<unsigned char>(*p))) ++p;
  return p;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t put_utf8(char* w, uint32_t cp) {
  if (cp < 0x80) {
    w[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    w[0] = static_cast<char>(0xC0 | (cp >> 6));
    w[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    w[0] = static_cast<char>(0xE0 | (cp >> 12));
    w[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    w[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  w[0] = static_cast<char>(0xF0 | (cp >> 18));
  w[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  w[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  w[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// A character reference at p ("&#...;"): its code point and length, or false when it is not one
// this dialect decodes (it then stays as written).
bool char_ref(const char* p, const char* end, uint32_t& cp, size_t& len) {
  const char* q = p + 2;
  bool hex = q < end && (*q == 'x' || *q == 'X');
  if (hex) ++q;
  const char* digits = q;
  uint32_t v = 0;
  int max = hex ? 6 : 7;  // enough for U+10FFFF
  while (q < end && q - digits < max) {
    int d = hex ? hex_digit(*q) : (*q >= '0' && *q <= '9' ? *q - '0' : -1);
    if (d < 0) break;
    v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    ++q;
  }
  if (q == digits || q >= end || *q != ';') return false;
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  cp = v;
  len = static_cast<size_t>(q + 1 - p);
  return true;
}

// Decodes n bytes at s into w (w <= s; decoding never grows a text). Answers the decoded length.
// standard: &quot; and &apos; too.
size_t decode(char* w, const char* s, size_t n, bool standard = false) {
  const char* end = s + n;
  char* start = w;
  const char* amp = static_cast<const char*>(std::memchr(s, '&', n));
  if (!amp) {
    if (w != s) std::memmove(w, s, n);
    return n;
  }
  while (s < end) {
    if (*s != '&') {
      *w++ = *s++;
      continue;
    }
    size_t left = static_cast<size_t>(end - s);
    if (left >= 4 && std::memcmp(s, "&gt;", 4) == 0) *w++ = '>', s += 4;
    else if (left >= 4 && std::memcmp(s, "&lt;", 4) == 0) *w++ = '<', s += 4;
    else if (left >= 5 && std::memcmp(s, "&amp;", 5) == 0) *w++ = '&', s += 5;
    else if (left >= 6 && std::memcmp(s, "&nbsp;", 6) == 0) *w++ = ' ', s += 6;
    else if (standard && left >= 6 && std::memcmp(s, "&quot;", 6) == 0) *w++ = '"', s += 6;
    else if (standard && left >= 6 && std::memcmp(s, "&apos;", 6) == 0) *w++ = '\'', s += 6;
    else if (left >= 4 && s[1] == '#') {
      uint32_t cp;
      size_t len;
      if (char_ref(s, end, cp, len)) {
        if (cp == 0) break;  // a reference to 0 ends the text
        // The shortest reference ("&#N;", 4 bytes) covers a 1-byte code point; code points
        // needing more bytes need longer references, so w never passes s.
        w += put_utf8(w, cp);
        s += len;
      } else {
        *w++ = *s++;
      }
    } else {
      *w++ = *s++;
    }
  }
  return static_cast<size_t>(w - start);
}

struct Parser {
  const char* err_pos = nullptr;
  const char* err_msg = nullptr;
  std::string scratch;
  bool standard = false;  // xml_parse_standard's form

  bool fail(const char* at, const char* msg) {
    err_pos = at;
    err_msg = msg;
    return false;
  }

  // Appends a value item with a copied name and a decoded copy of the text.
  void add_decoded(xml_obj* node, const char* name, size_t nlen, const char* text, size_t tlen) const {
    xml_item* it = item_new(name, nlen, true, true, text, tlen, true, true);
    char* t = const_cast<char*>(it->text);
    t[decode(t, t, tlen, standard)] = 0;
    link_back(node, it);
  }

  // Text at p, in the standard form, where runs of characters and CDATA sections may follow one
  // another up to the next tag: the decoded whole into out, p behind it. False on an unended section.
  bool mixed_text(const char*& p, std::string& out) {
    out.clear();
    for (;;) {
      const char* lt = std::strchr(p, '<');
      const char* end = lt ? lt : p + std::strlen(p);
      const size_t at = out.size();
      out.append(p, size_t(end - p));
      out.resize(at + decode(out.data() + at, out.data() + at, size_t(end - p), true));
      p = end;
      if (std::strncmp(p, "<![CDATA[", 9) != 0) return true;
      const char* close = std::strstr(p + 9, "]]>");
      if (!close) return fail(p, kCdataEnd);
      out.append(p + 9, size_t(close - (p + 9)));
      p = close + 3;
    }
  }

  // Attributes after an element or instruction name. Values go into *node (created on the first
  // one) when keep is set; otherwise they are checked and dropped.
  bool attributes(const char*& p, xml_obj** node, bool keep) {
    for (;;) {
      p = skip_ws(p);
      if (!name_start(static_cast<unsigned char>(*p))) return true;
      const char* name = p;
      p = skip_name(p);
      size_t nlen = static_cast<size_t>(p - name);
      p = skip_ws(p);
      if (*p != '=') return fail(p, kAttrEquals);
      p = skip_ws(p + 1);
      const char quote = standard && *p == '\'' ? '\'' : '"';
      if (*p != quote) return fail(p, kAttrOpen);
      const char* v = ++p;
      // Standard values may hold '>', never '<'.
      while (*p && *p != quote && *p != (standard ? '<' : '>')) ++p;
      if (*p != quote) return fail(p, kAttrClose);
      if (keep) {
        if (!*node) *node = new xml_obj();
        scratch.assign(1, '@');
        scratch.append(name, nlen);
        add_decoded(*node, scratch.data(), scratch.size(), v, static_cast<size_t>(p - v));
      }
      ++p;
    }
  }

  // A processing instruction at p ("<?"); p moves behind it.
  bool instruction(const char*& p) {
    if (*p != '<') return fail(p, "expecting '<'");
    if (p[1] != '?') return fail(p + 1, kExpectQuestion);
    p = skip_name(p + 2);
    if (!attributes(p, nullptr, false)) return false;
    if (*p != '?') return fail(p, kPiQuestion);
    if (p[1] != '>') return fail(p + 1, kPiClose);
    p += 2;
    return true;
  }

  // A complete comment at p ("<!--" ... "-->"): skipped, true. Otherwise p stays, false.
  static bool comment(const char*& p) {
    if (std::strncmp(p, "<!--", 4) != 0) return false;
    const char* e = std::strstr(p + 4, "-->");
    if (!e) return false;
    p = e + 3;
    return true;
  }

  // An end tag at p? is_end tells; when it is one its name must be name, and p moves behind it.
  bool end_tag(const char*& p, const char* name, size_t nlen, bool& is_end) {
    is_end = false;
    const char* q = skip_ws(p + 1);
    if (*q != '/') return true;
    is_end = true;
    q = skip_ws(q + 1);
    const char* n = q;
    q = skip_name(q);
    if (static_cast<size_t>(q - n) != nlen || std::memcmp(n, name, nlen) != 0)
      return fail(n, kEndMismatch);
    q = skip_ws(q);
    if (*q != '>') return fail(q, kEndMismatch);
    p = q + 1;
    return true;
  }

  // One element at p ("<"), appended to parent as a child node or a value.
  bool element(const char*& p, xml_obj* parent, int depth) {
    if (*p != '<') return fail(p, "expecting '<'");
    if (depth > XML_MAX_DEPTH) return fail(p, kTooDeep);
    const char* q = skip_ws(p + 1);
    if (!name_start(static_cast<unsigned char>(*q))) return fail(q, kElementName);
    const char* name = q;
    q = skip_name(q);
    size_t nlen = static_cast<size_t>(q - name);
    xml_obj* node = nullptr;
    auto drop = [&] { if (node) xml_free(node); return false; };
    if (!attributes(q, &node, true)) return drop();
    if (*q == '/') {
      const char* r = skip_ws(q + 1);
      if (*r != '>') return fail(r, kEmptyClose), drop();
      p = r + 1;
      link_child(parent, name, nlen, node ? node : new xml_obj());
      return true;
    }
    if (*q != '>') return fail(q, kOpenClose), drop();
    q = skip_ws(q + 1);
    const char* text = q;
    std::string standard_text;
    if (standard) {
      if (!mixed_text(q, standard_text)) return drop();
    } else if (*q && *q != '<') {
      const char* lt = std::strchr(q, '<');
      q = lt ? lt : q + std::strlen(q);
    }
    const char* text_end = q;
    bool has_text = q != text;
    bool is_end = false;
    if (*q == '<' && !end_tag(q, name, nlen, is_end)) return drop();
    if (is_end) {  // text-only (or empty) element: a value; its attributes are dropped
      if (node) xml_free(node);
      if (standard)
        link_back(parent, item_new(name, nlen, true, true, standard_text.data(), standard_text.size(), true, true));
      else
        add_decoded(parent, name, nlen, text, static_cast<size_t>(text_end - text));
      p = q;
      return true;
    }
    if (has_text) return fail(q, kDataEnd), drop();
    if (!node) node = new xml_obj();
    for (;;) {
      if (!*q) return fail(q, kUnexpectedEnd), drop();
      q = skip_ws(q);
      if (!*q) return fail(q, kUnexpectedEnd), drop();
      if (*q != '<') return fail(q, kUnexpectedSeq), drop();
      if (q[1] == '?') {
        if (!instruction(q)) return drop();
        continue;
      }
      if (comment(q)) continue;
      if (!end_tag(q, name, nlen, is_end)) return drop();
      if (is_end) {
        link_child(parent, name, nlen, node);
        p = q;
        return true;
      }
      if (!element(q, node, depth + 1)) return drop();
    }
  }

  static void link_child(xml_obj* parent, const char* name, size_t nlen, xml_obj* child) {
    xml_item* it = item_new(name, nlen, true, true, nullptr, 0, false, false);
    it->flags |= XML_ELEMENT;
    adopt_child(parent, it, child);
    link_back(parent, it);
  }
};

}  // namespace

namespace {

xml_obj* parse(const char* text, const char** error_pos, const char** error_message, sz_ptr* root_name,
               bool standard) {
  Parser ps;
  ps.standard = standard;
  xml_obj* result = nullptr;
  auto finish = [&] {
    if (error_pos) *error_pos = ps.err_pos;
    if (error_message) *error_message = ps.err_msg;
    return result;
  };
  if (!text) {
    ps.fail(kEmpty, kInvalid);
    return finish();
  }
  const char* p = text;
  for (;;) {
    p = skip_ws(p);
    if (!*p) return finish();
    if (*p != '<') {
      ps.fail(p, kExpectRoot);
      return finish();
    }
    if (p[1] == '?') {
      if (!ps.instruction(p)) return finish();
      continue;
    }
    if (Parser::comment(p)) continue;
    break;
  }
  // The root element, parsed into a holder; what it produced decides the answer.
  const char* root = p;
  xml_obj holder;
  if (!ps.element(p, &holder, 1)) return finish();
  xml_item* it = holder.first;
  if (!it) {
    ps.fail(root, kNilDocument);
  } else if (it->is_element()) {
    if (root_name) *root_name = sz_dup(it->name);
    result = xml_remove_child(&holder, it->child);
  } else if (it->text[0]) {
    ps.fail(root, kDataRoot);
  } else {
    if (root_name) *root_name = sz_dup(it->name);
    result = xml_new();
  }
  xml_clear(&holder);
  return finish();
}

}  // namespace

xml_obj* xml_parse(const char* text, const char** error_pos, const char** error_message, sz_ptr* root_name) {
  return parse(text, error_pos, error_message, root_name, false);
}

xml_obj* xml_parse_standard(const char* text, const char** error_pos, const char** error_message,
                            sz_ptr* root_name) {
  return parse(text, error_pos, error_message, root_name, true);
}

void xml_unescape(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  text[decode(text, text, n)] = 0;
}
