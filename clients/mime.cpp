#include "clients/mime.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses the header block at the front of s; pos ends behind it (and its empty line).
void parse_headers(std::string_view s, size_t& pos, xml_obj* tree) {
  while (pos < s.size()) {
    size_t crlf = s.find("\r\n", pos);
    if (crlf == pos) {
      pos += 2;
      return;
    }
    size_t end = crlf, next;
    while (end != std::string_view::npos && end + 2 < s.size() && blank(s[end + 2])) end = s.find("\r\n", end + 2);
    if (end == std::string_view::npos) {
      end = next = s.size();
    } else {
      next = end + 2;
    }
    std::string line;
    line.reserve(end - pos);
    for (size_t i = pos; i < end; ++i) {
      char c = s[i];
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
      if (c == ' ' && !line.empty() && line.back() == ' ') continue;
      line.push_back(c);
    }
    pos = next;
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name(trim(std::string_view(line).substr(0, colon)));
      for (auto& c : name) c = char(tolower(static_cast<unsigned char>(c)));
      std::string value(trim(std::string_view(line).substr(colon + 1)));
      xml_add_value(tree, name.c_str(), value.c_str());
    } else {
      std::string_view rest = line;
      while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
      if (!rest.empty()) xml_add_value(tree, "", std::string(rest).c_str());
    }
  }
}

std::string decode_qp(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    size_t lf = in.find('\n', pos);
    std::string_view line = in.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? in.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Trailing blanks were added in transport (RFC 2045 6.7): they go before a soft break is looked for.
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    bool soft = false;
    size_t i = 0;
    for (;;) {
      size_t eq = line.find('=', i);
      if (eq == std::string_view::npos) break;
      out.append(line.substr(i, eq - i));
      if (eq + 1 == line.size()) {  // soft line break
        soft = true;
        break;
      }
      int hi = eq + 2 < line.size() ? hex_digit(line[eq + 1]) : -1;
      int lo = eq + 2 < line.size() ? hex_digit(line[eq + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out.push_back(char(hi << 4 | lo));
        i = eq + 3;
      } else {
        out.push_back('=');
        i = eq + 1;
      }
    }
    if (soft) continue;
    out.append(line.substr(i));
    out.append("\r\n");
  }
  return out;
}

std::string decode_base64(std::string_view in) {
  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else continue;
    acc = (acc << 6 | uint32_t(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char(acc >> bits));
    }
  }
  return out;
}

// Decodes one part's bytes into an owned buffer with a zero byte behind them.
void decode(std::string_view data, const xml_obj* headers, sz_ptr& out, uint32_t& out_length) {
  const char* cte = headers ? xml_get_text(headers, "content-transfer-encoding", nullptr) : nullptr;
  std::string decoded;
  std::string_view result = data;
  if (cte && strcasecmp(cte, "quoted-printable") == 0) {
    decoded = decode_qp(data);
    result = decoded;
  } else if (cte && strcasecmp(cte, "base64") == 0) {
    decoded = decode_base64(data);
    result = decoded;
  }
  out = sz_dup(result.data(), result.size());
  out_length = uint32_t(result.size());
}

void add_data(xml_obj* node, sz_ptr data, uint32_t length) {
  xml_add_value_static_name(node, "data", std::move(data));
  xml_add_value_static_name(node, "length", std::to_string(length).c_str());
}

void add_raw(xml_obj* node, std::string_view bytes) { add_data(node, sz_dup(bytes.data(), bytes.size()), uint32_t(bytes.size())); }

// The boundary parameter of a multipart content type; false when there is none or it is unreadable.
bool read_boundary(std::string_view ct, std::string& boundary) {
  bool quoted = false;
  for (size_t i = 0; i < ct.size(); ++i) {
    if (ct[i] == '"') quoted = !quoted;
    if (ct[i] != ';' || quoted) continue;
    size_t p = i + 1;
    while (p < ct.size() && blank(ct[p])) ++p;
    if (!starts_nocase(ct.substr(p), "boundary")) continue;
    p += 8;
    while (p < ct.size() && blank(ct[p])) ++p;
    if (p >= ct.size() || ct[p] != '=') continue;
    ++p;
    while (p < ct.size() && blank(ct[p])) ++p;
    if (p < ct.size() && ct[p] == '"') {
      size_t close = ct.find('"', p + 1);
      if (close == std::string_view::npos) return false;
      boundary = std::string(ct.substr(p + 1, close - p - 1));
    } else {
      size_t e = ct.find_first_of("; \r\n\t", p);
      boundary = std::string(ct.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p));
    }
    return !boundary.empty();
  }
  return false;
}

