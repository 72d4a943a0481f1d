/*
 * Keeps the credential store on disk between runs and makes the password-sealed copy for backups.
 * load_database records the path, reads the file and makes the decoded store current; a missing
 * file instead gets an empty store written at once. Later changes go out through
 * credentials_db_save, which writes to the recorded path and so needs an earlier load. The backup
 * side reads the file again rather than the store in memory, and seals its serialised entries
 * under a password-derived key. The path mutex covers the recorded path and the last failure text,
 * not the store.
 */
#include "config/credentials_db.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/cred_store.h"
#include "base/file_obj.h"
#include "base/file_replace.h"
#include "base/impersonation.h"
#include "base/logger.h"
#include "base/memq.h"
#include "config/config_backup.h"
#include "config/record_file.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace {

constexpr const char* corrupt_line =
    "********* credentials database is corrupt. impersonation, accounts, and passwords are offline ************";
constexpr const char* not_created_line =
    "********* credentials database could not be created. impersonation, accounts, and passwords are offline "
    "************";
// The count comes from a stored header and decides how long key derivation runs, so a damaged one
// must not keep the reader busy. The bound also fits the int that derive_key casts to.
constexpr uint32_t max_iterations = 50000000;
// The head is 4 bytes of magic, 4 of iterations, 16 of salt and 12 of nonce, 36 in all; with the
// 16-byte tag that makes the 52 bytes of credentials_backup_overhead.
constexpr size_t salt_size = 16, nonce_size = 12, tag_size = 16, head_size = 36;

std::mutex& path_mutex() {
  static std::mutex m;
  return m;
}
// Empty until the first load and again after credentials_db_close; a save refuses to run then.
// Touch it under path_mutex.
std::string& remembered_path() {
  static std::string path;
  return path;
}

// Byte by byte, so neither alignment nor the machine's byte order matters: 4B 58 47 31 reads as
// 0x3147584B.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A contiguous copy of a queue, wiped when it goes (store images hold scrambled secrets).
struct wiped_bytes {
  // Not resized after construction: a reallocation would free a block that the destructor could no
  // longer wipe.
  std::vector<uint8_t> v;
  explicit wiped_bytes(size_t n) : v(n) {}
  explicit wiped_bytes(const MemQ& q) : v(q.count()) {
    if (!v.empty()) q.peek(v.data(), static_cast<uint32_t>(v.size()), 0);
  }
  ~wiped_bytes() {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
  }
  wiped_bytes(const wiped_bytes&) = delete;
  wiped_bytes& operator=(const wiped_bytes&) = delete;
};

// The pointer is null when the allocation failed, so users test it before the first EVP call.
// Copying is off because two owners would free one context.
struct cipher_ctx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~cipher_ctx() { EVP_CIPHER_CTX_free(p); }
  cipher_ctx(const cipher_ctx&) = delete;
  cipher_ctx& operator=(const cipher_ctx&) = delete;
  cipher_ctx() = default;
};

bool derive_key(std::string_view password, const uint8_t* salt, uint32_t iterations, uint8_t key[32]) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(salt_size),
                           static_cast<int>(iterations), EVP_sha256(), 32, key) == 1;
}

// Runs of backslashes after the first character become one (a leading double backslash stays).
std::string collapse_backslashes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // The size test lets a second leading backslash through: "\\\\srv\\\\cfg" with doubled
    // separators keeps its first pair, and the pair before "cfg" becomes one.
    if (c == '\\' && out.size() >= 2 && out.back() == '\\') continue;
    out += c;
  }
  return out;
}

}  // namespace

std::string credentials_db_path() { return config_store_root() + "\\config\\cred\\credentials.db"; }

