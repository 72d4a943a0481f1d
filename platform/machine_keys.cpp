#include "platform/machine_keys.h"

#include "platform/errors.h"
#include "platform/layer_root.h"
#include "platform/paths.h"
#include "platform/temp_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

struct KeysFolder {
  std::mutex lock;
  std::string designed = ".\\keys";
};

KeysFolder& keys_state() {
  static KeysFolder s;
  return s;
}

bool plain_key_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

machine_key::file_stamp stamp_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
          int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

uint32_t read_key_file(const std::string& path, machine_key& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return win32_from_errno(errno);
  struct stat st;
  uint32_t rc = ERROR_SUCCESS;
  if (::fstat(fd, &st) != 0) {
    rc = win32_from_errno(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(machine_key::size)) {
    rc = ERROR_INVALID_DATA;
  } else if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    // A key others could have written or can read is no machine secret.
    rc = ERROR_ACCESS_DENIED;
  } else {
    size_t got = 0;
    while (got < machine_key::size) {
      ssize_t r = ::read(fd, key.data() + got, machine_key::size - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        rc = r < 0 ? win32_from_errno(errno) : ERROR_INVALID_DATA;
        break;
      }
      got += static_cast<size_t>(r);
    }
    if (rc == ERROR_SUCCESS) key.set_file(path, stamp_of(st));
  }
  ::close(fd);
  return rc;
}

bool random_bytes(uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::getrandom(p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Writes a new key under a temporary name (temp_files.h) and links it into place, so a reader
// never sees a partial key and two creators agree on one key (the loser of link() reads the
// winner's).
uint32_t create_key_file(const std::string& folder, const std::string& path) {
  machine_key fresh;
  if (!random_bytes(fresh.data(), machine_key::size)) return set_last_error_from_errno();
  std::string designed_tmp, tmp;
  int fd = create_temp_file(path, designed_tmp);
  if (fd < 0) return last_error();
  if (uint32_t rc = native_path(designed_tmp, tmp)) {
    ::close(fd);
    return rc;
  }
  uint32_t rc = ERROR_SUCCESS;
  if (::fchmod(fd, 0600) != 0) rc = win32_from_errno(errno);
  size_t put = 0;
  while (rc == ERROR_SUCCESS && put < machine_key::size) {
    ssize_t w = ::write(fd, fresh.data() + put, machine_key::size - put);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      rc = w < 0 ? win32_from_errno(errno) : ERROR_WRITE_FAULT;
      break;
    }
    put += static_cast<size_t>(w);
  }
  if (rc == ERROR_SUCCESS && ::fsync(fd) != 0) rc = win32_from_errno(errno);
  ::close(fd);
  if (rc == ERROR_SUCCESS && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)
    rc = win32_from_errno(errno);
  ::unlink(tmp.c_str());
  // The key's name reaches the disk before anything is sealed with it: a key lost in a crash would
  // leave everything it sealed unreadable.
  if (rc == ERROR_SUCCESS) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || ::fsync(dfd) != 0) rc = win32_from_errno(errno);
    if (dfd >= 0) ::close(dfd);
  }
  return rc;
}

}  // namespace

std::string keys_folder() {
  KeysFolder& s = keys_state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.designed;
}

void set_keys_folder(std::string designed) {
  KeysFolder& s = keys_state();
  std::lock_guard<std::mutex> g(s.lock);
  s.designed = std::move(designed);
}

machine_key::~machine_key() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

bool machine_key::file_unchanged() const {
  struct stat st;
  return !path_.empty() && ::stat(path_.c_str(), &st) == 0 && stamp_of(st) == stamp_;
}

// A keys folder watched for any change of its entries (written, replaced, renamed, removed, its
// modes): every page request of a cookie-bound session asks whether two key files are unchanged,
// and a stat of each cost more than the rest of the check, the more so with many requests at once.
struct machine_key::folder_watch {
  int fd = -1;
  std::atomic<uint64_t> changes{0};
  std::atomic<bool> live{true};  // false once the watch has ended (the folder went, or a read failed)
  ~folder_watch() {
    if (fd >= 0) ::close(fd);
  }
};

bool machine_key::file_known_unchanged() const {
  if (!watch_ || !watch_->live.load(std::memory_order_acquire)) return file_unchanged();
  const uint64_t changes = watch_->changes.load(std::memory_order_acquire);
  if (changes == seen_.load(std::memory_order_relaxed)) return true;
  // Something in the folder changed (often another file): the file itself decides.
  if (!file_unchanged()) return false;
  seen_.store(changes, std::memory_order_relaxed);
  return true;
}