void parse_body(std::string_view body, xml_obj* tree, const char* content_type) {
  std::string_view ct = content_type ? content_type : "";
  std::string boundary;
  if (!starts_nocase(ct, "multipart") || !read_boundary(ct, boundary)) {
    add_raw(xml_add_new_child(xml_add_new_child(tree, "body"), "part"), body);
    return;
  }
  size_t s = 9;
  while (s < ct.size() && blank(ct[s])) ++s;
  if (s < ct.size() && ct[s] == '/') ++s;
  while (s < ct.size() && blank(ct[s])) ++s;
  bool alternative = starts_nocase(ct.substr(s), "alternative");
  xml_add_value_static(tree, "multipart", alternative ? "alternative" : "mixed");

  std::string open = "--" + boundary, delim = "\r\n" + open;
  xml_obj* preamble = xml_add_new_child(tree, "preamble");
  size_t pos = 0;
  if (body.substr(0, open.size()) != open) {
    pos = body.find(delim);
    if (pos == std::string_view::npos) pos = body.size();
    if (pos > 0) add_raw(preamble, body.substr(0, pos));
  }
  xml_obj* one_body = alternative ? nullptr : xml_add_new_child(tree, "body");
  xml_obj* epilogue = nullptr;
  while (pos < body.size()) {
    pos += pos == 0 && body.substr(0, open.size()) == open ? open.size() : delim.size();
    if (pos + 2 > body.size()) break;
    if (body.substr(pos, 2) == "--") {
      epilogue = xml_add_new_child(tree, "epilogue");
      add_raw(epilogue, body.substr(pos));
      break;
    }
    if (body.substr(pos, 2) == "\r\n") pos += 2;
    size_t next = body.find(delim, pos);
    if (next == std::string_view::npos) next = body.size();
    std::string_view part = body.substr(pos, next - pos);
    xml_obj* body_node = alternative ? xml_add_new_child(tree, "body") : one_body;
    xml_obj* part_node = xml_add_new_child(body_node, "part");
    xml_obj* headers = xml_add_new_child(part_node, "headers");
    size_t hp = 0;
    parse_headers(part, hp, headers);
    sz_ptr data;
    uint32_t length = 0;
    decode(part.substr(hp), headers, data, length);
    add_data(part_node, std::move(data), length);
    pos = next;
  }
  if (!epilogue) xml_add_new_child(tree, "epilogue");
}

}  // namespace

xml_ptr mime_parse_headers(MemQ& q) {
  std::string s = q.to_string();
  size_t pos = 0;
  xml_ptr tree(xml_new());
  parse_headers(s, pos, tree.get());
  q.discard(uint32_t(pos));
  return tree;
}

void mime_decode_part(MemQ& q, uint32_t length, const xml_obj* headers, sz_ptr& out, uint32_t& out_length) {
  if (length > q.count()) length = q.count();
  std::string data(length, '\0');
  q.read(data.data(), length);
  decode(data, headers, out, out_length);
}

void mime_parse_body(MemQ& q, xml_obj* tree, const char* content_type) {
  std::string body = q.to_string();
  q.free_blocks();
  parse_body(body, tree, content_type);
}

