/*
 * Carries out Windows-style file operations with POSIX calls and turns each errno into a Windows
 * error number. A path first goes through map, which yields the native form or sets the last
 * error; the system call follows, and a failure there is translated by error_for, which may look
 * at the parent folder to choose between "file" and "path" not found. The opening functions hand
 * out a plain descriptor that the caller passes to the read, write, seek and info functions and
 * then gives to file_close. No state is kept between calls except the last error. Times pass
 * through one pair of FILETIME conversions, and attribute bits are derived from the mode bits and,
 * where a name is known, its leading dot.
 */
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/volume.h"

namespace platform {

namespace {

// Maps the designed path; a refused one sets 3 and answers false.
bool map(std::string_view designed, std::string& native) {
  if (uint32_t e = native_path(designed, native)) {
    set_last_error(e);
    return false;
  }
  // The system calls take C strings, so an embedded NUL would cut the path short: "a\0b" would act
  // on "a".
  if (native.empty() || native.find('\0') != std::string::npos) {
    set_last_error(native.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

// ENOENT is "file not found" only when the folder exists; Windows says 3 otherwise.
uint32_t not_found_error(const std::string& native) {
  // For "/data/x/log.txt" the folder examined is "/data/x": if it exists the answer is 2,
  // otherwise 3. A name without a slash lies in the current folder, so only the file can be
  // missing.
  size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  std::string parent = slash == 0 ? "/" : native.substr(0, slash);
  struct stat st;
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// Takes the errno as a value because the stat in not_found_error may overwrite errno itself.
uint32_t error_for(int err, const std::string& native) {
  if (err == ENOENT) return not_found_error(native);
  if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  return win32_from_errno(err);
}

// Read-only means that no write bit is set for owner, group or others; it does not tell whether
// this process may write. The name must be the last component alone, since only its first
// character decides the hidden bit.
uint32_t attributes_of(const struct stat& st, std::string_view name) {
  uint32_t a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if ((st.st_mode & 0222) == 0) a |= FILE_ATTRIBUTE_READONLY;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  return a;
}

}  // namespace

uint64_t filetime_from_timespec(const timespec& ts) noexcept {
  // The 128-bit sum cannot overflow for any tv_sec. One second and 250 ns after 1970 gives the
  // epoch plus 10000002, the last 50 ns being dropped.
  __int128 t = static_cast<__int128>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + filetime_unix_epoch;
  return t < 0 ? 0 : static_cast<uint64_t>(t);
}

timespec timespec_from_filetime(uint64_t filetime) noexcept {
  int64_t rel = static_cast<int64_t>(filetime - filetime_unix_epoch);
  if (filetime < filetime_unix_epoch) rel = -static_cast<int64_t>(filetime_unix_epoch - filetime);
  timespec ts;
  ts.tv_sec = rel / 10000000;
  int64_t rem = rel % 10000000;
  // Division truncates toward zero, but tv_nsec must not be negative. One unit before 1970 has rel
  // -1, giving second 0 and remainder -1; the borrow makes that second -1 and 999999900 ns.
  if (rem < 0) {
    rem += 10000000;
    --ts.tv_sec;
  }
  ts.tv_nsec = rem * 100;
  return ts;
}

uint64_t filetime_now() noexcept {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return filetime_from_timespec(ts);
}

namespace {
constexpr uint64_t advise_above = 128 * 1024;
}  // namespace

int file_open(std::string_view path, int mode, int /*share: not enforced on Linux*/, int hint) {
  std::string native;
  if (!map(path, native)) return -1;
  int flags = O_CLOEXEC;
  switch (mode) {
    // An O_PATH descriptor needs no read right on the file and still answers fstat and statx;
    // reads and writes on it fail with EBADF, which file_read and file_write report as access
    // denied.
    case 0: flags |= O_PATH; break;
    case 1: flags |= O_RDONLY | O_NONBLOCK; break;  // a FIFO's open must not wait for a writer
    case 2: flags |= O_RDWR; break;
    case 3: flags |= O_WRONLY; break;
    case 4: flags |= O_RDWR | O_CREAT; break;
    case 5: flags |= O_WRONLY | O_CREAT; break;
    // O_EXCL makes the existence check and the creation one step, so two callers cannot both
    // create the file. A link at the path counts as existing, even a dangling one.
    case 6: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    default: set_last_error(ERROR_INVALID_PARAMETER); return -1;
  }
  int fd;
  do fd = ::open(native.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    set_last_error(error_for(errno, native));
    return -1;
  }
  struct stat st;
  // Linux lets a folder be opened read-only or with O_PATH, so the refusal has to come after the
  // open. Checking the descriptor rather than the path ensures the object tested is the one
  // opened.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    ::close(fd);
    set_last_error(ERROR_ACCESS_DENIED);
    return -1;
  }
  // The flag was wanted for the open alone; left on, later reads of a device could fail with
  // EAGAIN instead of waiting.
  if (flags & O_NONBLOCK) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (mode != 0) ::posix_fadvise(fd, 0, 0, hint == 1 ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
  set_last_error(ERROR_SUCCESS);
  return fd;
}

void file_close(int fd) noexcept {
  if (fd >= 0) ::close(fd);  // no retry on EINTR: the descriptor is gone either way on Linux
}

bool file_read_whole(std::string_view path, std::string& out) {
  out.clear();
  const int fd = file_open(path, 1, 1, 0);
  if (fd < 0) return false;
  char buf[65536];
  int64_t n;
  while ((n = file_read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  file_close(fd);
  // A read error after some chunks leaves a partial content, which is dropped so that the caller
  // never takes it for the whole file. The error set by file_read stays, as file_close does not
  // touch it.
  if (n < 0) out.clear();
  return n == 0;
}

// May move fewer than n bytes without an error; 0 means the end of the file when n is not 0.
int64_t file_read(int fd, void* buffer, uint32_t n) noexcept {
  ssize_t r;
  do r = ::read(fd, buffer, n);
  while (r < 0 && errno == EINTR);
  if (r < 0) set_last_error(errno == EBADF ? ERROR_ACCESS_DENIED : win32_from_errno(errno));
  return r;
}

// Callers must compare the result with n, not just test for -1. If 60 of 100 bytes go out and the
// next write finds the disk full, the answer is 60 with the last error set. With n 0 no system
// call is made.
int64_t file_write(int fd, const void* buffer, uint32_t n) noexcept {
  const char* p = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A short write (a disk that filled up part way) says why it stopped too.
      set_last_error(w < 0 ? (errno == EBADF ? ERROR_ACCESS_DENIED : win32_from_errno(errno)) : ERROR_WRITE_FAULT);
      if (done) break;
      return -1;
    }
    done += static_cast<uint32_t>(w);
  }
  return done;
}

// A position past the end is accepted by lseek for regular files; the file grows only when
// something is written there.
int64_t file_seek(int fd, int64_t offset, int origin) noexcept {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return -1;
  }
  off_t r = ::lseek(fd, offset, whence);
  if (r < 0) set_last_error(errno == EINVAL ? ERROR_NEGATIVE_SEEK : win32_from_errno(errno));
  return r;
}

int64_t file_size(int fd) noexcept {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    set_last_error_from_errno();
    return -1;
  }
  return st.st_size;
}

// When the position lies past the end, ftruncate extends the file with zero bytes instead of
// cutting it.
bool file_truncate_here(int fd) noexcept {
  off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(fd, pos) != 0) {
    // ftruncate reports a descriptor not open for writing as EBADF or EINVAL, hence access denied
    // for both.
    set_last_error(errno == EBADF || errno == EINVAL ? ERROR_ACCESS_DENIED : win32_from_errno(errno));
    return false;
  }
  return true;
}

namespace {
// Works from the descriptor's data without a name, so the hidden bit is not set here, unlike in
// attributes_of.
void info_from_statx(const struct statx& sx, file_info& info) noexcept {
  auto ft = [](const struct statx_timestamp& t) { return filetime_from_timespec({t.tv_sec, t.tv_nsec}); };
  bool dir = S_ISDIR(sx.stx_mode);
  info.attributes = dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if ((sx.stx_mode & 0222) == 0) info.attributes |= FILE_ATTRIBUTE_READONLY;
  // The mask says which fields the file system really filled in; stx_btime means nothing unless
  // its bit is set.
  info.creation_time = (sx.stx_mask & STATX_BTIME) ? ft(sx.stx_btime) : ft(sx.stx_ctime);
  info.last_access_time = ft(sx.stx_atime);
  info.last_write_time = ft(sx.stx_mtime);
  info.change_time = ft(sx.stx_ctime);
  info.volume_serial = static_cast<uint32_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  info.size = sx.stx_size;
  info.links = sx.stx_nlink;
  info.file_index = sx.stx_ino;
}
}  // namespace

bool file_get_info(int fd, file_info& info) noexcept {
  struct statx sx;
  // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself, so a rename in
  // the meantime does not matter.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    set_last_error_from_errno();
    return false;
  }
  info_from_statx(sx, info);
  return true;
}

// The caller's info is written only once the file has passed the checks, so a failed call leaves
// it as it was.
int file_open_read_info(std::string_view path, int hint, file_info& info) {
  std::string native;
  if (!map(path, native)) return -1;
  int fd;
  do fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    set_last_error(error_for(errno, native));
    return -1;
  }
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 || S_ISDIR(sx.stx_mode) ||
      S_ISFIFO(sx.stx_mode)) {
    ::close(fd);
    set_last_error(ERROR_ACCESS_DENIED);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  info_from_statx(sx, info);
  // Read-ahead advice pays only past the kernel's default window; a small file is read in one go.
  if (sx.stx_size > advise_above) ::posix_fadvise(fd, 0, 0, hint == 1 ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
  set_last_error(ERROR_SUCCESS);
  return fd;
}

bool file_set_write_time(int fd, uint64_t filetime) noexcept {
  timespec ts[2];
  ts[0].tv_sec = 0;
  // Leaves the access time alone; tv_sec is ignored with this marker.
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1] = timespec_from_filetime(filetime);
  if (::futimens(fd, ts) != 0) {
    set_last_error_from_errno();
    return false;
  }
  return true;
}