namespace {

enum class load_result {
  loaded,
  refused,        // unreadable, fails a test or does not decrypt: the file stays as it is
  not_created,    // a first start whose new file could not be written: no file yet
  not_rewritten,  // an older form, loaded and current, that could not be rewritten
};

// Writes the current store to `path`: 0, else the Windows error (the key's own when it could not
// be made); ERROR_INVALID_DATA when encryption failed.
uint32_t write_current(const std::string& path) {
  if (!credstore_current()) return platform::ERROR_INVALID_DATA;
  MemQ bytes;
  // Cleared first, so that a code left by some earlier call is not reported as the reason when
  // encryption fails without setting one.
  platform::set_last_error(platform::ERROR_SUCCESS);
  if (credstore_save(&bytes) != 0) {
    const uint32_t err = platform::last_error();
    return err ? err : platform::ERROR_INVALID_DATA;
  }
  // Its folder is made here too, so a folder that cannot be made is named with its own reason.
  if (make_dirs_for_file(path) && file_replace(path, bytes, true)) return platform::ERROR_SUCCESS;
  // Zero means success to the callers, so a failure that left no error code is given a general
  // write fault.
  const uint32_t err = platform::last_error();
  return err ? err : platform::ERROR_WRITE_FAULT;
}

load_result load_database() {
  if (credstore_current()) return load_result::refused;
  const std::string path = credentials_db_path();
  {
    // Recorded before the read because the rewrite of an older form, further down, saves through
    // this path.
    std::lock_guard<std::mutex> lock(path_mutex());
    remembered_path() = path;
  }
  MemQ file;
  if (!config_backup_read_file(path, file, nullptr)) {
    const uint32_t err = platform::last_error();
    // Only a missing file (or its missing folder) is a first start: any other failure must not
    // replace what is there.
    if (err != platform::ERROR_FILE_NOT_FOUND && err != platform::ERROR_PATH_NOT_FOUND) {
      service_logger()->error("credentials database {} cannot be read - {}", path, platform::win32_error_message(err));
      return load_result::refused;
    }
    // write_current serialises the current store, so the empty one has to be current before the
    // call. If the write fails it is withdrawn again, and no credentials are accepted that no file
    // holds.
    credstore_set_current(std::make_unique<credstore>());
    if (const uint32_t rc = write_current(path)) {
      credstore_set_current(nullptr);
      service_logger()->error("credentials database {} could not be created - {}", path,
                              platform::win32_error_message(rc));
      return load_result::not_created;
    }
    return load_result::loaded;
  }
  std::unique_ptr<credstore> store;
  const int rc = credstore_load(file, store);
  // Zero is the current form and 16 the older one; both give a usable store.
  if (rc != 0 && rc != 16) return load_result::refused;
  credstore_set_current(std::move(store));
  // A file in the current form is not written again. With 16 and a full disk the answer is
  // not_rewritten, yet the store stays current.
  return rc == 0 || credentials_db_save() ? load_result::loaded : load_result::not_rewritten;
}

}  // namespace

bool credentials_db_startup() {
  make_dirs(config_store_root() + "\\config\\cred");
  switch (load_database()) {
    case load_result::loaded:
      return true;
    case load_result::refused:
      service_logger()->error(corrupt_line);
      return false;
    case load_result::not_created:
      // Nothing is corrupt: there is no database yet, and the next start tries again.
      service_logger()->error(not_created_line);
      return false;
    case load_result::not_rewritten:
      return false;  // the store is loaded; the failed rewrite has its own line
  }
  return false;
}

// False does not prove that no store is current: an older file that loaded but could not be
// rewritten also ends here.
bool credentials_db_load() { return load_database() == load_result::loaded; }

// The path is not recorded here, so a save in a process that has only read the database fails as
// not loaded.
bool credentials_db_read(std::string* why) {
  auto refused = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  if (why) why->clear();
  if (credstore_current()) return refused("a credentials store is loaded already");
  MemQ file;
  if (!config_backup_read_file(credentials_db_path(), file, nullptr)) {
    std::string text = platform::win32_error_message(platform::last_error());
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return refused(text.empty() ? "error " + std::to_string(platform::last_error()) : text);
  }
  std::unique_ptr<credstore> store;
  const int rc = credstore_load(file, store);
  if (rc != 0 && rc != 16)
    return refused("it is damaged or was not written with this machine's keys (its test or decryption failed)");
  credstore_set_current(std::move(store));
  return true;
}

