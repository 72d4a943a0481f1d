#include "base/cred_store.h"

#include "base/dc_restricted.h"
#include "base/digest.h"
#include "base/logger.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

uint32_t plain_check(const void* p, size_t n) { return crc32_compute(p, n, 0xFFFFFFFFu); }

bool is_entry(const credstore_entry* e) { return e && e->tag == 1; }
bool is_store(const credstore* s) { return s && s->tag == 0; }

std::unique_ptr<credstore>& current_slot() {
  static std::unique_ptr<credstore> current;
  return current;
}

// Parses the plain store image; false on any malformed record.
bool parse_image(const std::vector<uint8_t>& img, credstore& store) {
  size_t pos = 0, n = img.size();
  while (n - pos >= 32) {
    const uint8_t* h = img.data() + pos;
    uint32_t rec = le32(h);
    // A record shorter than its own header would never advance: malformed.
    if (rec < 32 || rec > n - pos) return false;
    auto e = std::make_unique<credstore_entry>();
    e->store = &store;
    e->id = le32(h + 8) | uint64_t(le32(h + 12)) << 32;
    e->owner = le32(h + 16) | uint64_t(le32(h + 20)) << 32;
    e->kinds = le32(h + 24) | uint64_t(le32(h + 28)) << 32;
    size_t sp = pos + 32, end = pos + rec;
    while (end - sp > 11) {
      const uint8_t* s = img.data() + sp;
      uint32_t slen = le32(s);
      if (slen < 12 || slen > end - sp) return false;
      auto slot = std::make_unique<credstore_slot>();
      slot->entry = e.get();
      slot->number = le32(s + 4);
      slot->check = le32(s + 8);
      slot->scrambled.assign(s + 12, s + slen);
      e->slots.push_back(std::move(slot));
      sp += slen;
    }
    if (sp != end) return false;
    store.entries.push_back(std::move(e));
    pos = end;
  }
  return pos == n;
}

std::vector<uint8_t> queue_bytes(const MemQ& q, uint32_t offset, uint32_t n) {
  std::vector<uint8_t> v(n);
  if (n && !q.peek(v.data(), n, offset)) v.clear();
  return v;
}

}  // namespace

credstore_slot* credstore_entry::find_slot(uint32_t number) const {
  for (auto& s : slots)
    if (s->number == number) return s.get();
  return nullptr;
}

credstore_secret::~credstore_secret() {
  OPENSSL_cleanse(&key, sizeof key);
  if (!scrambled.empty()) OPENSSL_cleanse(scrambled.data(), scrambled.size());
}

credstore* credstore_current() { return current_slot().get(); }

std::unique_ptr<credstore> credstore_set_current(std::unique_ptr<credstore> store) {
  std::swap(current_slot(), store);
  return store;
}

void credstore_serialize(const credstore_entry* e, MemQ& q) {
  if (!is_entry(e)) return;
  std::vector<uint8_t> rec;
  put32(rec, 0);  // record length, patched below
  put32(rec, 0);
  put32(rec, static_cast<uint32_t>(e->id));
  put32(rec, static_cast<uint32_t>(e->id >> 32));
  put32(rec, static_cast<uint32_t>(e->owner));
  put32(rec, static_cast<uint32_t>(e->owner >> 32));
  put32(rec, static_cast<uint32_t>(e->kinds));
  put32(rec, static_cast<uint32_t>(e->kinds >> 32));
  for (auto& s : e->slots) {
    put32(rec, static_cast<uint32_t>(12 + s->scrambled.size()));
    put32(rec, s->number);
    put32(rec, s->check);
    rec.insert(rec.end(), s->scrambled.begin(), s->scrambled.end());
  }
  uint32_t len = static_cast<uint32_t>(rec.size());
  for (int i = 0; i < 4; ++i) rec[i] = static_cast<uint8_t>(len >> (8 * i));
  q.append(rec.data(), rec.size());
}