bool file_sync(int fd) noexcept {
  if (::fsync(fd) != 0) {
    set_last_error_from_errno();
    return false;
  }
  return true;
}

// Syncing a file does not by itself secure its directory entry, so a writer that renames a new
// file into place needs this on the folder afterwards for the rename to survive a crash.
bool directory_sync(std::string_view folder) {
  std::string native;
  if (!map(folder, native)) return false;
  int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    set_last_error(error_for(errno, native));
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  if (!ok) set_last_error_from_errno();
  ::close(fd);
  return ok;
}

uint32_t file_attributes(std::string_view path) {
  std::string native;
  if (!map(path, native)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // Links are followed, so the attributes are those of the target and a dangling link reads as not
  // found.
  if (::stat(native.c_str(), &st) != 0) {
    set_last_error(error_for(errno, native));
    return INVALID_FILE_ATTRIBUTES;
  }
  size_t slash = native.find_last_of('/');
  return attributes_of(st, slash == std::string::npos ? native : std::string_view(native).substr(slash + 1));
}

bool path_is_directory(std::string_view path) {
  uint32_t a = file_attributes(path);
  // The failure value has every bit set, the directory bit included, so it must be ruled out
  // first.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool create_directory(std::string_view path) {
  std::string native;
  if (!map(path, native)) return false;
  if (::mkdir(native.c_str(), 0777) != 0) {
    int err = errno;
    // An existing name is 183 here, whereas file_open in its create-new mode answers 80 for it.
    set_last_error(err == EEXIST ? ERROR_ALREADY_EXISTS : err == ENOENT ? ERROR_PATH_NOT_FOUND : error_for(err, native));
    return false;
  }
  return true;
}

bool remove_directory(std::string_view path) {
  std::string native;
  if (!map(path, native)) return false;
  if (::rmdir(native.c_str()) != 0) {
    // POSIX allows either errno for a folder that still has entries.
    set_last_error(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : error_for(errno, native));
    return false;
  }
  return true;
}

bool delete_file(std::string_view path) {
  std::string native;
  if (!map(path, native)) return false;
  if (::unlink(native.c_str()) != 0) {
    set_last_error(errno == EISDIR ? ERROR_ACCESS_DENIED : error_for(errno, native));
    return false;
  }
  return true;
}

// rename swaps the target in one step: another opener finds the old file or the new one, never a
// gap. It does not copy across file systems but fails.
bool move_file_replace(std::string_view from, std::string_view to) {
  std::string a, b;
  if (!map(from, a) || !map(to, b)) return false;
  if (::rename(a.c_str(), b.c_str()) != 0) {
    set_last_error(error_for(errno, a));
    return false;
  }
  return true;
}

uint32_t file_replace_refusal(std::string_view path, std::string& why) {
  why.clear();
  std::string native;
  if (!map(path, native)) return last_error();
  struct statx file {};
  // The link itself is examined, not its target, because a rename or removal acts on the link.
  if (::statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &file) != 0) return 0;  // nothing there
  // A bit counts only if the file system reports that attribute at all; one it does not support
  // reads as not marked.
  auto marked = [](const struct statx& s, uint64_t attr) { return (s.stx_attributes_mask & attr) && (s.stx_attributes & attr); };
  if (marked(file, STATX_ATTR_IMMUTABLE)) {
    why = "the file is marked immutable";
    return ERROR_ACCESS_DENIED;
  }
  if (marked(file, STATX_ATTR_APPEND)) {
    why = "the file is marked append-only";
    return ERROR_ACCESS_DENIED;
  }
  if (marked(file, STATX_ATTR_MOUNT_ROOT)) {
    why = "something is mounted on the file";
    return ERROR_BUSY;
  }
  const size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
  struct statx parent {};
  // In an append-only folder entries can be added but not removed or replaced, so the file's own
  // marks are not enough to decide.
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_TYPE, &parent) == 0 && marked(parent, STATX_ATTR_APPEND)) {
    why = "its folder is marked append-only";
    return ERROR_ACCESS_DENIED;
  }
  return 0;
}

