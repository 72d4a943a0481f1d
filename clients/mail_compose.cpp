#include "clients/mail_compose.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/strutil.h"

namespace {

bool seven_bit(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char* start = p;
    utf8_next(p, end);
    if (p - start == 1 && *start >= 0x80) return false;
  }
  return true;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Folds back to blanks, so an encoded value reads as the unfolded plain one would.
std::string unfold(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' || value[i] == '\n') {
      while (i + 1 < value.size() && (value[i + 1] == '\r' || value[i + 1] == '\n')) ++i;
      while (i + 1 < value.size() && (value[i + 1] == ' ' || value[i + 1] == '\t')) ++i;
      out += ' ';
    } else {
      out += value[i];
    }
  }
  return out;
}

// Encoded words of at most 60 characters (a line stays short even after "Subject: "), joined by a
// fold; a UTF-8 character is never split between words.
std::string encoded_words(std::string_view text) {
  const bool utf8 = valid_utf8(text);
  const std::string head = std::string("=?") + (utf8 ? "utf-8" : "windows-1252") + "?B?";
  constexpr size_t chunk = 36;  // bytes per word: 48 Base64 characters
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t n = std::min(chunk, text.size() - at);
    if (utf8)
      while (n > 1 && at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) --n;
    sz_ptr b64 = base64_encode(text.data() + at, static_cast<ptrdiff_t>(n));
    if (!out.empty()) out += "\r\n ";
    out += head;
    out += b64.get();
    out += "?=";
    at += n;
  }
  return out;
}

bool is_address_header(std::string_view name) {
  for (const char* n : {"To", "From", "Cc", "Bcc", "Reply-To", "Sender"})
    if (name.size() == std::strlen(n) && strncasecmp(name.data(), n, name.size()) == 0) return true;
  return false;
}

// Splits at commas outside quotes, comments and angle brackets.
std::vector<std::string_view> mailboxes(std::string_view value) {
  std::vector<std::string_view> out;
  bool quoted = false;
  int angle = 0, comment = 0;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') quoted = true;
    else if (c == '(') ++comment;
    else if (c == ')' && comment) --comment;
    else if (c == '<') ++angle;
    else if (c == '>' && angle) --angle;
    else if (c == ',' && !angle && !comment) {
      out.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(value.substr(start));
  return out;
}

// "Name <a@b>" with the name encoded; an address itself is left as it is.
std::string encode_mailbox(std::string_view box) {
  box = trim(box);
  const size_t lt = box.rfind('<');
  if (seven_bit(box) || lt == std::string_view::npos) return std::string(box);
  std::string_view name = trim(box.substr(0, lt));
  std::string plain;
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '\\' && i + 1 < name.size()) ++i;
      plain += name[i];
    }
  } else {
    plain = name;
  }
  if (plain.empty()) return std::string(box.substr(lt));
  return encoded_words(plain) + " " + std::string(box.substr(lt));
}

struct parsed_line {
  std::string name, value;
};

// The header lines the text begins with; `rest` is what follows the empty line that ends them (or
// the first line that is no header line).
std::vector<parsed_line> leading_headers(std::string_view text, std::string_view& rest) {
  std::vector<parsed_line> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    const size_t line_end = end == std::string_view::npos ? text.size() : end;
    size_t next = line_end;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n' && (next == line_end || text[next - 1] == '\r')) ++next;
    if (next == line_end && next < text.size()) ++next;
    const std::string_view line = text.substr(at, line_end - at);
    if (line.empty()) {
      rest = text.substr(next);
      return out;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !out.empty()) {
      out.back().value += "\r\n";
      out.back().value += line;
      at = next;
      continue;
    }
    const size_t colon = line.find(':');
    bool name_ok = colon != std::string_view::npos && colon > 0;
    for (size_t i = 0; name_ok && i < colon; ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      if (c <= ' ' || c >= 0x7F) name_ok = false;
    }
    if (!name_ok) break;
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.push_back({std::string(line.substr(0, colon)), std::string(value)});
    at = next;
  }
  rest = text.substr(at);
  return out;
}

