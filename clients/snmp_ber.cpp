#include "clients/snmp_ber.h"

#include <cstring>
#include <vector>

namespace {

void put_octet(BitQ& q, uint8_t b) {
  if (q.write_bit_count() != 0)
    q.put_bits(b, 8);
  else
    q.append_byte(b);
}

void put_octets(BitQ& q, const uint8_t* p, size_t n) {
  if (q.write_bit_count() != 0) {
    for (size_t i = 0; i < n; ++i) q.put_bits(p[i], 8);
  } else if (n) {
    q.append(p, n);
  }
}

bool get_octet(BitQ& q, uint8_t& b) { return q.get_bits(b, 8) == 8; }

// Base-128 groups of one subidentifier, most significant first, high bit on all but the last.
size_t base128(uint64_t v, uint8_t out[10]) {
  uint8_t tmp[10];
  size_t n = 0;
  do {
    tmp[n++] = uint8_t(v & 0x7F);
    v >>= 7;
  } while (v);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
  return n;
}

// Dotted text to arcs; false for anything but digit runs separated by single dots, fewer than two
// arcs, or an arc beyond `max`.
bool parse_arcs(const char* text, uint64_t max, std::vector<uint64_t>& arcs) {
  arcs.clear();
  if (!text || !*text) return false;
  const char* p = text;
  for (;;) {
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      uint64_t d = uint64_t(*p - '0');
      if (v > (max - d) / 10) return false;
      v = v * 10 + d;
    }
    arcs.push_back(v);
    if (*p == 0) break;
    if (*p != '.') return false;
    ++p;
  }
  return arcs.size() >= 2;
}

// Subidentifier octets of 32-bit arcs; false past 32 bits or 255 octets.
bool oid32_octets(const char* oid, std::vector<uint8_t>& out) {
  std::vector<uint64_t> arcs;
  if (!parse_arcs(oid, 0xFFFFFFFFull, arcs)) return false;
  uint64_t first = 40 * arcs[0] + arcs[1];
  if (first > 0xFFFFFFFFull) return false;
  out.clear();
  uint8_t g[10];
  size_t n = base128(first, g);
  out.insert(out.end(), g, g + n);
  for (size_t i = 2; i < arcs.size(); ++i) {
    n = base128(arcs[i], g);
    out.insert(out.end(), g, g + n);
  }
  return out.size() <= ber_max_oid_octets;
}

// Two's-complement octets of a signed value, fewest that hold it.
size_t twos_complement(int64_t v, uint8_t out[9]) {
  uint8_t be[8];
  for (int i = 0; i < 8; ++i) be[i] = uint8_t(uint64_t(v) >> (56 - 8 * i));
  size_t start = 0;
  // Drop a leading octet while the next one carries the same sign.
  while (start < 7 && ((be[start] == 0x00 && !(be[start + 1] & 0x80)) || (be[start] == 0xFF && (be[start + 1] & 0x80))))
    ++start;
  size_t n = 8 - start;
  std::memcpy(out, be + start, n);
  return n;
}

size_t length_octets(uint64_t length, uint8_t out[9]) {
  if (length < 128) {
    out[0] = uint8_t(length);
    return 1;
  }
  uint8_t be[8];
  size_t n = 0;
  for (uint64_t v = length; v; v >>= 8) ++n;
  for (size_t i = 0; i < n; ++i) be[i] = uint8_t(length >> (8 * (n - 1 - i)));
  out[0] = uint8_t(0x80 | n);
  std::memcpy(out + 1, be, n);
  return n + 1;
}

}  // namespace

// ---- writers on a BitQ ----

bool ber_put_length(BitQ& q, uint64_t length) {
  if (length > ber_max_length) return false;
  if (length < 128) {
    put_octet(q, uint8_t(length));
  } else if (length < 256) {
    put_octet(q, 0x81);
    put_octet(q, uint8_t(length));
  } else {
    put_octet(q, 0x82);
    put_octet(q, uint8_t(length >> 8));
    put_octet(q, uint8_t(length));
  }
  return true;
}