bool credentials_db_save(std::string* why) {
  std::string path;
  {
    // The lock is held just for the copy, not during the disk write, and is taken again below for
    // the failure text.
    std::lock_guard<std::mutex> lock(path_mutex());
    path = remembered_path();
  }
  if (!credstore_current() || path.empty()) {
    if (why) *why = "the credentials database is not loaded";
    return false;
  }
  const uint32_t rc = write_current(path);
  // Said once per change: a full disk fails every change until space is back.
  static std::string said;
  std::lock_guard<std::mutex> lock(path_mutex());
  if (rc == platform::ERROR_SUCCESS) {
    if (!said.empty()) service_logger()->info("credentials database {} is written again", path);
    said.clear();
    return true;
  }
  const std::string text = platform::win32_error_message(rc);
  // Three saves failing with the same text log one line, a different text logs another, and the
  // first success afterwards logs the recovery and clears the text.
  if (said != text) service_logger()->error("credentials database {} could not be written - {}", path, text);
  said = text;
  if (why) {
    *why = text;
    while (!why->empty() && (why->back() == '.' || why->back() == ' ')) why->pop_back();
  }
  return false;
}

bool credentials_db_remove(const std::vector<uint64_t>& ids, unsigned& removed, std::string& why) {
  removed = 0;
  credstore* store = credstore_current();
  if (!store) return true;
  // Taken out with their places, so a failed write can put them back in the file's order.
  std::vector<std::pair<size_t, std::unique_ptr<credstore_entry>>> taken;
  // The index moves on only when an entry stays; after an erase the next entry already sits at the
  // same index.
  for (size_t i = 0; i < store->entries.size();) {
    const uint64_t id = store->entries[i] ? store->entries[i]->id : 0;
    bool named = false;
    for (uint64_t want : ids) named = named || (store->entries[i] && want == id);
    if (!named) {
      ++i;
      continue;
    }
    // Adding the number already taken turns the shrunken index back into the original one.
    // Removing B and C from A B C D finds both at index 1 and records 1 and 2.
    taken.emplace_back(i + taken.size(), std::move(store->entries[i]));
    store->entries.erase(store->entries.begin() + static_cast<std::ptrdiff_t>(i));
  }
  removed = static_cast<unsigned>(taken.size());
  // With nothing taken the file is not written. After a good save the taken entries are freed on
  // return.
  if (taken.empty() || credentials_db_save(&why)) return true;
  // Going back in ascending order keeps each recorded place valid: B returns to 1 before C returns
  // to 2.
  for (auto& [at, entry] : taken)
    store->entries.insert(store->entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  removed = 0;
  return false;
}

bool credentials_backup_encrypt(const MemQ& image, std::string_view password, MemQ& out) {
  wiped_bytes plain(image);
  uint8_t head[head_size];
  put32(head, credentials_backup_magic);
  put32(head + 4, credentials_backup_iterations);
  // Salt and nonce are drawn anew for each call, since GCM must not meet the same key and nonce
  // twice. They fill bytes 8 to 35 and complete the head before it is authenticated.
  if (RAND_bytes(head + 8, static_cast<int>(salt_size + nonce_size)) != 1) return false;
  uint8_t key[32];
  bool ok = derive_key(password, head + 8, credentials_backup_iterations, key);
  std::vector<uint8_t> sealed(plain.v.size() + tag_size);
  cipher_ctx ctx;
  // The pass over the head sets len too, but the pass over the data overwrites it, so len + fin
  // counts image bytes alone.
  int len = 0, fin = 0;
  // The order is fixed by GCM: nonce length before key and nonce, the head as authenticated data
  // before the image, and the tag after the final call. The first failure skips the rest.
  ok = ok && ctx.p && EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size), nullptr) == 1 &&
       EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, key, head + 8 + salt_size) == 1 &&
       EVP_EncryptUpdate(ctx.p, nullptr, &len, head, static_cast<int>(head_size)) == 1 &&
       EVP_EncryptUpdate(ctx.p, sealed.data(), &len, plain.v.data(), static_cast<int>(plain.v.size())) == 1 &&
       EVP_EncryptFinal_ex(ctx.p, sealed.data() + len, &fin) == 1 &&
       static_cast<size_t>(len + fin) == plain.v.size() &&
       EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size), sealed.data() + plain.v.size()) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return false;
  // Appended last, so a failure above leaves the output as it was.
  out.append(head, head_size);
  out.append(sealed.data(), sealed.size());
  return true;
}

