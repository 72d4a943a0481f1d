#include "web/server/http_request.h"

#include <strings.h>

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <vector>
#include <ctime>

#include "base/civil_date.h"
#include "base/client_log.h"
#include "base/log_line.h"
#include "base/memq.h"
#include "base/socket.h"
#include "config/runtime_event_switches.h"
#include "platform/file.h"
#include "web/server/http_reply.h"

namespace {

constexpr int line_too_long = -3;

// Length of the CR LF line at the front, receiving as needed: the connection's negative result, or
// line_too_long when no line end came within `limit` bytes (or, for a request line, when the bytes
// so far already hold what no request line may).
int read_line(wsTcp& c, uint32_t limit, bool request_line = false) {
  uint32_t scan = 0;
  for (;;) {
    const int64_t at = http_queue_find(c.recv_queue, scan, "\r\n");
    if (at >= 0) return at > int64_t(limit) ? line_too_long : int(at);
    const uint32_t n = c.recv_queue.count();
    if (n > limit + 1 || (request_line && http_request_line_start_refused(c.recv_queue, scan, n))) return line_too_long;
    scan = n ? n - 1 : 0;
    const int r = c.Receive(-1);
    if (r < 0) return r;
    if (r == 0 && c.recv_queue.count() == n) return -2;  // a connection that does not wait
  }
}

// A line's bytes taken off the queue's front into a buffer of the caller (heap only for a long
// one), with room for a terminator behind them.
struct line_buffer {
  char small[4096];  // a browser's Cookie field often passes 2 KB
  std::string big;
  char* take(MemQ& q, uint32_t n) {
    char* p = small;
    if (n >= sizeof small) {
      big.resize(size_t(n) + 1);
      p = big.data();
    }
    q.read(p, n);
    p[n] = '\0';
    return p;
  }
};

std::string_view trimmed_view(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::string trimmed(std::string_view s) { return std::string(trimmed_view(s)); }

// A head refused is said as the request loop says the requests it refuses ("webinvalid"): once per
// address while it repeats.
void log_refused_head(const wsTcp& c) {
  if (!runtime_event_switch_on(runtime_event_webinvalid)) return;
  char ip[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &c.peer().sin_addr, ip, sizeof ip);
  if (!client_log_first("invalid http request", ip, client_log_level::info)) return;
  log_line line("invalid http request");
  line.add_field("ip", ip);
}

void bad_request(wsTcp& c) {
  log_refused_head(c);
  http_send_short_reply(c, 400, "Protocol format error");
}
void bad_field(wsTcp& c) {
  log_refused_head(c);
  http_send_short_reply(c, 400, "Invalid header field");
}

int hexval(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

const char* const day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* skip_ws(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

bool read_uint(const char*& p, unsigned max_digits, unsigned& out) {
  unsigned n = 0, v = 0;
  while (*p >= '0' && *p <= '9' && n < max_digits) v = v * 10 + unsigned(*p++ - '0'), ++n;
  out = v;
  return n > 0;
}

int name_index(const char*& p, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (::strncasecmp(p, names[i], 3) == 0) {
      p += 3;
      return i;
    }
  return -1;
}

}  // namespace

namespace {

// The bytes a field name may hold (a token) and the bytes a value may hold (no CR, LF, NUL or other
// control character but the tab), as tables: every request's head is checked twice, the Cookie
// field alone often over 2 KB.
struct field_byte_tables {
  bool name[256] = {};
  bool value[256] = {};
  constexpr field_byte_tables() {
    for (int ch = 0; ch < 256; ++ch) {
      value[ch] = (ch >= ' ' || ch == '\t') && ch != 0x7F;
      name[ch] = ch > ' ' && ch < 0x7F;
    }
    for (const char* p = "\"(),/:;<=>?@[\\]{}"; *p; ++p) name[static_cast<unsigned char>(*p)] = false;
  }
};
constexpr field_byte_tables field_bytes;

}  // namespace

bool http_field_line_valid(std::string_view line, size_t colon) {
  if (colon == 0 || colon >= line.size()) return false;
  // The name is a token: no blanks (before the colon, or a folded line's leading one).
  for (size_t i = 0; i < colon; ++i)
    if (!field_bytes.name[static_cast<unsigned char>(line[i])]) return false;
  // The value eight bytes at a time (a Cookie field is often over 2 KB, checked twice a request): a
  // word with no byte below 0x20 and none equal to 0x7F is valid as it is; any other is looked at
  // byte by byte (the tab is allowed).
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  size_t i = colon + 1;
  for (; i + 8 <= line.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, line.data() + i, 8);
    const uint64_t del = w ^ (0x7F * ones);
    if ((((w - 0x20 * ones) & ~w) | ((del - ones) & ~del)) & highs) {
      for (size_t k = i; k < i + 8; ++k)
        if (!field_bytes.value[static_cast<unsigned char>(line[k])]) return false;
    }
  }
  for (; i < line.size(); ++i)
    if (!field_bytes.value[static_cast<unsigned char>(line[i])]) return false;
  return true;
}

http_version http_version_of(std::string_view protocol) {
  if (protocol == "HTTP/1.1" || protocol == "HTTP/1.0") return http_version::supported;
  const bool shaped = protocol.size() == 8 && protocol.substr(0, 5) == "HTTP/" && protocol[5] >= '0' &&
                      protocol[5] <= '9' && protocol[6] == '.' && protocol[7] >= '0' && protocol[7] <= '9';
  return shaped ? http_version::other : http_version::malformed;
}

namespace {

// Where one field's name and value start in the text the head is gathered into.
struct field_at {
  uint32_t name, value;
};

// The header block after the request line, gathered into `text` (appended: each name and value
// trimmed and terminated, in order) with where each field starts in `at`; the count, or -1 (a 400
// sent when stated). The tree is built from it once the text is whole, since it may move as it grows.
int read_field_lines(wsTcp& c, std::string& text, field_at (&at)[http_max_fields]) {
  uint32_t used = 0;  // bytes of the header block consumed so far
  auto limit = [&] { return used < http_max_header_block ? http_max_header_block - used : 0; };
  int n = read_line(c, limit());
  if (n == line_too_long) return bad_field(c), -1;
  if (n < 0) return -1;
  int count = 0;
  line_buffer buffer;
  while (n > 0) {
    // The colon must lie on this line.
    const int64_t colon = http_queue_find(c.recv_queue, 0, ":");
    if (colon < 0 || colon >= n || count == int(http_max_fields)) return bad_field(c), -1;
    char* line = buffer.take(c.recv_queue, uint32_t(n));
    c.recv_queue.discard(2);
    used += uint32_t(n) + 2;
    // A line that is not name ":" value could be read one way here and another way by a proxy in
    // front of us (a line folded onto the one before, a blank before the colon, a lone CR).
    const std::string_view whole(line, size_t(n));
    if (!http_field_line_valid(whole, size_t(colon))) return bad_field(c), -1;
    const std::string_view name = trimmed_view(whole.substr(0, size_t(colon)));
    const std::string_view value = trimmed_view(whole.substr(size_t(colon) + 1));
    at[count].name = uint32_t(text.size());
    text.append(name).push_back('\0');
    at[count].value = uint32_t(text.size());
    text.append(value).push_back('\0');
    ++count;
    n = read_line(c, limit());
    if (n == line_too_long) return bad_field(c), -1;
    if (n < 0) return -1;
  }
  c.recv_queue.discard(2);  // the empty line that ends the block
  return count;
}

// The "fields" tree of the gathered fields: pointing into `text` (kept: it must outlive the tree)
// or copying from it.
xml_ptr fields_tree(const std::string& text, const field_at* at, int count, bool kept) {
  xml_ptr fields(xml_new());
  const char* base = text.data();
  for (int i = 0; i < count; ++i) {
    xml_obj* f = xml_new();
    xml_add_child_static_name(fields.get(), "field", f);
    if (kept) {
      xml_add_value_static(f, "name", base + at[i].name);
      xml_add_value_static(f, "value", base + at[i].value);
    } else {
      xml_add_value_static_name(f, "name", base + at[i].name);
      xml_add_value_static_name(f, "value", base + at[i].value);
    }
  }
  return fields;
}

// The previous request's "fields" when its tree can stand for a request of `count` fields: the
// parser's values ("verb", "uri", "protocol", the "fields" element, "ip", "port") come first, none
// of their texts replaced since (each still the store's), and the fields are as many, each a
// "name" and a "value" of the store's. What a handler added behind them is removed. Null when the
// tree is of another shape.
xml_obj* reusable_fields(xml_obj* req, int count) {
  constexpr uint32_t owned = XML_OWN_NAME | XML_OWN_TEXT;
  static constexpr const char* parts[] = {"verb", "uri", "protocol", "fields", "ip", "port"};
  xml_item* it = req->first;
  xml_item* last = nullptr;
  xml_obj* fields = nullptr;
  for (const char* name : parts) {
    const bool element = std::strcmp(name, "fields") == 0;
    if (!it || (it->flags & owned) || it->is_element() != element || std::strcmp(it->name, name) != 0) return nullptr;
    if (element) fields = it->child;
    last = it;
    it = it->next;
  }
  if (fields->count != uint32_t(count)) return nullptr;
  for (const xml_item* f = fields->first; f; f = f->next) {
    if (!f->is_element() || (f->flags & owned) || std::strcmp(f->name, "field") != 0) return nullptr;
    const xml_obj* pair = f->child;
    const xml_item* n = pair->first;
    const xml_item* v = n ? n->next : nullptr;
    if (pair->count != 2 || n->is_element() || v->is_element() || ((n->flags | v->flags) & owned) ||
        std::strcmp(n->name, "name") != 0 || std::strcmp(v->name, "value") != 0)
      return nullptr;
  }
  while (last->next) {
    if (last->next->is_element())
      xml_free(last->next->child);
    else
      xml_remove_value(req, last->next);
  }
  return fields;
}

}  // namespace

void http_request_answered(http_request_store& store, xml_ptr request) {
  const xml_obj* fields = request ? xml_find_child(request.get(), "fields") : nullptr;
  if (store.texts.capacity() > http_store_kept_bytes || (fields && fields->count > http_store_kept_fields)) {
    std::string().swap(store.texts);
    store.spare.reset();
    return;
  }
  store.spare = std::move(request);
}

xml_ptr http_read_header_fields(wsTcp& c) {
  std::string text;
  field_at at[http_max_fields];
  const int count = read_field_lines(c, text, at);
  return count < 0 ? nullptr : fields_tree(text, at, count, false);
}

namespace {

// Empty lines a client may send before a request line: one always (a stray CR LF after a body);
// two after a POST, whose body some old clients end with one of their own.
int empty_lines_allowed(bool prev_post) { return prev_post ? 2 : 1; }

// Methods of HTTP that this server knows; anything else is not implemented. Names are case-sensitive.
bool method_known(std::string_view m) {
  for (const char* k : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"})
    if (m == k) return true;
  return false;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s)
    if (!field_bytes.name[static_cast<unsigned char>(ch)]) return false;
  return true;
}

// A request target holds visible characters only: a blank, a control character or DEL in it is
// refused before any of it can reach a reply.
bool target_bytes_valid(std::string_view t) {
  for (char ch : t) {
    const auto b = static_cast<unsigned char>(ch);
    if (b <= ' ' || b == 0x7F) return false;
  }
  return !t.empty();
}

// A request line's three parts: false when one is missing (blanks split it), the method is no
// token or the target holds a blank or control character.
struct request_line {
  std::string_view method, target, protocol;
};
bool split_request_line(std::string_view text, request_line& out) {
  const size_t b1 = text.find(' ');
  const size_t b2 = b1 == std::string::npos ? b1 : text.find(' ', b1 + 1);
  if (b1 == 0 || b2 == std::string::npos || b2 == b1 + 1 || b2 + 1 >= text.size()) return false;
  out = {text.substr(0, b1), text.substr(b1 + 1, b2 - b1 - 1), text.substr(b2 + 1)};
  return is_token(out.method) && target_bytes_valid(out.target);
}

bool starts_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ::strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// The Host field after the whole head is read: HTTP/1.1 needs exactly one, any version at most one,
// and its value is a host with an optional port (or empty). A target in absolute form names the
// authority itself, which then stands for the Host field; the target keeps its path and query.
bool settle_host(xml_obj* fields, std::string_view protocol, std::string& target) {
  xml_obj* host = nullptr;
  unsigned count = 0;
  for (xml_item* it = fields->first; it; it = it->next) {
    if (!it->is_element() || std::strcmp(it->name, "field") != 0) continue;
    const char* n = xml_value_text(it->child, "name");
    if (n && ::strcasecmp(n, "host") == 0) host = it->child, ++count;
  }
  if (count > 1 || (count == 0 && protocol == "HTTP/1.1")) return false;
  if (host) {
    const std::string_view v = xml_value_text(host, "value");
    if (!v.empty() && !http_host_valid(v)) return false;
  }
  const size_t scheme = starts_nocase(target, "http://") ? 7 : starts_nocase(target, "https://") ? 8 : 0;
  if (scheme == 0) return true;
  const size_t end = target.find_first_of("/?", scheme);
  const std::string authority = target.substr(scheme, end == std::string::npos ? std::string::npos : end - scheme);
  if (!http_host_valid(authority)) return false;
  std::string rest = end == std::string::npos ? "/" : target.substr(end);
  if (rest[0] == '?') rest.insert(0, "/");
  target = std::move(rest);
  if (host)
    xml_set_value(host, "value", authority.c_str());
  else
    http_add_field(fields, "Host", authority.c_str());
  return true;
}

}  // namespace

xml_ptr http_parse_request(wsTcp& c, bool prev_post, http_request_store* store) {
  const int max_lines = empty_lines_allowed(prev_post) + 1;
  int n = 0;
  for (int i = 0; i < max_lines; ++i) {
    n = read_line(c, http_max_request_line, true);
    if (n == line_too_long) return bad_request(c), nullptr;
    if (n < 0) return nullptr;
    if (n > 0) break;
    c.recv_queue.discard(2);
  }
  if (n == 0) return bad_request(c), nullptr;
  line_buffer buffer;
  char* line = buffer.take(c.recv_queue, uint32_t(n));
  c.recv_queue.discard(2);
  const std::string_view text(line, size_t(n));
  request_line parts;
  if (!split_request_line(text, parts)) return bad_request(c), nullptr;
  const std::string_view method = parts.method;
  const size_t b1 = method.size(), b2 = b1 + 1 + parts.target.size();
  switch (http_version_of(parts.protocol)) {
    case http_version::supported:
      break;
    case http_version::other:
      http_send_short_reply(c, 505, "HTTP Version Not Supported");
      return nullptr;
    case http_version::malformed:
      return bad_request(c), nullptr;
  }
  // Every text of the request gathered in one buffer: the connection's own, reused by each of its
  // requests (no allocation per field), or the tree's copies of a local one.
  std::string local;
  std::string& texts = store ? store->texts : local;
  texts.clear();
  field_at at[http_max_fields];
  const int count = read_field_lines(c, texts, at);
  if (count < 0) return nullptr;
  // Room for the request line's parts, the address and the port behind the fields (the target
  // settled below is at most one byte longer), so the texts never move while the tree points in.
  texts.reserve(texts.size() + size_t(n) + 48);
  // A keep-alive client sends the same fields request after request: the previous tree is made
  // again in place, with no node allocated or freed.
  xml_ptr req = store ? std::move(store->spare) : nullptr;
  xml_obj* const reused = req ? reusable_fields(req.get(), count) : nullptr;
  if (!reused) req.reset();
  xml_ptr fields;
  if (reused) {
    int i = 0;
    for (xml_item* f = reused->first; f; f = f->next, ++i) {
      f->child->first->text = texts.data() + at[i].name;
      f->child->last->text = texts.data() + at[i].value;
    }
  } else {
    fields = fields_tree(texts, at, count, store != nullptr);
  }
  xml_obj* const fields_node = reused ? reused : fields.get();
  std::string target(text.substr(b1 + 1, b2 - b1 - 1));
  if (!settle_host(fields_node, text.substr(b2 + 1), target)) return bad_field(c), nullptr;
  if (!method_known(method)) {
    http_send_short_reply(c, 501, "Not Implemented");
    return nullptr;
  }
  // Dotted address and port written here: inet_ntop and to_string cost more than the whole head.
  const sockaddr_in& peer = c.peer();
  const uint32_t address = ntohl(peer.sin_addr.s_addr);
  char ip[24];  // room for 4 times "255."
  char* p = ip;
  for (int shift = 24; shift >= 0; shift -= 8) {
    p = std::to_chars(p, p + 3, (address >> shift) & 0xFF).ptr;
    *p++ = '.';
  }
  p[-1] = '\0';
  char port[8];
  *std::to_chars(port, port + sizeof port - 1, ntohs(peer.sin_port)).ptr = '\0';
  if (store) {
    const std::string_view parts[] = {method, target, text.substr(b2 + 1), ip, port};
    uint32_t offsets[std::size(parts)];
    const char* const base = texts.data();
    for (size_t i = 0; i < std::size(parts); ++i) {
      offsets[i] = uint32_t(texts.size());
      texts.append(parts[i]).push_back('\0');
    }
    if (reused) {
      xml_item* it = req->first;
      for (size_t i = 0; i < std::size(parts); ++i, it = it->next) {
        if (it->is_element()) it = it->next;  // "fields", in place already
        it->text = base + offsets[i];
      }
      return req;
    }
    req.reset(xml_new());
    xml_add_value_static(req.get(), "verb", base + offsets[0]);
    xml_add_value_static(req.get(), "uri", base + offsets[1]);
    xml_add_value_static(req.get(), "protocol", base + offsets[2]);
    xml_add_child_static_name(req.get(), "fields", fields.release());
    xml_add_value_static(req.get(), "ip", base + offsets[3]);
    xml_add_value_static(req.get(), "port", base + offsets[4]);
    return req;
  }
  line[b1] = line[b2] = '\0';
  req.reset(xml_new());
  xml_add_value_static_name(req.get(), "verb", line);
  xml_add_value_static_name(req.get(), "uri", target.c_str());
  xml_add_value_static_name(req.get(), "protocol", line + b2 + 1);
  xml_add_child_static_name(req.get(), "fields", fields.release());
  xml_add_value_static_name(req.get(), "ip", ip);
  xml_add_value_static_name(req.get(), "port", port);
  return req;
}

int64_t http_queue_find(const MemQ& q, uint32_t from, std::string_view what) {
  if (what.empty()) return -1;
  // Heads are short: the first block usually holds all of it, searched at once.
  const std::span<const char> w = q.read_window();
  if (from < w.size()) {
    const char* const end = w.data() + w.size();
    for (const char* p = w.data() + from;;) {
      p = static_cast<const char*>(std::memchr(p, what[0], size_t(end - p)));
      if (!p || size_t(end - p) < what.size()) break;
      if (std::memcmp(p, what.data(), what.size()) == 0) return p - w.data();
      ++p;
    }
    if (w.size() == q.count()) return -1;
    // What straddles the block's end, and beyond.
    if (w.size() + 1 > what.size()) from = std::max(from, uint32_t(w.size() + 1 - what.size()));
  }
  return q.find_from(from, what.data(), uint32_t(what.size()));
}

bool http_normalise_uri(std::string& uri) {
  if (uri.empty() || (uri[0] != '/' && uri[0] != '\\')) return false;
  const size_t q = uri.find('?');
  const std::string_view raw = std::string_view(uri).substr(0, q);
  std::string path;
  path.reserve(raw.size());
  // As the system's URL decoding does: %h and %hh; a '%' without a hex digit stays.
  for (size_t i = 0; i < raw.size();) {
    const int h1 = raw[i] == '%' && i + 1 < raw.size() ? hexval(raw[i + 1]) : -1;
    if (h1 < 0) {
      path += raw[i++];
      continue;
    }
    int v = h1;
    i += 2;
    if (i < raw.size() && hexval(raw[i]) >= 0) v = v * 16 + hexval(raw[i++]);
    path += char(v);
  }
  if (path.find('\0') != std::string::npos) return false;
  std::vector<std::string_view> kept;
  std::string_view rest = std::string_view(path).substr(1);
  size_t segments = 0;
  for (;;) {
    const size_t cut = rest.find_first_of("/\\");
    const std::string_view seg = rest.substr(0, cut);
    if (++segments > 256) return false;
    if (seg == "..") {
      if (kept.empty()) return false;
      kept.pop_back();
    } else if (seg != ".") {
      kept.push_back(seg);
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  std::string out = "/";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  if (q != std::string::npos) out += uri.substr(q);
  uri = std::move(out);
  return true;
}

bool http_uri_normal(const char* uri) {
  if (!uri || uri[0] != '/') return false;
  // Unchanged means: nothing to decode, no backslash, no "." or ".." segment, few segments.
  unsigned segments = 0;
  for (const char* p = uri; *p && *p != '?'; ++p) {
    if (*p == '%' || *p == '\\') return false;
    if (*p != '/') continue;
    if (++segments > 256) return false;
    if (p[1] == '.' && (p[2] == '/' || p[2] == '?' || p[2] == '\0' || p[2] == '\\' ||
                        (p[2] == '.' && (p[3] == '/' || p[3] == '?' || p[3] == '\0' || p[3] == '\\'))))
      return false;
  }
  return true;
}

bool http_parse_date(const char* text, uint64_t& filetime) {
  if (!text) return false;
  const char* p = skip_ws(text);
  if (name_index(p, day_names, 7) < 0) return false;
  p = skip_ws(p);
  if (*p++ != ',') return false;
  unsigned day, year, hh, mm, ss;
  p = skip_ws(p);
  if (!read_uint(p, 2, day)) return false;
  p = skip_ws(p);
  const int month = name_index(p, month_names, 12);
  if (month < 0) return false;
  p = skip_ws(p);
  if (!read_uint(p, 4, year)) return false;
  p = skip_ws(p);
  if (!read_uint(p, 2, hh) || *p++ != ':' || !read_uint(p, 2, mm) || *p++ != ':' || !read_uint(p, 2, ss))
    return false;
  p = skip_ws(p);
  if (::strncasecmp(p, "GMT", 3) != 0) return false;
  if (day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60 || year < 1601) return false;
  std::tm tm{};
  tm.tm_year = int(year) - 1900;
  tm.tm_mon = month;
  tm.tm_mday = int(day);
  tm.tm_hour = int(hh);
  tm.tm_min = int(mm);
  tm.tm_sec = int(ss);
  const time_t t = ::timegm(&tm);
  const int64_t ft = int64_t(t) * 10000000 + int64_t(platform::filetime_unix_epoch);
  if (ft < 0) return false;
  filetime = uint64_t(ft);
  return true;
}

size_t http_format_date(uint64_t filetime, char (&out)[http_date_max]) {
  // Calendar arithmetic of our own: gmtime_r takes the C library's time zone lock, which every
  // reply of every thread would contend for.
  const uint64_t secs = filetime / 10000000;  // since 1601-01-01, a Monday
  const uint64_t days = secs / 86400;
  const uint32_t in_day = uint32_t(secs % 86400);
  const civil_date date = civil_from_days(int64_t(days) - 134774);  // 1970-01-01 is day 134774
  const uint32_t day = date.day, month = date.month;
  const uint64_t year = uint64_t(date.year);
  char* p = out;
  auto put3 = [&p](const char* s) {
    std::memcpy(p, s, 3);
    p += 3;
  };
  auto put2 = [&p](uint32_t v) {
    *p++ = char('0' + v / 10);
    *p++ = char('0' + v % 10);
  };
  put3(day_names[(days + 1) % 7]);
  *p++ = ',';
  *p++ = ' ';
  put2(day);
  *p++ = ' ';
  put3(month_names[month - 1]);
  *p++ = ' ';
  char digits[20];
  int n = 0;
  for (uint64_t y = year; n == 0 || y; y /= 10) digits[n++] = char('0' + y % 10);
  while (n) *p++ = digits[--n];
  *p++ = ' ';
  put2(in_day / 3600);
  *p++ = ':';
  put2(in_day / 60 % 60);
  *p++ = ':';
  put2(in_day % 60);
  std::memcpy(p, " GMT", 5);
  return size_t(p - out) + 4;
}

std::string http_format_date(uint64_t filetime) {
  char buf[http_date_max];
  return std::string(buf, http_format_date(filetime, buf));
}

bool http_cookie_sid(const char* cookie, char out[64]) {
  if (!cookie) return false;
  const char* p = cookie;
  auto ws = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  while (*p) {
    while (ws(*p) || *p == ';') ++p;
    if (!*p) break;
    const char* name = p;
    while (*p && *p != '=' && *p != ';' && !ws(*p)) ++p;
    const size_t name_len = size_t(p - name);
    std::string value;
    if (*p == '=') {
      ++p;
      if (*p == '"') {
        const char* v = ++p;
        while (*p && *p != '"') ++p;
        value.assign(v, size_t(p - v));
        if (*p == '"') ++p;
      } else {
        const char* v = p;
        while (*p && *p != ';' && !ws(*p)) ++p;
        value.assign(v, size_t(p - v));
      }
    }
    while (*p && *p != ';') ++p;  // the rest of a pair
    if (name_len == 3 && ::strncasecmp(name, "sid", 3) == 0) {
      const size_t n = std::min<size_t>(value.size(), 63);
      std::memcpy(out, value.data(), n);
      out[n] = '\0';
      return true;
    }
  }
  return false;
}

const char* http_content_type(const char* name) {
  if (!name) return nullptr;
  const char* dot = std::strrchr(name, '.');
  if (!dot || std::strpbrk(dot, "/\\")) return nullptr;
  static const struct {
    const char* ext;
    const char* type;
  } table[] = {{"htm", "text/html"},  {"html", "text/html"},  {"png", "image/png"},
               {"gif", "image/gif"},  {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
               {"js", "application/x-javascript"}, {"csv", "application/text"},
               {"class", "application/java"}, {"xml", "text/xml"}, {"htc", "text/x-component"},
               {"wav", "audio/wav"},  {"css", "text/css"}};
  for (const auto& row : table)
    if (::strcasecmp(dot + 1, row.ext) == 0) return row.type;
  return nullptr;
}

const char* http_field(const xml_obj* request, const char* name) {
  const xml_obj* fields = request ? xml_find_child(request, "fields") : nullptr;
  for (const xml_item* it = fields ? fields->first : nullptr; it; it = it->next) {
    if (!it->is_element() || std::strcmp(it->name, "field") != 0) continue;
    const char* n = xml_value_text(it->child, "name");
    if (n && ::strcasecmp(n, name) == 0) return xml_value_text(it->child, "value");
  }
  return nullptr;
}

const char* http_value(const xml_obj* request, const char* name) {
  const char* v = request ? xml_value_text(request, name) : nullptr;
  return v ? v : "";
}

namespace {

bool equal_nocase(std::string_view a, const char* b) {
  return a.size() == std::strlen(b) && ::strncasecmp(a.data(), b, a.size()) == 0;
}

// A queue's blocks as spans with their offsets. A chunked body may hold a million chunks spread
// over a thousand blocks: reaching each chunk by walking the chain from the front (as MemQ's own
// peek and find do) made its scan quadratic, a worker busy for minutes on one request.
class queue_view {
 public:
  explicit queue_view(const MemQ& q) {
    q.for_each_piece([this](std::span<const char> p) {
      pieces_.push_back({p.data(), count_, uint32_t(p.size())});
      count_ += uint32_t(p.size());
    });
  }
  uint32_t count() const { return count_; }

  // Offset of the first CR LF whose CR lies at or after from and before from + limit, or -1.
  int64_t find_crlf(uint32_t from, uint32_t limit) const {
    if (from >= count_) return -1;
    const uint32_t stop = uint32_t(std::min<uint64_t>(uint64_t(from) + limit, count_));
    for (size_t i = index_of(from); i < pieces_.size() && pieces_[i].start < stop; ++i) {
      const piece& p = pieces_[i];
      uint32_t w = from > p.start ? from - p.start : 0;
      const uint32_t end = std::min(p.size, stop - p.start);
      while (w < end) {
        const auto* cr = static_cast<const char*>(std::memchr(p.data + w, '\r', end - w));
        if (!cr) break;
        const uint32_t k = uint32_t(cr - p.data);
        if (p.start + k + 1 < count_ && (k + 1 < p.size ? p.data[k + 1] : pieces_[i + 1].data[0]) == '\n')
          return p.start + k;
        w = k + 1;
      }
    }
    return -1;
  }
  // Calls f(data, size) for the n bytes from offset on; false when they are not all there.
  template <class F>
  bool each(uint32_t offset, uint32_t n, F&& f) const {
    if (uint64_t(offset) + n > count_) return false;
    for (size_t i = n ? index_of(offset) : 0; n; ++i) {
      const piece& p = pieces_[i];
      const uint32_t w = offset - p.start, m = std::min(n, p.size - w);
      f(p.data + w, m);
      offset += m;
      n -= m;
    }
    return true;
  }
  bool peek(char* out, uint32_t n, uint32_t offset) const {
    return each(offset, n, [&out](const char* d, uint32_t m) {
      std::memcpy(out, d, m);
      out += m;
    });
  }

 private:
  struct piece {
    const char* data;
    uint32_t start;
    uint32_t size;
  };
  // The piece holding offset (< count).
  size_t index_of(uint32_t offset) const {
    const auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                     [](uint32_t o, const piece& p) { return o < p.start; });
    return size_t(it - pieces_.begin()) - 1;
  }
  std::vector<piece> pieces_;
  uint32_t count_ = 0;
};

constexpr uint32_t chunk_line_max = 4096;

// The data of a chunked body already found whole (its size lines at most chunk_line_max), appended
// to out.
void copy_chunks(const queue_view& q, uint32_t pos, MemQ& out) {
  char line[chunk_line_max];
  for (;;) {
    const int64_t eol = q.find_crlf(pos, chunk_line_max + 1);
    if (eol < 0) return;
    const uint32_t len = uint32_t(eol) - pos;
    q.peek(line, len, pos);
    uint32_t n = 0;
    for (uint32_t i = 0; i < len && hexval(line[i]) >= 0; ++i) n = n * 16 + uint32_t(hexval(line[i]));
    if (n == 0) return;
    pos = uint32_t(eol) + 2;
    q.each(pos, n, [&out](const char* d, uint32_t m) { out.append(d, m); });
    pos += n + 2;
  }
}

}  // namespace

void http_framing::field(std::string_view name, std::string_view value) {
  if (equal_nocase(name, "content-length")) {
    // A list of equal lengths counts as one; any difference is a framing error.
    for (;;) {
      const size_t comma = value.find(',');
      const std::string v = trimmed(value.substr(0, comma));
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) {
        st = status::bad_length;
        return;
      }
      const size_t nz = v.find_first_not_of('0');
      const uint64_t n = nz == std::string::npos ? 0
                         : v.size() - nz > 10  ? uint64_t(http_max_body) + 1 + (v.size() - nz)
                                               : std::strtoull(v.c_str() + nz, nullptr, 10);
      if (has_length && n != length) {
        st = status::bad_length;
        return;
      }
      has_length = true;
      length = n;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  } else if (equal_nocase(name, "transfer-encoding")) {
    if (!transfer_coding_allowed) st = status::bad_length;
    for (;;) {
      const size_t comma = value.find(',');
      const std::string coding = trimmed(value.substr(0, comma));
      if (!coding.empty()) {
        if (::strcasecmp(coding.c_str(), "chunked") != 0) {
          // A coding applied after chunked leaves the body's end unknown: that is faulty framing,
          // not a coding this server lacks.
          if (chunked) st = status::bad_length;
          else if (st == status::ok) st = status::unsupported;
        } else if (chunked) {
          st = status::bad_length;  // chunked twice
        } else {
          chunked = true;
        }
      }
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  } else {
    return;
  }
  if (st == status::ok && chunked && has_length) st = status::bad_length;
  if (st == status::ok && length > http_max_body) st = status::too_large;
}

http_framing http_request_framing(const xml_obj* request) {
  http_framing f;
  f.transfer_coding_allowed = std::strcmp(http_value(request, "protocol"), "HTTP/1.1") == 0;
  http_for_each_field(request ? xml_find_child(request, "fields") : nullptr,
                      [&](const char* n, const char* v) { f.field(n, v); });
  return f;
}

http_chunked http_chunked_body(const MemQ& q, uint32_t at, uint32_t& size, MemQ* out, http_chunk_scan* scan) {
  constexpr uint32_t max_line = chunk_line_max;
  http_chunk_scan local;
  http_chunk_scan& s = scan ? *scan : local;
  if (s.pos < at) s = http_chunk_scan{at, 0, false};
  char line[max_line];
  const queue_view v(q);
  for (;;) {
    const int64_t eol = v.find_crlf(s.pos, max_line + 1);
    if (eol < 0) return q.count() - s.pos > max_line ? http_chunked::bad : http_chunked::incomplete;
    const uint32_t len = uint32_t(eol) - s.pos;
    if (len > max_line) return http_chunked::bad;
    if (s.trailers) {
      if (len == 0) {
        size = uint32_t(eol) + 2 - at;
        if (out) copy_chunks(v, at, *out);
        return http_chunked::complete;
      }
      if (uint32_t(eol) - at > http_max_body + http_max_header_block) return http_chunked::bad;
      // A trailer is a field line; anything else (a request line after the last chunk) is no trailer.
      v.peek(line, len, s.pos);
      const std::string_view trailer(line, len);
      const size_t colon = trailer.find(':');
      if (colon == std::string_view::npos || !http_field_line_valid(trailer, colon)) return http_chunked::bad;
      s.pos = uint32_t(eol) + 2;
      continue;
    }
    v.peek(line, len, s.pos);
    uint64_t n = 0;
    uint32_t digits = 0, significant = 0;
    while (digits < len && hexval(line[digits]) >= 0) {
      n = n * 16 + uint64_t(hexval(line[digits]));
      if (n && ++significant > 8) return http_chunked::too_large;  // 4 GiB or more
      ++digits;
    }
    uint32_t rest = digits;
    while (rest < len && (line[rest] == ' ' || line[rest] == '\t')) ++rest;
    if (digits == 0 || (rest < len && line[rest] != ';')) return http_chunked::bad;
    // An extension holds no control character but the tab (a bare CR, LF or NUL would end the line
    // early for another reader).
    for (uint32_t i = rest; i < len; ++i)
      if (!field_bytes.value[static_cast<unsigned char>(line[i])]) return http_chunked::bad;
    if (s.decoded + n > http_max_body) return http_chunked::too_large;
    const uint32_t data = uint32_t(eol) + 2;
    if (n == 0) {
      s.trailers = true;
      s.pos = data;
      continue;
    }
    if (uint64_t(q.count()) < data + n + 2) return http_chunked::incomplete;
    char crlf[2] = {};
    v.peek(crlf, 2, data + uint32_t(n));
    if (crlf[0] != '\r' || crlf[1] != '\n') return http_chunked::bad;
    s.decoded += n;
    s.pos = data + uint32_t(n) + 2;
  }
}

bool http_request_line_refused(const MemQ& q, uint32_t at, uint32_t eol) {
  const uint32_t n = eol - at;
  if (n > http_max_request_line) return true;
  const std::span<const char> window = q.read_window();
  std::string copy;
  std::string_view line;
  if (window.size() >= eol) {
    line = std::string_view(window.data() + at, n);
  } else {
    copy.resize(n);
    q.peek(copy.data(), n, at);
    line = copy;
  }
  request_line parts;
  return !split_request_line(line, parts) || http_version_of(parts.protocol) != http_version::supported;
}

bool http_request_line_start_refused(const MemQ& q, uint32_t from, uint32_t to) {
  const auto refused = [](std::string_view bytes) {
    for (const char ch : bytes) {
      const auto b = static_cast<unsigned char>(ch);
      if ((b < ' ' && b != '\r' && b != '\n') || b == 0x7F) return true;
    }
    return false;
  };
  if (to <= from) return false;
  const std::span<const char> window = q.read_window();
  if (window.size() >= to) return refused(std::string_view(window.data() + from, to - from));
  std::string copy(to - from, '\0');
  q.peek(copy.data(), to - from, from);
  return refused(copy);
}

bool http_request_ready(const MemQ& q, bool prev_post, uint32_t* need, http_chunk_scan* scan, bool* expects_continue) {
  uint32_t at = 0;
  const int max_lines = empty_lines_allowed(prev_post) + 1;
  int64_t end = -1;
  for (int i = 0; i < max_lines; ++i) {
    end = http_queue_find(q, at, "\r\n");
    if (end < 0)
      return q.count() - at > http_max_request_line + 1 || http_request_line_start_refused(q, at, q.count());
    if (end > at) break;
    at += 2;
    if (i + 1 == max_lines) return true;  // only empty lines: refused at once
  }
  const uint32_t line_len = uint32_t(end) - at;
  // A line the parser refuses is answered at once: an HTTP/0.9 client sends no head after it.
  if (http_request_line_refused(q, at, uint32_t(end))) return true;
  char protocol[9] = {};
  if (line_len >= 8) q.peek(protocol, 8, uint32_t(end) - 8);
  // The head ends with an empty line; the request line's own CR LF may be its first half.
  const int64_t head_end = http_queue_find(q, uint32_t(end), "\r\n\r\n");
  if (head_end < 0) return q.count() - uint32_t(end) > http_max_header_block + 4;
  const uint32_t body_at = uint32_t(head_end) + 4;
  if (body_at - uint32_t(end) > http_max_header_block + 4) return true;
  // Only the fields that frame a body matter here.
  const uint32_t head_n = body_at - uint32_t(end);
  // Read in place when the queue's first block holds the head (the usual case); else copied.
  const std::span<const char> window = q.read_window();
  std::string copy;
  const char* bytes = nullptr;
  if (window.size() >= body_at) {
    bytes = window.data() + end;
  } else {
    copy.resize(head_n);
    q.peek(copy.data(), head_n, uint32_t(end));
    bytes = copy.data();
  }
  const std::string_view head(bytes, head_n);
  http_framing framing;
  framing.transfer_coding_allowed = std::strcmp(protocol, "HTTP/1.1") == 0;
  bool continue_asked = false;
  uint32_t lines = 0;
  for (size_t pos = 0; pos + 2 < head.size();) {
    const size_t next = head.find("\r\n", pos + 2);
    const std::string_view line = std::string_view(head).substr(pos + 2, next - pos - 2);
    pos = next;
    if (line.empty()) continue;
    // Past the fields the parser takes it refuses the head whatever the rest holds: thousands of
    // lines are not looked at one by one twice.
    if (++lines > http_max_fields) return true;
    // A line the parser refuses is refused at once, whatever body it announces.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !http_field_line_valid(line, colon)) return true;
    const std::string_view name = line.substr(0, colon);
    if (name.size() == 6 && ::strncasecmp(name.data(), "expect", 6) == 0) {
      const std::string_view v = trimmed_view(line.substr(colon + 1));
      continue_asked = v.size() == 12 && ::strncasecmp(v.data(), "100-continue", 12) == 0;
    }
    framing.field(name, line.substr(colon + 1));
  }
  if (framing.st != http_framing::status::ok) return true;
  // A client of HTTP/1.0 may not be sent an interim reply.
  if (expects_continue) *expects_continue = continue_asked && framing.transfer_coding_allowed;
  if (framing.chunked) {
    uint32_t size = 0;
    return http_chunked_body(q, body_at, size, nullptr, scan) != http_chunked::incomplete;
  }
  if (q.count() - body_at >= framing.length) return true;
  if (need) *need = body_at + uint32_t(framing.length);
  return false;
}