int credstore_save(MemQ* out) {
  credstore* store = credstore_current();
  if (!out || !is_store(store)) return 1;
  MemQ image;
  for (auto& e : store->entries) credstore_serialize(e.get(), image);
  uint32_t plain_len = image.count();

  std::unique_ptr<rand_key> key;
  if (open_persisted_key(key, "kxcredentials", true) != 0) return 4;
  MemQ form;
  if (rand_encrypt(image, form, *key) != 0) return 4;
  key.reset();

  std::vector<uint8_t> blocks = queue_bytes(form, 4, form.count() - 4);
  std::vector<uint8_t> sha;
  // An image without its check value would be refused by the next load, losing every credential.
  if (blocks.empty() || !hashSha256(sha, blocks.data(), blocks.size()) || sha.size() != 32) return 4;

  std::vector<uint8_t> hdr;
  put32(hdr, credstore_magic);
  put32(hdr, credstore_magic2);
  hdr.insert(hdr.end(), sha.begin(), sha.end());
  put32(hdr, static_cast<uint32_t>(blocks.size()));
  put32(hdr, plain_len);
  out->append(hdr.data(), hdr.size());
  out->transfer(form, form.count());
  return 0;
}

int credstore_parse_image(const MemQ& image, std::unique_ptr<credstore>& out) {
  out.reset();
  std::vector<uint8_t> img = queue_bytes(image, 0, image.count());
  auto store = std::make_unique<credstore>();
  const bool ok = parse_image(img, *store);
  OPENSSL_cleanse(img.data(), img.size());
  if (!ok) return 3;
  out = std::move(store);
  return 0;
}

int credstore_load(const MemQ& file, std::unique_ptr<credstore>& out) {
  out.reset();
  uint32_t total = file.count();
  if (total < 32) return 3;
  uint8_t h[48];
  file.peek(h, 32, 0);
  uint32_t m1 = le32(h), m2 = le32(h + 4);
  if (m2 != credstore_magic2) return 3;

  if (m1 == credstore_magic_old) {
    uint64_t c = le32(h + 24), nblob = le32(h + 28);
    if (total != 32 + c + nblob) return 3;
    std::vector<uint8_t> rest = queue_bytes(file, 32, total - 32);
    MD5 md5;
    md5.update(rest.data(), rest.size());
    md5.finalize();
    if (std::memcmp(md5.digest().data(), h + 8, 16) != 0) return 3;
    MemQ in, plain;
    in.append(h + 28, 4);
    in.append(rest.data(), rest.size());
    if (!decrypt_legacy_keys(in, plain)) return 3;
    std::vector<uint8_t> img = queue_bytes(plain, 0, plain.count());
    auto store = std::make_unique<credstore>();
    if (!parse_image(img, *store)) return 3;
    out = std::move(store);
    return 16;
  }
  if (m1 != credstore_magic || total < 52) return 3;
  file.peek(h, 48, 0);
  uint64_t c = le32(h + 40);
  uint32_t plain_len = le32(h + 44);
  if (total != c + 52) return 3;
  uint8_t form_len[4];
  file.peek(form_len, 4, 48);
  std::vector<uint8_t> blocks = queue_bytes(file, 52, static_cast<uint32_t>(c));
  std::vector<uint8_t> sha;
  if (!hashSha256(sha, blocks.data(), blocks.size()) || sha.size() != 32 ||
      std::memcmp(sha.data(), h + 8, 32) != 0)
    return 3;
  // The two length words lie outside the SHA-256: they must agree with each other and the blocks.
  if (le32(form_len) != plain_len || c % rand_block_size != 0 || plain_len > c) return 3;
  if (c < rand_block_size) {
    service_logger()->error("rand_decrypt: initial check failed!");
    return 3;
  }
  std::unique_ptr<rand_key> key;
  if (open_persisted_key(key, "kxcredentials", false) != 0) return 3;
  MemQ in, plain;
  in.append(form_len, 4);
  in.append(blocks.data(), blocks.size());
  if (rand_decrypt(in, plain, *key) != 0) return 3;
  std::vector<uint8_t> img = queue_bytes(plain, 0, plain.count());
  auto store = std::make_unique<credstore>();
  bool ok = parse_image(img, *store);
  OPENSSL_cleanse(img.data(), img.size());
  if (!ok) return 3;
  out = std::move(store);
  return 0;
}

