// Property tree to XML text. Values named "@..." become attributes, other values elements holding
// their escaped text, child nodes nested elements. Iterative, so any depth of tree is written.
#include <cstring>
#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "base/xml_internal.h"

using namespace xml_detail;

namespace {

// Collects output in a string and hands it to the queue in large pieces.
class Sink {
 public:
  explicit Sink(MemQ* q) : q_(q) { buf_.reserve(q ? kFlushAt + 1024 : 4096); }
  ~Sink() { flush(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void put(const char* s, size_t n) {
    buf_.append(s, n);
    if (q_ && buf_.size() >= kFlushAt) flush();
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void ch(char c) { buf_ += c; }
  void spaces(int n) {
    if (n > 0) buf_.append(static_cast<size_t>(n), ' ');
  }
  void line_end(int indent) {
    if (indent >= 0) buf_.append("\r\n", 2);
  }
  void flush() {
    if (q_ && !buf_.empty()) {
      q_->append(buf_.data(), buf_.size());
      buf_.clear();
    }
  }
  std::string& str() { return buf_; }

 private:
  static constexpr size_t kFlushAt = 32768;
  MemQ* q_;
  std::string buf_;
};

void char_ref(Sink& out, uint32_t cp) {
  char ref[16];
  char* w = ref + sizeof ref;
  *--w = ';';
  do *--w = static_cast<char>('0' + cp % 10); while (cp /= 10);
  *--w = '#';
  *--w = '&';
  out.put(w, static_cast<size_t>(ref + sizeof ref - w));
}

// Bytes copied unchanged: printable ASCII other than the markup characters (and '"' in attributes),
// plus tab and LF in text. XML readers turn a raw CR into LF, and tab, LF and CR in attributes into
// spaces, so those are written as character references to read back as they were. At both ends of
// a text white space is written as references too: our reader skips raw white space after a start
// tag, and other readers are often told to trim it.
struct Plain {
  bool text[256];
  bool attr[256];
  bool edge[256];
  Plain() {
    for (int c = 0; c < 256; ++c) {
      bool p = c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>';
      text[c] = p || c == '\t' || c == '\n';
      attr[c] = p && c != '"';
      edge[c] = p && c != ' ';
    }
  }
};
const Plain& plain() {
  static const Plain table;
  return table;
}

void escape_run(Sink& out, const unsigned char* p, const unsigned char* end, const bool* ok) {
  while (p < end) {
    const unsigned char* run = p;
    while (p < end && ok[*p]) ++p;
    if (p != run) out.put(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p >= end) break;
    unsigned char c = *p;
    switch (c) {
      case '&': out.put("&amp;", 5); ++p; break;
      case '<': out.put("&lt;", 4); ++p; break;
      case '>': out.put("&gt;", 4); ++p; break;
      case '"': out.put("&#34;", 5); ++p; break;
      case ' ': out.put("&#32;", 5); ++p; break;
      case '\n': out.put("&#10;", 5); ++p; break;
      case '\r': out.put("&#13;", 5); ++p; break;
      case '\t': out.put("&#9;", 4); ++p; break;
      default:
        if (c < 0x80) {
          ++p;  // other control bytes have no place in XML 1.0
        } else {
          uint32_t cp = utf8_next(p, end);
          if (cp != 0xFFFE && cp != 0xFFFF) char_ref(out, cp);  // not XML characters
        }
    }
  }
}

inline bool visible_ascii(unsigned char c) { return c > 0x20 && c < 0x80; }

// Where the white space at the ends of a text lies: [0, lead) and [trail, n). Bytes the writer
// drops belong to the ends too, so the first and last characters written are never raw white space.
// A text of white space only is all lead.
void text_edges(const unsigned char* s, size_t n, size_t& lead, size_t& trail) {
  lead = trail = n;
  const unsigned char* p = s;
  const unsigned char* end = s + n;
  bool seen = false;
  while (p < end) {
    const unsigned char* at = p;
    if (*p < 0x80) {
      if (*p++ <= 0x20) continue;  // white space or a dropped control byte
    } else {
      uint32_t cp = utf8_next(p, end);
      if (cp == 0xFFFE || cp == 0xFFFF) continue;
    }
    if (!seen) lead = static_cast<size_t>(at - s), seen = true;
    trail = static_cast<size_t>(p - s);
  }
}

void escape(Sink& out, const char* text, size_t n, bool attr) {
  auto* p = reinterpret_cast<const unsigned char*>(text);
  if (attr) return escape_run(out, p, p + n, plain().attr);
  if (n == 0) return;
  size_t lead = 0;
  size_t trail = n;
  if (!visible_ascii(p[0]) || !visible_ascii(p[n - 1])) text_edges(p, n, lead, trail);
  escape_run(out, p, p + lead, plain().edge);
  escape_run(out, p + lead, p + trail, plain().text);
  escape_run(out, p + trail, p + n, plain().edge);
}

inline bool named(const xml_item* it) { return it->name && it->name[0]; }
inline bool attribute(const xml_item* it) { return !it->is_element() && it->name[0] == '@'; }
inline bool shown(const xml_item* it, bool hidden) {
  return named(it) && (hidden || it->name[0] != '.');
}

bool has_content(const xml_obj* n, bool hidden) {
  for (const xml_item* it = n->first; it; it = it->next)
    if (shown(it, hidden) && !attribute(it)) return true;
  return false;
}

// Start tag of node under name; answers whether content follows (else it was an empty element).
bool start_tag(Sink& out, const xml_obj* node, const char* name, bool hidden, int indent) {
  out.spaces(indent);
  out.ch('<');
  out.put(name);
  for (const xml_item* it = node->first; it; it = it->next) {
    if (!named(it) || !attribute(it) || !it->name[1]) continue;
    out.ch(' ');
    out.put(it->name + 1);
    out.put("=\"", 2);
    escape(out, it->text, std::strlen(it->text), true);
    out.ch('"');
  }
  if (!has_content(node, hidden)) {
    out.put("/>", 2);
    out.line_end(indent);
    return false;
  }
  out.ch('>');
  out.line_end(indent);
  return true;
}

void end_tag(Sink& out, const char* name, int indent) {
  out.spaces(indent);
  out.put("</", 2);
  out.put(name);
  out.ch('>');
  out.line_end(indent);
}

void write(Sink& out, const xml_obj* top, const char* name, bool hidden, int indent) {
  if (!top) return;
  if (name) {
    if (!hidden && name[0] == '.') return;
    if (!start_tag(out, top, name, hidden, indent)) return;
  }
  // Content of node at level indent (its items go at indent + 1); parent links lead back up.
  const xml_obj* node = top;
  const xml_item* it = node->first;
  auto inner = [](int i) { return i < 0 ? i : i + 1; };
  for (;;) {
    if (!it) {
      if (node == top) break;
      const xml_item* h = node->holder;
      end_tag(out, h->name, indent);
      indent = indent < 0 ? indent : indent - 1;
      node = node->parent;
      it = h->next;
      continue;
    }
    if (!shown(it, hidden) || attribute(it)) {
      it = it->next;
      continue;
    }
    if (it->is_element()) {
      if (start_tag(out, it->child, it->name, hidden, inner(indent))) {
        indent = inner(indent);
        node = it->child;
        it = node->first;
        continue;
      }
    } else {
      out.spaces(inner(indent));
      out.ch('<');
      out.put(it->name);
      out.ch('>');
      escape(out, it->text, std::strlen(it->text), false);
      out.put("</", 2);
      out.put(it->name);
      out.ch('>');
      out.line_end(indent);
    }
    it = it->next;
  }
  if (name) end_tag(out, name, indent);
}

}  // namespace

void xml_write(MemQ& out, const xml_obj* node, const char* name, bool include_hidden, int indent) {
  Sink sink(&out);
  write(sink, node, name, include_hidden, indent);
}

std::string xml_to_string(const xml_obj* node, const char* name, bool include_hidden, int indent) {
  Sink sink(nullptr);
  write(sink, node, name, include_hidden, indent);
  return std::move(sink.str());
}

sz_ptr xml_to_text(const xml_obj* node, const char* name) {
  std::string s = xml_to_string(node, name, true, 0);
  // CR LF line ends become "\n", and the last line gets one too.
  size_t w = 0;
  for (size_t r = 0; r < s.size(); ++r) {
    if (s[r] == '\r' && r + 1 < s.size() && s[r + 1] == '\n') continue;
    s[w++] = s[r];
  }
  s.resize(w);
  if (!s.empty() && s.back() != '\n') s += '\n';
  return sz_dup(s.data(), s.size());
}

void xml_escape_text(MemQ& out, const char* text, ptrdiff_t n) {
  if (!text) return;
  Sink sink(&out);
  size_t len = n < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(n));
  escape(sink, text, len, false);
}

void xml_escape_attr(MemQ& out, const char* text) {
  if (!text) return;
  Sink sink(&out);
  escape(sink, text, std::strlen(text), true);
}

void xml_path_of(const xml_obj* node, MemQ& out) {
  std::string path = xml_path_of(node);
  out.append(path.data(), path.size());
}