void ber_put_integer(BitQ& q, ber_int_kind kind, uint64_t value, uint8_t tag) {
  uint8_t out[9];
  size_t n;
  switch (kind) {
    case ber_int_s64: n = twos_complement(int64_t(value), out); break;
    case ber_int_s32: n = twos_complement(int32_t(uint32_t(value)), out); break;
    case ber_int_s16: n = twos_complement(int16_t(uint16_t(value)), out); break;
    case ber_int_s8: n = twos_complement(int8_t(uint8_t(value)), out); break;
    default: {
      uint64_t v = value;
      if (kind == ber_int_u32) v = uint32_t(value);
      if (kind == ber_int_u16) v = uint16_t(value);
      if (kind == ber_int_u8) v = uint8_t(value);
      uint8_t be[9];
      size_t len = 0;
      for (uint64_t x = v; x; x >>= 8) ++len;
      if (len == 0) len = 1;
      for (size_t i = 0; i < len; ++i) be[i] = uint8_t(v >> (8 * (len - 1 - i)));
      n = 0;
      if (be[0] & 0x80) out[n++] = 0;  // stays positive when read back
      std::memcpy(out + n, be, len);
      n += len;
    }
  }
  put_octet(q, tag);
  ber_put_length(q, n);
  put_octets(q, out, n);
}

bool ber_put_text(uint8_t tag, BitQ& q, const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > ber_max_length) return false;
  put_octet(q, tag);
  ber_put_length(q, n);
  put_octets(q, reinterpret_cast<const uint8_t*>(text), n);
  return true;
}

bool ber_oid_encodable(const char* oid) {
  std::vector<uint8_t> octets;
  return oid32_octets(oid, octets);
}

bool ber_put_oid(BitQ& q, const char* oid) {
  std::vector<uint8_t> octets;
  if (!oid32_octets(oid, octets)) return false;
  put_octet(q, 6);
  ber_put_length(q, octets.size());
  put_octets(q, octets.data(), octets.size());
  return true;
}

void ber_put_ipaddress(BitQ& q, uint32_t address_be) {
  uint8_t a[4];
  std::memcpy(a, &address_be, 4);
  put_octet(q, 0x40);
  put_octet(q, 4);
  put_octets(q, a, 4);
}

bool ber_put_constructed(uint8_t tag, BitQ& dest, BitQ& source) {
  source.flush();
  uint32_t n = source.count();
  if (n > ber_max_length) return false;
  put_octet(dest, uint8_t(tag | 0x20));
  ber_put_length(dest, n);
  if (dest.write_bit_count() != 0) {
    uint8_t b;
    while (source.read(&b, 1) == 1) dest.put_bits(b, 8);
  } else {
    dest.transfer(source, n);
  }
  return true;
}

// ---- readers on a BitQ ----