bool mime_header_param(const char* value, const char* name, const char*& start, size_t& length) {
  if (!value || !name) return false;
  std::string_view s = value;
  size_t p = 0;
  for (;;) {
    while (p < s.size() && blank(s[p])) ++p;
    size_t mark = s.find_first_of("=;\"", p);
    if (mark == std::string_view::npos) return false;
    if (s[mark] == ';') {
      p = mark + 1;
      continue;
    }
    if (s[mark] == '"') {  // a quoted word without a name: step over it
      size_t close = s.find('"', mark + 1);
      if (close == std::string_view::npos) return false;
      p = close + 1;
      continue;
    }
    std::string_view key = trim(s.substr(p, std::min<size_t>(mark - p, 63)));
    p = mark + 1;
    while (p < s.size() && blank(s[p])) ++p;
    if (key.size() == std::strlen(name) && strncasecmp(key.data(), name, key.size()) == 0) {
      if (p < s.size() && s[p] == '"') {
        size_t close = s.find('"', p + 1);
        start = value + p + 1;
        length = (close == std::string_view::npos ? s.size() : close) - (p + 1);
      } else {
        size_t e = s.find_first_of(" \";", p);
        start = value + p;
        length = (e == std::string_view::npos ? s.size() : e) - p;
      }
      return true;
    }
    bool quoted = false;
    while (p < s.size() && (quoted || s[p] != ';')) {
      if (s[p] == '"') quoted = !quoted;
      ++p;
    }
    if (p >= s.size()) return false;
    ++p;
  }
}

const mime_form_pair* mime_form_block::find(const char* name, unsigned n) const {
  for (const mime_form_pair* p = pairs(); p->name; ++p)
    if (std::strcmp(p->name, name) == 0 && n-- == 0) return p;
  return nullptr;
}

mime_form_block mime_parse_form_data(MemQ& body, const char* content_type) {
  xml_ptr tree(xml_new());
  mime_parse_body(body, tree.get(), content_type);
  std::vector<std::pair<std::string, std::string>> fields;
  xml_obj* first = xml_find_child(tree.get(), "body");
  for (xml_item* it = first ? first->first : nullptr; it;) {
    xml_item* next = it->next;
    if (!it->is_element() || std::strcmp(it->name, "part") != 0) {
      it = next;
      continue;
    }
    xml_obj* part = it->child;
    const char* disp = xml_get_text(part, "headers/content-disposition", nullptr);
    xml_value* data = xml_find_value(part, "data");
    const char* length_text = xml_get_text(part, "length", nullptr);
    std::string_view d = disp ? disp : "";
    while (!d.empty() && blank(d.front())) d.remove_prefix(1);
    std::string_view word = d.substr(0, std::min<size_t>(d.find_first_of(" ;\t\r\n"), 63));
    if (disp && data && length_text && word.size() == 9 && strncasecmp(word.data(), "form-data", 9) == 0) {
      const char* n = nullptr;
      size_t nl = 0;
      if (mime_header_param(disp, "name", n, nl) && nl > 0) {
        std::string field(n, nl);
        size_t len = size_t(xml_get_int64_range(part, "length", 0, INT32_MAX, 0));
        std::string bytes(data->text, len);
        const char* f = nullptr;
        size_t fl = 0;
        if (mime_header_param(disp, "filename", f, fl)) {
          fields.emplace_back("=1:name", field);
          fields.emplace_back("=1:path", std::string(f, fl));
          fields.emplace_back("=1:length", std::to_string(len));
          fields.emplace_back("=1:data", std::move(bytes));
        } else {
          fields.emplace_back(std::move(field), std::move(bytes));
        }
      }
    }
    xml_free(part);  // used or not, a part is not held twice
    it = next;
  }
  tree.reset();

  // One allocation: an 8-byte zero header, the pairs, a zeroed end pair, then the strings.
  size_t head = 8 + (fields.size() + 1) * sizeof(mime_form_pair);
  size_t total = head + 2;
  for (auto& [k, v] : fields) total += k.size() + v.size() + 2;
  mime_form_block block;
  block.block_ = std::make_unique<char[]>(total);  // zero-filled
  block.count_ = fields.size();
  char* strings = block.block_.get() + head;
  auto* pairs = reinterpret_cast<mime_form_pair*>(block.block_.get() + 8);
  for (size_t i = 0; i < fields.size(); ++i) {
    auto& [k, v] = fields[i];
    pairs[i].name = strings;
    std::memcpy(strings, k.data(), k.size());
    strings += k.size() + 1;
    pairs[i].value = strings;
    pairs[i].length = v.size();
    std::memcpy(strings, v.data(), v.size());
    strings += v.size() + 1;
  }
  return block;
}

const char* mime_upload_base_name(const char* path) {
  if (!path) return "";
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  return base;
}
