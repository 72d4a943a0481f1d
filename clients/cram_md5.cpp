#include "clients/cram_md5.h"

#include <cstdint>
#include <cstring>

#include "base/digest.h"

namespace {

void wipe(void* p, size_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n--) *b++ = 0;
}

}  // namespace

void cram_md5_digest(char out[33], const void* challenge, size_t challenge_length, const void* key,
                     size_t key_length) {
  uint8_t block[64] = {};
  std::array<uint8_t, 16> inner{};
  if (key_length > sizeof(block)) {
    MD5 k;
    k.update(key, key_length);
    k.finalize();
    std::memcpy(block, k.digest().data(), 16);
    wipe(&k, sizeof(k));
  } else if (key_length > 0) {
    std::memcpy(block, key, key_length);
  }
  uint8_t pad[64];
  for (size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  MD5 in;
  in.update(pad, sizeof(pad));
  in.update(challenge, challenge_length);
  in.finalize();
  inner = in.digest();
  for (size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5C;
  MD5 outer;
  outer.update(pad, sizeof(pad));
  outer.update(inner.data(), inner.size());
  outer.finalize();
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < 16; ++i) {
    out[2 * i] = hex[outer.digest()[i] >> 4];
    out[2 * i + 1] = hex[outer.digest()[i] & 15];
  }
  out[32] = 0;
  wipe(block, sizeof(block));
  wipe(pad, sizeof(pad));
  wipe(inner.data(), inner.size());
  wipe(&in, sizeof(in));
  wipe(&outer, sizeof(outer));
}

std::string cram_md5_answer(const char* user, const char* password, const char* domain, const void* challenge,
                            size_t challenge_length) {
  if (!user) user = "";
  if (!password) password = "";
  if (!domain || std::strcmp(domain, ".") == 0) domain = "";
  char digest[33];
  cram_md5_digest(digest, challenge, challenge_length, password, std::strlen(password));
  std::string answer = domain;
  if (*domain && *user) answer += '\\';
  answer += user;
  answer += ' ';
  answer += digest;
  return answer;
}