int credstore_find(const credstore* store, credstore_entry** out, uint64_t id) {
  if (out) *out = nullptr;
  if (!is_store(store) || !out) return 1;
  for (auto& e : store->entries)
    if (e->id == id) {
      *out = e.get();
      return 0;
    }
  return 4;
}

int credstore_add(credstore* store, credstore_entry** out, uint64_t id, uint64_t owner, uint64_t kinds) {
  if (out) *out = nullptr;
  if (!is_store(store)) return 1;
  credstore_entry* found;
  if (credstore_find(store, &found, id) == 0) return 5;
  auto e = std::make_unique<credstore_entry>();
  e->store = store;
  e->id = id;
  e->owner = owner;
  e->kinds = kinds;
  if (out) *out = e.get();
  store->entries.push_back(std::move(e));
  return 0;
}

int credstore_remove(credstore* store, uint64_t id) {
  if (!is_store(store)) return 1;
  auto it = std::find_if(store->entries.begin(), store->entries.end(), [&](auto& e) { return e->id == id; });
  if (it == store->entries.end()) return 4;
  store->entries.erase(it);
  return 0;
}

int credstore_set_secret(credstore_entry* entry, uint32_t number, const void* bytes, uint32_t length,
                         uint64_t key, credstore_slot** out) {
  if (out) *out = nullptr;
  if (!is_entry(entry)) return 1;
  if (!bytes) return 2;
  if (entry->find_slot(number)) return 5;
  std::vector<uint8_t> scrambled(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
  if (!scramble_bytes(scrambled.data(), scrambled.size(), key)) return 2;
  auto slot = std::make_unique<credstore_slot>();
  slot->entry = entry;
  slot->number = number;
  slot->check = plain_check(bytes, length);
  slot->scrambled = std::move(scrambled);
  if (out) *out = slot.get();
  entry->slots.push_back(std::move(slot));
  return 0;
}

int credstore_remove_secret(credstore_entry* entry, uint32_t number) {
  if (!is_entry(entry)) return 1;
  auto it = std::find_if(entry->slots.begin(), entry->slots.end(), [&](auto& s) { return s->number == number; });
  if (it == entry->slots.end()) return 4;
  entry->slots.erase(it);
  return 0;
}

int credstore_open_secret(const credstore_slot* slot, std::unique_ptr<credstore_secret>& out,
                          credstore_key_callback callback, void* arg) {
  out.reset();
  if (!slot || slot->tag != 2 || !is_entry(slot->entry)) return 1;
  if (!callback) return 2;
  uint64_t key = 0;
  if (!callback(slot->entry->owner, arg, &key)) return 6;
  auto s = std::make_unique<credstore_secret>();
  s->key = key;
  s->kinds = slot->entry->kinds;
  s->check = slot->check;
  s->scrambled = slot->scrambled;
  OPENSSL_cleanse(&key, sizeof key);
  out = std::move(s);
  return 0;
}

int credstore_read_secret(const credstore_secret* secret, secret_text& out, uint64_t kind) {
  out.clear();
  if (!secret || secret->tag != 3) return 1;
  if (kind == 0 || (kind & (kind - 1)) != 0) return 2;
  if (dc_restricted.load()) {
    if (kind == 4) return 9;
    if (kind == 8) return 10;
  }
  if (!(secret->kinds & kind)) {
    switch (kind) {
      case 1: return 7;
      case 2: return 8;
      case 4: return 9;
      case 8: return 10;
      case 16: return 11;
      case 32: return 12;
      case 64: return 13;
      case 128: return 14;
      case 0x8000: return 15;
      default: return 4;
    }
  }
  std::vector<uint8_t> plain = secret->scrambled;
  if (!scramble_bytes(plain.data(), plain.size(), secret->key)) return 6;
  bool match = plain_check(plain.data(), plain.size()) == secret->check;
  if (match) out = secret_text(plain.data(), plain.size());
  secret_fill_ff(plain.data(), plain.size());
  return match ? 0 : 6;
}
