/*
 * Turns an object's name into a lock file in a per-account folder and uses two one-byte locks on
 * it to decide whether the object exists. The creation byte serialises callers that open or create
 * the name; the presence byte is share-locked by each open hold. acquire maps the name, prepares
 * the folder, opens the file, then takes the locks around the caller's init. A hold owns the
 * descriptor, and closing it gives up the presence.
 */
#include "platform/named_object.h"

#include "platform/errors.h"
#include "platform/layer_root.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Byte ranges of the lock file used as locks, past any content the object writes at its start.
constexpr off_t kCreationByte = off_t{1} << 20;
constexpr off_t kPresenceByte = kCreationByte + 1;

// Open-file-description locks belong to the opened file rather than the process, so two holds
// within one process also count separately, and closing one leaves the other's lock alone.
bool ofd_lock(int fd, off_t at, short type, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool plain_name_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

uint32_t named_object_file_name(std::string_view name, std::string& out) {
  out.clear();
  if (name.empty()) return ERROR_INVALID_NAME;
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if (c == 0) return ERROR_INVALID_NAME;
    if (plain_name_byte(c)) {
      out += static_cast<char>(c);
    } else {
      // A '%' in the name is escaped too, so different names cannot share a file: "a b" becomes
      // "a%20b", while "a%20b" becomes "a%2520b".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // An escaped byte takes three: 66 of them give 198 and pass, 67 give 201 and fail.
  if (out.size() > 200) {
    out.clear();
    return ERROR_FILENAME_EXCED_RANGE;
  }
  return ERROR_SUCCESS;
}

uint32_t named_object_folder(std::string& out) {
  // One folder per account below a shared one that every account can pass through, so programs of
  // different accounts each keep their own objects and never trust another account's files.
  const std::string shared = layer_root() + "/objects";
  if (uint32_t err = make_private_folder(layer_root()); err != 0) return err;
  if (::mkdir(shared.c_str(), 0711) != 0 && errno != EEXIST) return win32_from_errno(errno);
  struct stat st;
  // lstat sees a symbolic link as itself, so a link in place of the folder fails the directory
  // test below.
  if (::lstat(shared.c_str(), &st) != 0) return win32_from_errno(errno);
  if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  if ((st.st_mode & 022) != 0) return ERROR_ACCESS_DENIED;
  out = named_object_folder_of(::geteuid());
  if (::mkdir(out.c_str(), 0700) != 0 && errno != EEXIST) return win32_from_errno(errno);
  if (::lstat(out.c_str(), &st) != 0) return win32_from_errno(errno);
  if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

std::string named_object_folder_of(uid_t uid) { return layer_root() + "/objects/" + std::to_string(uid); }

int open_own_file(const std::string& path, int flags, unsigned file_type, uint32_t& err) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    err = errno == ELOOP ? ERROR_ACCESS_DENIED : win32_from_errno(errno);
    return -1;
  }
  // The checks look at the opened descriptor, not the path, so they hold for the very file the
  // caller gets.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = win32_from_errno(errno);
    ::close(fd);
    return -1;
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & S_IFMT) != file_type) {
    err = ERROR_ACCESS_DENIED;
    ::close(fd);
    return -1;
  }
  err = ERROR_SUCCESS;
  return fd;
}

named_object_hold::named_object_hold(named_object_hold&& other) noexcept
    : fd_(other.fd_), base_(std::move(other.base_)) {
  other.fd_ = -1;
}

named_object_hold& named_object_hold::operator=(named_object_hold&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    base_ = std::move(other.base_);
    other.fd_ = -1;
  }
  return *this;
}

named_object_hold::~named_object_hold() { release(); }

void named_object_hold::release() {
  // Closing the descriptor drops its presence lock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint32_t named_object_hold::acquire(
    std::string_view name, bool create,
    const std::function<uint32_t(int lock_fd, const std::string& base, bool created)>& init,
    named_object_hold& out, bool& created) {
  created = false;
  // Whatever out held is given up first, even if this call then fails.
  out.release();
  std::string file, folder;
  if (uint32_t err = named_object_file_name(name, file); err != 0) return err;
  if (uint32_t err = named_object_folder(folder); err != 0) return err;
  std::string base = folder + "/" + file;

  uint32_t err = 0;
  int fd = open_own_file(base + ".lock", O_RDWR | (create ? O_CREAT : 0), S_IFREG, err);
  if (fd < 0) return err;
  if (!ofd_lock(fd, kCreationByte, F_WRLCK, true)) {
    err = win32_from_errno(errno);
    ::close(fd);
    return err;
  }
  // Nobody holds the presence byte: no handle of the object is open anywhere.
  const bool absent = ofd_lock(fd, kPresenceByte, F_WRLCK, false);
  if (absent && !create) {
    ::close(fd);
    return ERROR_FILE_NOT_FOUND;
  }
  err = init(fd, base, absent);
  // For a new object this turns the exclusive probe lock into a shared one; for an existing one it
  // joins the other holders. Later openers then find the byte taken.
  if (err == 0 && !ofd_lock(fd, kPresenceByte, F_RDLCK, true)) err = win32_from_errno(errno);
  if (err != 0) {
    ::close(fd);
    return err;
  }
  // Released only once the presence lock is in place; earlier, another caller could take the
  // object for absent and initialise it again.
  ofd_lock(fd, kCreationByte, F_UNLCK, false);
  created = absent;
  out.fd_ = fd;
  out.base_ = std::move(base);
  return ERROR_SUCCESS;
}

}  // namespace platform
