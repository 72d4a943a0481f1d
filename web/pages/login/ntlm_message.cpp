#include "web/pages/login/ntlm_message.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

constexpr unsigned char signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint32_t negotiate_unicode = 0x00000001;

// The message inside the token: from its signature to the token's end.
std::string_view find_message(const unsigned char* token, size_t length) {
  if (!token) return {};
  const unsigned char* end = token + length;
  const unsigned char* at = std::search(token, end, signature, signature + sizeof signature);
  if (at == end || end - at < 12) return {};
  return {reinterpret_cast<const char*>(at), size_t(end - at)};
}

uint32_t le32(std::string_view m, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(m.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(std::string_view m, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(m.data() + at);
  return uint16_t(p[0] | p[1] << 8);
}

void put_le32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18);
    out += char(0x80 | (c >> 12 & 0x3F));
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The field whose length and offset stand at `at`, as UTF-8 (from UTF-16LE when `unicode`, else
// taken as Latin-1). False when it lies outside the message.
bool read_field(std::string_view m, size_t at, bool unicode, std::string& out) {
  out.clear();
  const size_t len = le16(m, at), off = le32(m, at + 4);
  if (off > m.size() || len > m.size() - off) return false;
  const std::string_view f = m.substr(off, len);
  if (!unicode) {
    for (unsigned char c : f) append_utf8(out, c);
    return true;
  }
  for (size_t i = 0; i + 1 < f.size(); i += 2) {
    uint32_t c = le16(f, i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < f.size()) {
      const uint32_t low = le16(f, i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    append_utf8(out, c);
  }
  return true;
}

}  // namespace

int ntlm_message_type(const unsigned char* token, size_t length) {
  const std::string_view m = find_message(token, length);
  if (m.empty()) return 0;
  const uint32_t type = le32(m, 8);
  return type >= 1 && type <= 3 ? int(type) : 0;
}

std::string ntlm_authenticate_account(const unsigned char* token, size_t length) {
  const std::string_view m = find_message(token, length);
  // Signature, type, then the LM, NT, domain, user and workstation fields and the flags at 60.
  if (m.size() < 64 || le32(m, 8) != 3) return "";
  const bool unicode = le32(m, 60) & negotiate_unicode;
  std::string domain, user;
  if (!read_field(m, 28, unicode, domain) || !read_field(m, 36, unicode, user) || user.empty()) return "";
  return domain.empty() ? user : domain + "\\" + user;
}

size_t ntlm_with_version(std::vector<unsigned char>& token, size_t length) {
  constexpr size_t negotiate_full = 40, authenticate_head = 64, version_and_mic = 24;
  length = std::min(length, token.size());
  if (length < 16 || std::memcmp(token.data(), signature, sizeof signature) != 0) return length;
  const std::string_view m(reinterpret_cast<const char*>(token.data()), length);
  const uint32_t type = le32(m, 8);
  if (type == 1 && length < negotiate_full) {
    token.resize(std::max(token.size(), negotiate_full));
    std::fill(token.begin() + std::ptrdiff_t(length), token.begin() + negotiate_full, 0);
    return negotiate_full;
  }
  if (type != 3 || length < authenticate_head) return length;
  // The six fields (LM and NT responses, domain, user, workstation, session key) from offset 12.
  size_t first = length;
  for (size_t at = 12; at < authenticate_head - 4; at += 8)
    if (le16(m, at) != 0) first = std::min<size_t>(first, le32(m, at + 4));
  if (first != authenticate_head) return length;
  for (size_t at = 12; at < authenticate_head - 4; at += 8) {
    const uint32_t off = le32(m, at + 4);
    if (off >= authenticate_head) put_le32(token, at + 4, uint32_t(off + version_and_mic));
  }
  token.resize(length);
  token.insert(token.begin() + authenticate_head, version_and_mic, 0);
  return length + version_and_mic;
}