uint32_t list_directory(std::string_view path, std::vector<dir_entry>& out) {
  out.clear();
  std::string native;
  if (!map(path, native)) return last_error();
  int dfd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    uint32_t e = errno == ENOTDIR ? ERROR_DIRECTORY : error_for(errno, native);
    // With the parent present, error_for calls a missing folder "file not found"; for a listing
    // the missing thing is the path, so 2 becomes 3.
    if (e == ERROR_FILE_NOT_FOUND) e = ERROR_PATH_NOT_FOUND;
    set_last_error(e);
    return e;
  }
  // On success the stream owns dfd and closedir closes it; only a failed fdopendir leaves it to be
  // closed by hand.
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return set_last_error_from_errno();
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // vanished meanwhile, or a dangling link
    dir_entry de;
    de.name = name;
    de.attributes = attributes_of(st, name);
    struct stat link;
    // The stat above followed the link, so a link to a folder is listed as a folder with the
    // reparse bit added. Some file systems do not fill in d_type, and then a second stat that does
    // not follow links decides.
    if (e->d_type == DT_LNK ||
        (e->d_type == DT_UNKNOWN && ::fstatat(dfd, e->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)))
      de.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    de.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    de.last_write_time = filetime_from_timespec(st.st_mtim);
    out.push_back(std::move(de));
  }
  ::closedir(d);
  // readdir gives no useful order. Comparing bytes puts "B" before "a".
  std::sort(out.begin(), out.end(), [](const dir_entry& x, const dir_entry& y) { return x.name < y.name; });
  return ERROR_SUCCESS;
}