bool ber_read_identifier(BitQ& q, uint8_t& cls, bool& constructed, uint64_t& number) {
  uint8_t c = 0, k = 0, t = 0;
  if (q.get_bits(c, 2) != 2 || q.get_bits(k, 1) != 1 || q.get_bits(t, 5) != 5) return false;
  cls = c;
  constructed = k != 0;
  if (t != 31) {
    number = t;
    return true;
  }
  uint64_t v = 0;
  uint32_t significant = 0;
  for (;;) {
    uint8_t b;
    if (!get_octet(q, b)) return false;
    if (v == 0 && (b & 0x7F) == 0 && (b & 0x80)) continue;  // leading zero group
    if (b & 0x80) {
      if (++significant > 9) return false;
    }
    if (v >> 57) return false;  // seven more bits would not fit
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  number = v;
  return true;
}

bool ber_read_length(BitQ& q, uint64_t& length) {
  uint8_t b;
  if (!get_octet(q, b)) return false;
  if (!(b & 0x80)) {
    length = b;
    return true;
  }
  return ber_read_unsigned(q, length, b & 0x7F);
}

bool ber_read_unsigned(BitQ& q, uint64_t& value, uint64_t octets) {
  uint64_t v = 0;
  uint32_t significant = 0;
  for (uint64_t i = 0; i < octets; ++i) {
    uint8_t b;
    if (!get_octet(q, b)) return false;
    if (significant == 0 && b == 0) continue;
    if (++significant > 8) return false;
    v = (v << 8) | b;
  }
  value = v;
  return true;
}

// ---- message primitives on a MemQ ----

void ber_mq_put_length(MemQ& q, uint64_t length) {
  uint8_t out[9];
  q.append(out, length_octets(length, out));
}

bool ber_mq_patch_length(MemQ& q, uint32_t offset, uint64_t length) {
  if (length > ber_max_length || uint64_t(offset) + 3 > q.count()) return false;
  uint8_t marker = 0;
  if (!q.peek(&marker, 1, offset) || marker != 0x82) return false;
  const uint8_t bytes[2] = {uint8_t(length >> 8), uint8_t(length)};
  uint64_t pos = 0;
  q.for_each_piece([&](std::span<char> piece) {
    for (size_t i = 0; i < piece.size(); ++i, ++pos)
      if (pos == offset + 1 || pos == offset + 2) piece[i] = char(bytes[pos - offset - 1]);
  });
  return true;
}

void ber_mq_put_int(MemQ& q, int64_t value) {
  uint8_t out[9];
  size_t n = twos_complement(value, out);
  q.append_byte(2);
  ber_mq_put_length(q, n);
  q.append(out, n);
}

bool ber_mq_put_oid(MemQ& q, const char* oid) {
  std::vector<uint64_t> arcs;
  if (!parse_arcs(oid, UINT64_MAX, arcs) || arcs[1] > 39 || arcs[0] > (UINT64_MAX - arcs[1]) / 40) return false;
  std::vector<uint8_t> octets;
  uint8_t g[10];
  size_t n = base128(40 * arcs[0] + arcs[1], g);
  octets.insert(octets.end(), g, g + n);
  for (size_t i = 2; i < arcs.size(); ++i) {
    n = base128(arcs[i], g);
    octets.insert(octets.end(), g, g + n);
  }
  q.append_byte(6);
  ber_mq_put_length(q, octets.size());
  q.append(octets.data(), octets.size());
  return true;
}

// ---- buffer readers ----

int64_t ber_get_length(const uint8_t* p, size_t n, uint64_t& length) {
  if (!p || n == 0) return -1;
  if (!(p[0] & 0x80)) {
    length = p[0];
    return 1;
  }
  size_t k = p[0] & 0x7F;
  if (k > 8 || k > n - 1) return -1;
  uint64_t v = 0;
  for (size_t i = 0; i < k; ++i) v = (v << 8) | p[1 + i];
  length = v;
  return int64_t(k + 1);
}

int64_t ber_get_tlv(const uint8_t* p, size_t n, uint8_t tag, const uint8_t*& contents, size_t& size) {
  if (!p || n < 2 || p[0] != tag) return -1;
  uint64_t length = 0;
  int64_t used = ber_get_length(p + 1, n - 1, length);
  if (used < 0) return -1;
  uint64_t left = uint64_t(n) - 1 - uint64_t(used);
  if (length > left) return -1;
  contents = p + 1 + used;
  size = size_t(length);
  return int64_t(1 + uint64_t(used) + length);
}

int64_t ber_get_oid_text(const uint8_t* contents, size_t size, std::string& out) {
  if (!contents || size == 0) return -1;
  std::string text;
  bool first = true;
  size_t i = 0;
  while (i < size) {
    uint64_t v = 0;
    for (;;) {
      if (i >= size) return -1;  // last octet still had the high bit set
      uint8_t b = contents[i++];
      if (v >> 57) return -1;
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    if (first) {
      uint64_t a = v < 80 ? v / 40 : 2;
      uint64_t b = v < 80 ? v % 40 : v - 80;
      text = std::to_string(a) + "." + std::to_string(b);
      first = false;
    } else {
      text += '.';
      text += std::to_string(v);
    }
  }
  out = std::move(text);
  return int64_t(size);
}

int64_t ber_get_integer(const uint8_t* contents, size_t size, int64_t& value) {
  if (!contents || size == 0 || size > 8) return -1;
  uint64_t v = (contents[0] & 0x80) ? ~uint64_t(0) : 0;
  for (size_t i = 0; i < size; ++i) v = (v << 8) | contents[i];
  value = int64_t(v);
  return int64_t(size);
}

int64_t ber_get_unsigned(const uint8_t* contents, size_t size, uint64_t& value) {
  if (!contents && size) return -1;
  uint64_t v = 0;
  size_t significant = 0;
  for (size_t i = 0; i < size; ++i) {
    if (significant == 0 && contents[i] == 0) continue;
    if (++significant > 8) return -1;
    v = (v << 8) | contents[i];
  }
  value = v;
  return int64_t(size);
}

int64_t ber_get_octets(const uint8_t* p, size_t n, const uint8_t*& contents, size_t& size) {
  return ber_get_tlv(p, n, 4, contents, size);
}
