#include "clients/ntlm.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cstring>
#include <ctime>

#include "base/digest.h"
#include "base/strutil.h"

namespace {

constexpr uint32_t kFlagUnicode = 0x00000001;
constexpr uint32_t kFlagOem = 0x00000002;
constexpr uint32_t kFlagRequestTarget = 0x00000004;
constexpr uint32_t kFlagNtlm = 0x00000200;
constexpr uint32_t kFlagAlwaysSign = 0x00008000;
constexpr uint32_t kFlagExtendedSecurity = 0x00080000;
constexpr uint32_t kFlag128 = 0x20000000;
constexpr uint32_t kFlag56 = 0x80000000;
constexpr uint32_t kOffered =
    kFlagUnicode | kFlagOem | kFlagRequestTarget | kFlagNtlm | kFlagAlwaysSign | kFlagExtendedSecurity | kFlag128 | kFlag56;

constexpr uint16_t kAvEol = 0;
constexpr uint16_t kAvTimestamp = 7;

// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochDelta = 11644473600ull;

uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

uint16_t get16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t get32(std::string_view b, size_t at) { return get16(b, at) | static_cast<uint32_t>(get16(b, at + 2)) << 16; }

void put16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v));
  put32(b, static_cast<uint32_t>(v >> 32));
}

std::string_view as_view(const ntlm_hash& h) { return {reinterpret_cast<const char*>(h.data()), h.size()}; }

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// A security buffer field (length, maximum, offset) of a message; false when it points outside.
bool field(std::string_view msg, size_t at, std::string_view& out) {
  if (at + 8 > msg.size()) return false;
  uint16_t len = get16(msg, at);
  uint32_t off = get32(msg, at + 4);
  if (off > msg.size() || len > msg.size() - off) return false;
  out = msg.substr(off, len);
  return true;
}

}  // namespace

ntlm_hash ntlm_md4(const void* bytes, size_t length) {
  // RFC 1320.
  uint32_t h[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  std::string m(static_cast<const char*>(bytes), length);
  m.push_back(static_cast<char>(0x80));
  while (m.size() % 64 != 56) m.push_back('\0');
  put64(m, static_cast<uint64_t>(length) * 8);
  for (size_t blk = 0; blk < m.size(); blk += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = get32(m, blk + 4 * static_cast<size_t>(i));
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    auto f = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (~x1 & z); };
    auto g = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (x1 & z) | (y & z); };
    auto hh = [](uint32_t x1, uint32_t y, uint32_t z) { return x1 ^ y ^ z; };
    static constexpr int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
    static constexpr int o2[4] = {0, 1, 2, 3}, o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
      uint32_t t = rotl(a + f(b, c, d) + x[i], s1[i % 4]);
      a = d, d = c, c = b, b = t;
    }
    for (int i = 0; i < 16; ++i) {
      int k = o2[i / 4] + 4 * (i % 4);
      uint32_t t = rotl(a + g(b, c, d) + x[k] + 0x5A827999u, s2[i % 4]);
      a = d, d = c, c = b, b = t;
    }
    for (int i = 0; i < 16; ++i) {
      uint32_t t = rotl(a + hh(b, c, d) + x[o3[i]] + 0x6ED9EBA1u, s3[i % 4]);
      a = d, d = c, c = b, b = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
    OPENSSL_cleanse(x, sizeof x);
  }
  wipe(m);
  ntlm_hash out;
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) out[static_cast<size_t>(4 * i + k)] = static_cast<uint8_t>(h[i] >> (8 * k));
  return out;
}

ntlm_hash ntlm_hmac_md5(const ntlm_hash& key, std::string_view data) {
  // RFC 2104 with a 16-byte key (shorter than the 64-byte block).
  uint8_t ipad[64], opad[64];
  std::memset(ipad, 0x36, sizeof ipad);
  std::memset(opad, 0x5c, sizeof opad);
  for (size_t i = 0; i < key.size(); ++i) {
    ipad[i] ^= key[i];
    opad[i] ^= key[i];
  }
  MD5 inner;
  inner.update(ipad, sizeof ipad);
  inner.update(data.data(), data.size());
  inner.finalize();
  MD5 outer;
  outer.update(opad, sizeof opad);
  outer.update(inner.digest().data(), inner.digest().size());
  outer.finalize();
  OPENSSL_cleanse(ipad, sizeof ipad);
  OPENSSL_cleanse(opad, sizeof opad);
  ntlm_hash out;
  std::memcpy(out.data(), outer.digest().data(), out.size());
  return out;
}

std::string ntlm_utf16le(std::string_view text) {
  std::string z(text);
  std::u16string w = sz_to_wide(z.c_str());
  wipe(z);
  std::string out;
  out.reserve(w.size() * 2);
  for (char16_t u : w) put16(out, static_cast<uint16_t>(u));
  if (!w.empty()) OPENSSL_cleanse(w.data(), w.size() * sizeof(char16_t));
  return out;
}

