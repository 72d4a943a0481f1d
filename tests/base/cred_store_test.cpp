#include "base/cred_store.h"
#include "base/dc_restricted.h"
#include "base/digest.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

bool key_of_owner(uint64_t owner, void* arg, uint64_t* key) {
  if (owner != 77) return false;
  *key = *static_cast<uint64_t*>(arg);
  return true;
}

class CredStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kx_cred_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    platform::set_keys_folder(root_ + "\\keys");
    credstore_set_current(std::make_unique<credstore>());
  }
  void TearDown() override {
    credstore_set_current(nullptr);
    dc_restricted = false;
    platform::set_keys_folder(".\\keys");
    std::filesystem::remove_all(root_);
  }

  // Adds entry `id` (owner 77) with slots 0 and 1 under key_.
  credstore_entry* add(uint64_t id, uint64_t kinds) {
    credstore_entry* e = nullptr;
    EXPECT_EQ(credstore_add(credstore_current(), &e, id, 77, kinds), 0);
    EXPECT_EQ(credstore_set_secret(e, 0, "admin", 5, key_, nullptr), 0);
    EXPECT_EQ(credstore_set_secret(e, 1, "s3cret!", 7, key_, nullptr), 0);
    return e;
  }

  int read(credstore_entry* e, uint32_t slot, uint64_t kind, secret_text& out) {
    std::unique_ptr<credstore_secret> opened;
    int rc = credstore_open_secret(e->find_slot(slot), opened, key_of_owner, &key_);
    if (rc) return rc;
    return credstore_read_secret(opened.get(), out, kind);
  }

  std::string root_;
  uint64_t key_ = 0x5eed5eed12345678ull;
};

}  // namespace

TEST_F(CredStore, EntriesAndSlotsAnswerTheirCodes) {
  credstore* s = credstore_current();
  credstore_entry* e = add(1001, 1 | 2 | 4);
  credstore_entry* found = nullptr;
  EXPECT_EQ(credstore_find(s, &found, 1001), 0);
  EXPECT_EQ(found, e);
  EXPECT_EQ(credstore_find(s, &found, 9), 4);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(credstore_find(nullptr, &found, 1001), 1);
  EXPECT_EQ(credstore_add(s, nullptr, 1001, 1, 1), 5);
  EXPECT_EQ(credstore_set_secret(e, 1, "other", 5, key_, nullptr), 5);
  EXPECT_EQ(credstore_set_secret(e, 2, nullptr, 0, key_, nullptr), 2);
  EXPECT_EQ(credstore_set_secret(nullptr, 2, "x", 1, key_, nullptr), 1);
  // Wrong object kinds are refused by their tag.
  EXPECT_EQ(credstore_set_secret(reinterpret_cast<credstore_entry*>(s), 2, "x", 1, key_, nullptr), 1);

  secret_text t;
  ASSERT_EQ(read(e, 1, 2, t), 0);
  EXPECT_EQ(t.view(), "s3cret!");  // the set_secret with a slot in use changed nothing
  EXPECT_EQ(t.c_str()[7], '\0');
  EXPECT_NE(std::string(e->find_slot(1)->scrambled.begin(), e->find_slot(1)->scrambled.end()), "s3cret!");

  EXPECT_EQ(credstore_remove_secret(e, 3), 4);
  EXPECT_EQ(credstore_remove_secret(e, 0), 0);
  EXPECT_EQ(e->find_slot(0), nullptr);
  EXPECT_EQ(credstore_remove(s, 5), 4);
  EXPECT_EQ(credstore_remove(s, 1001), 0);
  EXPECT_TRUE(s->entries.empty());
}