credentials_backup_result credentials_backup_open(const void* bytes, size_t n, std::string_view password,
                                                  MemQ& image) {
  using r = credentials_backup_result;
  const auto* p = static_cast<const uint8_t*>(bytes);
  // The size is tested before the subtraction, which would otherwise wrap. Exactly 52 bytes is an
  // empty image, and the upper limit keeps the body within OpenSSL's int lengths.
  if (!p || n < credentials_backup_overhead || n - credentials_backup_overhead > 0x7FFFFFFF) return r::undecryptable;
  if (le32(p) != credentials_backup_magic) return r::undecryptable;
  const uint32_t iterations = le32(p + 4);
  // Checked before use, because the tag that authenticates the head can be tested only once the
  // key has been derived with this count.
  if (iterations < credentials_backup_iterations || iterations > max_iterations) return r::undecryptable;
  const size_t body = n - credentials_backup_overhead;
  uint8_t key[32];
  if (!derive_key(password, p + 8, iterations, key)) return r::undecryptable;
  wiped_bytes plain(body);
  uint8_t tag[tag_size];
  std::memcpy(tag, p + head_size + body, tag_size);
  cipher_ctx ctx;
  int len = 0, fin = 0;
  const bool ok =
      ctx.p && EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, key, p + 8 + salt_size) == 1 &&
      EVP_DecryptUpdate(ctx.p, nullptr, &len, p, static_cast<int>(head_size)) == 1 &&
      EVP_DecryptUpdate(ctx.p, plain.v.data(), &len, p + head_size, static_cast<int>(body)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.p, plain.v.data() + len, &fin) == 1 && static_cast<size_t>(len + fin) == body;
  OPENSSL_cleanse(key, sizeof key);
  // A failed tag cannot tell a wrong password from changed bytes, so both share one answer. The
  // plain bytes reach the caller only past this point.
  if (!ok) return r::rejected;
  image.append(plain.v.data(), plain.v.size());
  return r::ok;
}

bool credentials_backup_decrypt(const void* bytes, size_t n, std::string_view password, MemQ& image) {
  return credentials_backup_open(bytes, n, password, image) == credentials_backup_result::ok;
}

bool credentials_db_backup_copy(std::string_view config_folder, cred_access* backup, MemQ& directory, MemQ& data) {
  std::string path = collapse_backslashes(std::string(config_folder) + "\\credentials.db");
  if (path.size() > 292 || !backup || !backup->is_open()) return false;

  MemQ file;
  uint64_t last_write = 0;
  if (!config_backup_read_file(path, file, &last_write)) return false;
  std::unique_ptr<credstore> store;
  // The older form answers 16: the service rewrites it at start-up, so a backup only meets it when
  // that failed, and then it is not copied.
  if (credstore_load(file, store) != 0) return false;
  MemQ image;
  for (auto& e : store->entries) credstore_serialize(e.get(), image);
  store.reset();

  secret_text password;
  if (cred_secret_read_one(*backup, password) != 0 || password.empty()) return false;
  MemQ sealed;
  const bool ok = credentials_backup_encrypt(image, password.view(), sealed);
  password.clear();
  // The image's blocks hold scrambled secrets: wipe them before they go back to the allocator.
  image.for_each_piece([](std::span<char> piece) { OPENSSL_cleanse(piece.data(), piece.size()); });
  if (!ok) return false;

  // Offset and size are taken before the transfer changes the queues. The offset counts the
  // backup's header too: 1000 bytes already in data give 1000 plus config_backup_header_size.
  // Every step that can answer false lies above, so a refusal appends nothing.
  const uint32_t offset = data.count() + config_backup_header_size;
  const uint32_t size = sealed.count();
  data.transfer(sealed, size);
  config_backup_append_record(directory, last_write, offset, size, config_backup_kind_credentials, "credentials.db");
  return true;
}

void credentials_db_close() {
  // Withdrawn from use first, so the wiping works on a store that is no longer current.
  std::unique_ptr<credstore> store = credstore_set_current(nullptr);
  if (store)
    for (auto& e : store->entries)
      for (auto& s : e->slots)
        if (!s->scrambled.empty()) OPENSSL_cleanse(s->scrambled.data(), s->scrambled.size());
  store.reset();
  std::lock_guard<std::mutex> lock(path_mutex());
  std::string& path = remembered_path();
  if (!path.empty()) OPENSSL_cleanse(path.data(), path.size());
  path.clear();
}