bool volume_cluster_size(std::string_view path, uint64_t& bytes) {
  std::string native;
  if (!map(path, native)) return false;
  struct statvfs vfs;
  if (::statvfs(native.c_str(), &vfs) != 0) {
    set_last_error_from_errno();
    return false;
  }
  // f_frsize is the unit in which the file system counts its blocks; f_bsize is used only when
  // that is 0.
  bytes = vfs.f_frsize != 0 ? uint64_t(vfs.f_frsize) : uint64_t(vfs.f_bsize);
  return true;
}

// Works on the text alone: the path need not exist and links are not resolved, so ".." after a
// link removes the link's name rather than going to its target's parent.
std::string full_native_path(std::string_view path) {
  std::string native;
  if (!map(path, native)) return {};
  std::string joined;
  // Reading the first character is valid because map refuses an empty native path.
  if (native[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) {
      set_last_error_from_errno();
      return {};
    }
    joined = cwd;
    joined += '/';
  }
  joined += native;
  // The parts are views into joined, which must stay unchanged until out is built. With the
  // current folder "/srv/app", "../x//./y" leaves "srv", "x" and "y", giving "/srv/x/y".
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view comp = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(comp);
  }
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  // No parts left, as for "/" or "/..", means the root itself.
  return out.empty() ? "/" : out;
}

}  // namespace platform