TEST_F(CredStore, ReadingChecksKindKeyAndCheckValue) {
  credstore_entry* e = add(5, 1 | 4 | 8 | 0x10000);
  secret_text t;
  struct Case { uint64_t kind; int code; };
  for (Case c : {Case{1, 0}, Case{3, 2}, Case{0, 2}, Case{2, 8}, Case{16, 11}, Case{32, 12}, Case{64, 13},
                 Case{128, 14}, Case{0x8000, 15}, Case{0x100, 4}, Case{0x4000, 4}, Case{0x10000, 0},
                 Case{0x20000, 4}, Case{1ull << 40, 4}}) {
    EXPECT_EQ(read(e, 1, c.kind, t), c.code) << c.kind;
    EXPECT_EQ(t.held(), c.code == 0) << c.kind;
  }
  EXPECT_EQ(read(e, 1, 4, t), 0);
  dc_restricted = true;
  EXPECT_EQ(read(e, 1, 4, t), 9);
  EXPECT_EQ(read(e, 1, 8, t), 10);
  EXPECT_EQ(read(e, 1, 1, t), 0);
  dc_restricted = false;

  // The callback refuses another owner's key; a missing callback is missing data.
  std::unique_ptr<credstore_secret> opened;
  e->owner = 78;
  EXPECT_EQ(credstore_open_secret(e->find_slot(1), opened, key_of_owner, &key_), 6);
  EXPECT_EQ(credstore_open_secret(e->find_slot(1), opened, nullptr, nullptr), 2);
  EXPECT_EQ(opened, nullptr);
  e->owner = 77;

  // Wrong key, or altered scrambled bytes: the check value fails, no text comes out.
  uint64_t wrong = key_ + 1;
  ASSERT_EQ(credstore_open_secret(e->find_slot(1), opened, key_of_owner, &wrong), 0);
  EXPECT_EQ(credstore_read_secret(opened.get(), t, 1), 6);
  EXPECT_FALSE(t.held());
  e->find_slot(1)->scrambled[3] ^= 0x01;
  EXPECT_EQ(read(e, 1, 1, t), 6);
  EXPECT_FALSE(t.held());
}