ntlm_hash ntlm_nt_hash(std::string_view password) {
  std::string w = ntlm_utf16le(password);
  ntlm_hash h = ntlm_md4(w.data(), w.size());
  wipe(w);
  return h;
}

ntlm_hash ntlm_ntowfv2(std::string_view user, std::string_view domain, std::string_view password) {
  std::string upper(user);
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  ntlm_hash nt = ntlm_nt_hash(password);
  std::string id = ntlm_utf16le(upper) + ntlm_utf16le(domain);
  ntlm_hash out = ntlm_hmac_md5(nt, id);
  OPENSSL_cleanse(nt.data(), nt.size());
  return out;
}

std::string ntlm_negotiate() {
  std::string m("NTLMSSP\0", 8);
  put32(m, 1);
  put32(m, kOffered);
  put16(m, 0), put16(m, 0), put32(m, 0);  // no domain
  put16(m, 0), put16(m, 0), put32(m, 0);  // no workstation
  return m;
}

bool ntlm_authenticate(std::string_view challenge, std::string_view user, std::string_view domain,
                       std::string_view password, std::string& out) {
  uint8_t cc[8];
  if (getrandom(cc, sizeof cc, 0) != static_cast<ssize_t>(sizeof cc)) {
    out.clear();
    return false;
  }
  uint64_t now = (static_cast<uint64_t>(std::time(nullptr)) + kEpochDelta) * 10000000ull;
  bool ok = ntlm_authenticate(challenge, user, domain, password, cc, now, out);
  OPENSSL_cleanse(cc, sizeof cc);
  return ok;
}

bool ntlm_authenticate(std::string_view challenge, std::string_view user, std::string_view domain,
                       std::string_view password, const uint8_t client_challenge[8], uint64_t filetime,
                       std::string& out) {
  out.clear();
  if (challenge.size() < 32 || challenge.substr(0, 8) != std::string_view("NTLMSSP\0", 8) ||
      get32(challenge, 8) != 2)
    return false;
  uint32_t flags = get32(challenge, 20);
  std::string_view server_challenge = challenge.substr(24, 8);
  std::string_view target_info;
  if (challenge.size() >= 48 && !field(challenge, 40, target_info)) return false;

  // The time comes from the server when it sends one; the LMv2 response is then left empty.
  bool server_time = false;
  for (size_t p = 0; p + 4 <= target_info.size();) {
    uint16_t id = get16(target_info, p), len = get16(target_info, p + 2);
    if (p + 4 + len > target_info.size()) return false;
    if (id == kAvEol) break;
    if (id == kAvTimestamp && len == 8) {
      filetime = 0;
      for (int i = 7; i >= 0; --i) filetime = filetime << 8 | static_cast<uint8_t>(target_info[p + 4 + static_cast<size_t>(i)]);
      server_time = true;
    }
    p += 4 + len;
  }

  std::string_view cc(reinterpret_cast<const char*>(client_challenge), 8);
  ntlm_hash key = ntlm_ntowfv2(user, domain, password);
  std::string temp("\x01\x01\0\0\0\0\0\0", 8);
  put64(temp, filetime);
  temp.append(cc);
  put32(temp, 0);
  temp.append(target_info);
  put32(temp, 0);
  std::string proof_input = std::string(server_challenge) + temp;
  ntlm_hash proof = ntlm_hmac_md5(key, proof_input);
  std::string nt_response = std::string(as_view(proof)) + temp;
  std::string lm_response;
  if (server_time) {
    lm_response.assign(24, '\0');
  } else {
    ntlm_hash lm = ntlm_hmac_md5(key, std::string(server_challenge) + std::string(cc));
    lm_response = std::string(as_view(lm)) + std::string(cc);
  }
  OPENSSL_cleanse(key.data(), key.size());

  bool unicode = flags & kFlagUnicode;
  uint32_t answer_flags = (flags & kOffered) | kFlagNtlm | (unicode ? kFlagUnicode : kFlagOem);
  if (unicode) answer_flags &= ~kFlagOem;
  std::string dom = unicode ? ntlm_utf16le(domain) : std::string(domain);
  std::string usr = unicode ? ntlm_utf16le(user) : std::string(user);

  const size_t header = 64;
  std::string m("NTLMSSP\0", 8);
  put32(m, 3);
  size_t offset = header;
  auto fieldref = [&](const std::string& payload) {
    put16(m, static_cast<uint16_t>(payload.size()));
    put16(m, static_cast<uint16_t>(payload.size()));
    put32(m, static_cast<uint32_t>(offset));
    offset += payload.size();
  };
  const std::string empty;
  if (lm_response.size() > 0xFFFF || nt_response.size() > 0xFFFF || dom.size() > 0xFFFF || usr.size() > 0xFFFF)
    return false;
  fieldref(lm_response);
  fieldref(nt_response);
  fieldref(dom);
  fieldref(usr);
  fieldref(empty);  // workstation
  fieldref(empty);  // no key exchange
  put32(m, answer_flags);
  m += lm_response;
  m += nt_response;
  m += dom;
  m += usr;
  out = std::move(m);
  wipe(proof_input);
  wipe(temp);
  return true;
}
