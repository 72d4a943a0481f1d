// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks).
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/strutil.h"

#include "base/bitq.h"
#include "base/memq.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int decode_char(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

sz_ptr base64_encode(const void* bytes, ptrdiff_t n) {
  if (!bytes) return nullptr;
  auto* b = static_cast<const unsigned char*>(bytes);
  size_t len = n < 0 ? std::strlen(static_cast<const char*>(bytes)) : static_cast<size_t>(n);
  size_t out_len = (len + 2) / 3 * 4;
  sz_ptr out(static_cast<char*>(std::malloc(out_len + 1)));
  if (!out) throw std::bad_alloc();
  char* w = out.get();
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
    *w++ = kAlphabet[v >> 18];
    *w++ = kAlphabet[(v >> 12) & 63];
    *w++ = kAlphabet[(v >> 6) & 63];
    *w++ = kAlphabet[v & 63];
  }
  if (len - i == 1) {
    uint32_t v = uint32_t(b[i]) << 16;
    *w++ = kAlphabet[v >> 18];
    *w++ = kAlphabet[(v >> 12) & 63];
    *w++ = '=';
    *w++ = '=';
  } else if (len - i == 2) {
    uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8);
    *w++ = kAlphabet[v >> 18];
    *w++ = kAlphabet[(v >> 12) & 63];
    *w++ = kAlphabet[(v >> 6) & 63];
    *w++ = '=';
  }
  *w = 0;
  return out;
}

size_t base64_decode(const char* text, void* out, size_t size) {
  if (!text || !out || size == 0) return 0;
  auto* o = static_cast<unsigned char*>(out);
  size_t max = size - 1, n = 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  uint32_t acc = 0;
  int bits = 0;
  for (; n < max; ++p) {
    int d = decode_char(static_cast<unsigned char>(*p));
    if (d < 0) break;
    acc = (acc << 6) | static_cast<uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      o[n++] = static_cast<unsigned char>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  o[n] = 0;
  return n;
}

void base64_encode_to(MemQ& out, BitQ& in) {
  char group[4];
  int used = 0;
  for (;;) {
    uint8_t six = 0;
    uint32_t got = in.get_bits(six, 6);
    if (got == 0) break;
    if (got < 6) six = static_cast<uint8_t>(six << (6 - got));  // a short last group: zero bits
    group[used++] = kAlphabet[six];
    if (used == 4) {
      out.append(group, 4);
      used = 0;
    }
  }
  if (used) {
    while (used < 4) group[used++] = '=';
    out.append(group, 4);
  }
}