TEST_F(CredStore, SavedImageLoadsBackAndAnyChangedByteFailsBeforeDecrypting) {
  add(1, 1);
  add(0x123456789abcull, 0x4000 | 2);
  MemQ file;
  ASSERT_EQ(credstore_save(&file), 0);
  ASSERT_GE(file.count(), 48u + 4 + 1024);
  uint8_t h[8];
  file.peek(h, 8, 0);
  EXPECT_EQ(h[0] | h[1] << 8 | h[2] << 16 | uint32_t(h[3]) << 24, credstore_magic);

  std::unique_ptr<credstore> loaded;
  ASSERT_EQ(credstore_load(file, loaded), 0);
  ASSERT_EQ(loaded->entries.size(), 2u);
  credstore_entry* e = loaded->entries[1].get();
  EXPECT_EQ(e->id, 0x123456789abcull);
  EXPECT_EQ(e->owner, 77u);
  EXPECT_EQ(e->kinds, 0x4002u);
  EXPECT_EQ(e->store, loaded.get());
  secret_text t;
  ASSERT_EQ(read(e, 0, 2, t), 0);
  EXPECT_EQ(t.view(), "admin");

  // With the key file gone, a good image reaches the key and fails there (logged)...
  std::ostringstream log;
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("t", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  std::filesystem::rename(root_ + "/keys/kxcredentials", root_ + "/keys/saved");
  EXPECT_EQ(credstore_load(file, loaded), 3);
  EXPECT_NE(log.str().find("NCryptCreatePersistedKey failed, NTSTATUS 0x80090016"), std::string::npos) << log.str();
  log.str("");
  // ...while a changed image is refused before the key is even looked for.
  std::string bytes = file.to_string();
  for (size_t i : {size_t(0), size_t(9), size_t(40), size_t(44), size_t(48), size_t(52), size_t(60), bytes.size() - 1}) {
    std::string changed = bytes;
    changed[i] ^= 0x20;
    MemQ q;
    q.append(changed);
    EXPECT_EQ(credstore_load(q, loaded), 3) << i;
    EXPECT_EQ(loaded, nullptr);
  }
  EXPECT_EQ(log.str(), "");
  spdlog::set_default_logger(previous);
  std::filesystem::rename(root_ + "/keys/saved", root_ + "/keys/kxcredentials");
  EXPECT_EQ(credstore_load(file, loaded), 0);
}

TEST_F(CredStore, EmptyAndMalformedImages) {
  std::unique_ptr<credstore> loaded;
  MemQ empty;
  EXPECT_EQ(credstore_load(empty, loaded), 3);
  MemQ file;
  ASSERT_EQ(credstore_save(&file), 0);  // an empty store
  EXPECT_EQ(file.count(), 48u + 4 + 1024);
  ASSERT_EQ(credstore_load(file, loaded), 0);
  EXPECT_TRUE(loaded->entries.empty());

  EXPECT_EQ(credstore_save(nullptr), 1);
  auto keep = credstore_set_current(nullptr);
  EXPECT_EQ(credstore_save(&file), 1);
  credstore_set_current(std::move(keep));

  // Plain images with bad record lengths, encrypted properly: refused after decryption.
  auto save_image = [&](const std::vector<uint8_t>& img) {
    std::unique_ptr<rand_key> key;
    EXPECT_EQ(open_persisted_key(key, "kxcredentials", true), 0);
    MemQ in, form, out;
    in.append(img.data(), img.size());
    rand_encrypt(in, form, *key);
    std::string f = form.to_string();
    std::vector<uint8_t> sha;
    hashSha256(sha, f.data() + 4, f.size() - 4);
    uint8_t hdr[48] = {0x64, 0x3A, 0x72, 0xF1, 0x65, 0x60, 0x64, 0xB3};
    std::memcpy(hdr + 8, sha.data(), 32);
    uint32_t c = static_cast<uint32_t>(f.size() - 4), l = static_cast<uint32_t>(img.size());
    std::memcpy(hdr + 40, &c, 4);
    std::memcpy(hdr + 44, &l, 4);
    out.append(hdr, 48);
    out.append(f);
    return out.to_string();
  };
  std::vector<uint8_t> entry(32, 0);
  entry[0] = 32;
  struct Case { std::vector<uint8_t> img; int code; };
  std::vector<uint8_t> tail5 = entry;
  tail5.resize(37, 0);                       // 5 bytes behind the last record
  std::vector<uint8_t> zero_len(32, 0);      // a record length of 0
  std::vector<uint8_t> too_long = entry;
  too_long[0] = 40;                          // longer than what remains
  std::vector<uint8_t> slot_bad = entry;
  slot_bad[0] = 44;
  slot_bad.resize(44, 0);                    // a slot of length 0
  for (const Case& c : {Case{entry, 0}, Case{tail5, 3}, Case{zero_len, 3}, Case{too_long, 3}, Case{slot_bad, 3}}) {
    MemQ q;
    q.append(save_image(c.img));
    EXPECT_EQ(credstore_load(q, loaded), c.code);
  }
}

TEST_F(CredStore, OlderFormIsCheckedButCannotBeDecryptedHere) {
  // Header {magic, magic2, MD5 of the rest, C, N}, a 0-byte key blob and 16 bytes of ciphertext.
  std::string rest(16, 'c');
  MD5 md5;
  md5.update(rest.data(), rest.size());
  md5.finalize();
  uint8_t hdr[32] = {0x63, 0x3A, 0x72, 0xF1, 0x65, 0x60, 0x64, 0xB3};
  std::memcpy(hdr + 8, md5.digest().data(), 16);
  hdr[24] = 16;
  MemQ q;
  q.append(hdr, 32);
  q.append(rest);
  std::unique_ptr<credstore> loaded;
  EXPECT_EQ(credstore_load(q, loaded), 3);
  EXPECT_EQ(loaded, nullptr);
}