namespace {

// Reads the watch's events for as long as it lasts; each read counts a change.
void follow_folder(std::shared_ptr<machine_key::folder_watch> w) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(w->fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bool ended = false;
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) ended = true;
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
    w->changes.fetch_add(1, std::memory_order_release);
    if (ended) break;
  }
  w->live.store(false, std::memory_order_release);
  w->changes.fetch_add(1, std::memory_order_release);
}

// The live watch of a folder, made on first use (null when none can be set: the key files are then
// looked at by stat every time).
std::shared_ptr<machine_key::folder_watch> watch_of(const std::string& folder) {
  static std::mutex lock;
  static auto* watches = new std::map<std::string, std::shared_ptr<machine_key::folder_watch>>;
  std::lock_guard<std::mutex> g(lock);
  auto& w = (*watches)[folder];
  if (w && w->live.load(std::memory_order_acquire)) return w;
  w.reset();
  auto fresh = std::make_shared<machine_key::folder_watch>();
  fresh->fd = ::inotify_init1(IN_CLOEXEC);
  constexpr uint32_t mask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                            IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (fresh->fd < 0 || ::inotify_add_watch(fresh->fd, folder.c_str(), mask) < 0) return nullptr;
  try {
    std::thread(follow_folder, fresh).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  w = fresh;
  return w;
}

// Reads the key file under the folder's watch: a change from the watch's start on is counted.
uint32_t read_watched_key_file(const std::string& folder, const std::string& path, machine_key& key) {
  std::shared_ptr<machine_key::folder_watch> watch = watch_of(folder);
  const uint64_t changes = watch ? watch->changes.load(std::memory_order_acquire) : 0;
  const uint32_t rc = read_key_file(path, key);
  if (rc == ERROR_SUCCESS && watch) key.set_watch(std::move(watch), changes);
  return rc;
}

uint32_t open_key(std::string_view name, bool create, std::unique_ptr<machine_key>& out) {
  if (!plain_key_name(name)) return ERROR_INVALID_NAME;
  std::string folder;
  if (uint32_t rc = native_path(keys_folder(), folder)) return rc;
  if (folder.empty()) folder = ".";
  std::string path = folder + "/" + std::string(name);

  auto key = std::make_unique<machine_key>();
  uint32_t rc = read_watched_key_file(folder, path, *key);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    if ((rc = make_private_folder(folder, 0700))) return rc;
    if ((rc = create_key_file(folder, path))) return rc;
    rc = read_watched_key_file(folder, path, *key);
  }
  if (rc == ERROR_SUCCESS) out = std::move(key);
  return rc;
}

}  // namespace

uint32_t open_machine_key(std::string_view name, bool create, std::unique_ptr<machine_key>& out) {
  out.reset();
  const uint32_t rc = open_key(name, create, out);
  if (rc != ERROR_SUCCESS) set_last_error(rc);
  return rc;
}

bool xts_crypt(const uint8_t key[64], uint64_t unit, const uint8_t* in, uint8_t* out, size_t n,
               bool encrypt) {
  if (n < 16 || n > static_cast<size_t>(INT32_MAX)) return false;
  uint8_t tweak[16] = {};
  for (int i = 0; i < 8; ++i) tweak[i] = static_cast<uint8_t>(unit >> (8 * i));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int len = 0, fin = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_xts(), nullptr, key, tweak, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n)) == 1 &&
            EVP_CipherFinal_ex(ctx, out + len, &fin) == 1 && static_cast<size_t>(len + fin) == n;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

ctr_stream::ctr_stream(const uint8_t key[32], const uint8_t iv[16]) { init(key, iv); }

ctr_stream::ctr_stream(uint64_t scramble_key) {
  uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(scramble_key >> (8 * i));
  uint8_t key[32];
  unsigned int klen = 0;
  uint8_t iv[16] = {};
  if (EVP_Digest(le, sizeof le, key, &klen, EVP_sha256(), nullptr) == 1 && klen == 32) init(key, iv);
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(le, sizeof le);
}

void ctr_stream::init(const uint8_t key[32], const uint8_t iv[16]) {
  ctx_ = EVP_CIPHER_CTX_new();
  if (ctx_ && EVP_EncryptInit_ex(ctx_, EVP_aes_256_ctr(), nullptr, key, iv) != 1) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

ctr_stream::~ctr_stream() {
  if (ctx_) EVP_CIPHER_CTX_free(ctx_);
}

bool ctr_stream::apply(uint8_t* data, size_t n) {
  if (!ctx_) return false;
  while (n > 0) {
    int piece = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
    int len = 0;
    if (EVP_EncryptUpdate(ctx_, data, &len, data, piece) != 1 || len != piece) return false;
    data += piece;
    n -= static_cast<size_t>(piece);
  }
  return true;
}

}  // namespace platform
