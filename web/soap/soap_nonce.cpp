#include "web/soap/soap_nonce.h"

#include <strings.h>

#include <cstring>

#include <mutex>
#include <vector>

#include "web/server/digest_nonce.h"

namespace {

struct nonce_record {
  char text[40] = {};
  uint32_t expiry = 0;
};

struct nonce_table {
  std::mutex lock;
  std::vector<nonce_record> records;
  nonce_table() { records.reserve(128); }
};

nonce_table& table() {
  static nonce_table t;
  return t;
}

}  // namespace

std::string soap_nonce_new() {
  char hex[33];
  if (!random_hex128(hex)) return {};
  const int64_t now = digest_nonce_now();
  nonce_table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  nonce_record* slot = nullptr;
  for (nonce_record& r : t.records) {
    if (!r.text[0] || int64_t(r.expiry) < now) {
      slot = &r;
      break;
    }
  }
  if (!slot && t.records.size() < soap_nonce_limit) slot = &t.records.emplace_back();
  if (!slot) {
    slot = &t.records.front();
    for (nonce_record& r : t.records)
      if (r.expiry < slot->expiry) slot = &r;
  }
  std::memcpy(slot->text, hex, 33);
  slot->expiry = uint32_t(now + soap_nonce_lifetime);
  return hex;
}

bool soap_nonce_use(const char* nonce, int64_t now) {
  if (!nonce || !*nonce) return false;
  nonce_table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  for (nonce_record& r : t.records) {
    if (r.text[0] && ::strcasecmp(r.text, nonce) == 0) {
      const bool live = int64_t(r.expiry) >= now;
      r = nonce_record{};
      return live;
    }
  }
  return false;
}

size_t soap_nonce_live(int64_t now) {
  nonce_table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  size_t n = 0;
  for (const nonce_record& r : t.records) n += r.text[0] && int64_t(r.expiry) >= now;
  return n;
}

size_t soap_nonce_records() {
  nonce_table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.records.size();
}

void soap_nonce_clear() {
  nonce_table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.records.clear();
}