bool named(const std::string& name, const char* want) { return strcasecmp(name.c_str(), want) == 0; }

}  // namespace

const char* mail_text_charset(std::string_view text) {
  if (seven_bit(text)) return "us-ascii";
  return valid_utf8(text) ? "utf-8" : "windows-1252";
}

std::string mail_encode_header_value(std::string_view name, std::string_view value) {
  if (seven_bit(value)) return std::string(value);
  const std::string flat = unfold(value);
  if (!is_address_header(name)) return encoded_words(flat);
  std::string out;
  for (std::string_view box : mailboxes(flat)) {
    if (!out.empty()) out += ",\r\n ";
    out += encode_mailbox(box);
  }
  return out;
}

std::string mail_qp_encode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::string line;
  auto put_escaped = [&line](unsigned char c) {
    line += '=';
    line += hex[c >> 4];
    line += hex[c & 15];
  };
  auto end_line = [&out, &line, &put_escaped](bool hard) {
    if (hard && !line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      const auto c = static_cast<unsigned char>(line.back());
      line.pop_back();
      put_escaped(c);
    }
    out += line;
    out += hard ? "\r\n" : "=\r\n";
    line.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_line(true);
      continue;
    }
    const bool plain = (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t';
    const size_t width = plain ? 1 : 3;
    if (line.size() + width > 75) end_line(false);
    if (plain) line += static_cast<char>(c);
    else put_escaped(c);
  }
  if (!line.empty()) {
    if (line.back() == ' ' || line.back() == '\t') {
      const auto c = static_cast<unsigned char>(line.back());
      line.pop_back();
      put_escaped(c);
    }
    out += line;
  }
  return out;
}

std::string mail_compose(const std::vector<mail_header_line>& headers, std::string_view body, bool own_headers,
                         const std::vector<mail_header_line>& missing) {
  std::vector<parsed_line> lines;
  std::vector<bool> brackets;
  for (const mail_header_line& h : headers) {
    lines.push_back({h.name, h.value});
    brackets.push_back(h.bracket);
  }
  std::string_view rest = body;
  if (own_headers) {
    for (parsed_line& l : leading_headers(body, rest)) {
      lines.push_back(std::move(l));
      brackets.push_back(false);
    }
  }
  for (const mail_header_line& m : missing) {
    bool present = false;
    for (const parsed_line& l : lines) present = present || named(l.name, m.name.c_str());
    if (present) continue;
    lines.push_back({m.name, m.value});
    brackets.push_back(m.bracket);
  }
  bool beyond_ascii = !seven_bit(rest);
  bool has_version = false, has_type = false;
  for (const parsed_line& l : lines) {
    if (trim(l.value).empty()) continue;
    if (!seven_bit(l.value)) beyond_ascii = true;
    if (named(l.name, "MIME-Version")) has_version = true;
    if (named(l.name, "Content-Type")) has_type = true;
  }
  std::string out;
  out.reserve(body.size() + 256);
  for (size_t i = 0; i < lines.size(); ++i) {
    const parsed_line& l = lines[i];
    if (trim(l.value).empty()) continue;
    out += l.name;
    out += ": ";
    if (brackets[i]) out += '<';
    out += mail_encode_header_value(l.name, l.value);
    if (brackets[i]) out += '>';
    out += "\r\n";
  }
  const bool encode_body = beyond_ascii && !has_type && !seven_bit(rest);
  if (beyond_ascii && !has_version) out += "MIME-Version: 1.0\r\n";
  if (beyond_ascii && !has_type) {
    out += "Content-Type: text/plain; charset=";
    out += seven_bit(rest) ? "utf-8" : mail_text_charset(rest);
    out += "\r\nContent-Transfer-Encoding: ";
    out += encode_body ? "quoted-printable" : "7bit";
    out += "\r\n";
  }
  // A body that is a whole message of its own, with no line added before it, stays as it was given.
  if (!own_headers || rest.size() != body.size() || !out.empty()) out += "\r\n";
  if (encode_body) out += mail_qp_encode(rest);
  else out.append(rest.data(), rest.size());
  return out;
}
