#include "base/file_obj.h"

#include <bit>
#include <cstring>
#include <utility>

#include "platform/errors.h"
#include "platform/file.h"

// ---------------------------------------------------------------------------------------- file_obj

file_obj::~file_obj() { close(); }

file_obj::file_obj(file_obj&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

file_obj& file_obj::operator=(file_obj&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool file_obj::open(std::string_view name, int hint, int mode, int share) {
  close();
  fd_ = platform::file_open(name, mode, share, hint);
  return fd_ != -1;
}

void file_obj::close() noexcept {
  platform::file_close(fd_);
  fd_ = -1;
}

uint32_t file_obj::read(void* buffer, uint32_t n) {
  if (fd_ == -1) return 0;
  int64_t r = platform::file_read(fd_, buffer, n);
  return r < 0 ? 0 : static_cast<uint32_t>(r);
}

uint32_t file_obj::write(const void* buffer, uint32_t n) {
  if (fd_ == -1) return 0;
  int64_t w = platform::file_write(fd_, buffer, n);
  return w < 0 ? 0 : static_cast<uint32_t>(w);
}

bool file_obj::seek(int64_t position) { return seek(position, 0); }

bool file_obj::seek(int64_t offset, int origin) {
  if (fd_ == -1) return false;
  int64_t before = platform::file_seek(fd_, 0, 1);
  if (before < 0) return false;
  int64_t at = platform::file_seek(fd_, offset, origin);
  if (at < 0 || (origin == 0 && at != offset)) {
    platform::file_seek(fd_, before, 0);  // a failed seek leaves the position unchanged
    return false;
  }
  return true;
}

bool file_obj::seek_relative(uint32_t n) { return seek(n, 1); }

int64_t file_obj::tell() const { return fd_ == -1 ? -1 : platform::file_seek(fd_, 0, 1); }

uint64_t file_obj::size() {
  if (fd_ == -1) return ~uint64_t{0};
  int64_t s = platform::file_size(fd_);
  return s < 0 ? ~uint64_t{0} : static_cast<uint64_t>(s);
}

bool file_obj::set_end() { return fd_ != -1 && platform::file_truncate_here(fd_); }

bool file_obj::get_info(file_info* info) const {
  return info && fd_ != -1 && platform::file_get_info(fd_, *info);
}

bool file_obj::set_write_time(uint64_t filetime) {
  return fd_ != -1 && platform::file_set_write_time(fd_, filetime);
}

// ---------------------------------------------------------------------------------------- file_mem

file_mem::file_mem(file_mem&& other) noexcept
    : length_(std::exchange(other.length_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      owned_(std::move(other.owned_)),
      capacity_(std::exchange(other.capacity_, 0)),
      position_(std::exchange(other.position_, 0)),
      read_only_(std::exchange(other.read_only_, false)) {}

file_mem& file_mem::operator=(file_mem&& other) noexcept {
  if (this != &other) {
    length_ = std::exchange(other.length_, 0);
    data_ = std::exchange(other.data_, nullptr);
    owned_ = std::move(other.owned_);
    capacity_ = std::exchange(other.capacity_, 0);
    position_ = std::exchange(other.position_, 0);
    read_only_ = std::exchange(other.read_only_, false);
  }
  return *this;
}

void file_mem::reset() noexcept {
  owned_.reset();
  data_ = nullptr;
  length_ = capacity_ = position_ = 0;
  read_only_ = false;
}

bool file_mem::open(const void* buffer, uint32_t length) {
  reset();
  if (!buffer) return false;
  data_ = static_cast<const uint8_t*>(buffer);
  length_ = capacity_ = length;
  read_only_ = true;
  return true;
}

uint32_t file_mem::read(void* buffer, uint32_t n) {
  if (!data_) return 0;
  uint32_t m = std::min(n, length_ - position_);
  std::memcpy(buffer, data_ + position_, m);
  position_ += m;
  return m;
}

uint32_t file_mem::write(const void* buffer, uint32_t n) {
  if (!data_ || read_only_) return 0;
  uint64_t end = uint64_t{position_} + n;
  if (end >= 0x7FFFFFFF) return 0;
  if (!owned_ || end >= capacity_) {
    uint32_t cap = std::bit_ceil(static_cast<uint32_t>(end));
    auto grown = std::make_unique<uint8_t[]>(cap);
    std::memcpy(grown.get(), data_, length_);
    owned_ = std::move(grown);
    data_ = owned_.get();
    capacity_ = cap;
  }
  std::memcpy(owned_.get() + position_, buffer, n);
  position_ += n;
  length_ = std::max(length_, position_);
  return n;
}

bool file_mem::seek_relative(uint32_t n) {
  if (uint64_t{position_} + n > length_) return false;
  position_ += n;
  return true;
}

bool file_mem::seek(int64_t position) {
  if (position < 0 || position > length_) return false;
  position_ = static_cast<uint32_t>(position);
  return true;
}

// --------------------------------------------------------------------------------- folders, paths

bool create_dir_recursive(const std::string& path, size_t root) {
  if (root >= path.size()) return false;
  uint32_t attrs = platform::file_attributes(path);
  if (attrs != platform::INVALID_FILE_ATTRIBUTES) return (attrs & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash < root) return false;
  if (slash > root) {
    // Make the parent first; the root's own separator needs nothing (the root exists).
    std::string parent = path.substr(0, slash);
    if (!create_dir_recursive(parent, root)) return false;
  }
  if (platform::create_directory(path)) {
    // The new folder is an entry of its parent: flushed, a file flushed into it later survives a
    // power loss with the folder that holds it.
    return platform::directory_sync(slash == 0 ? std::string("/") : path.substr(0, slash));
  }
  // Made meanwhile by another writer is success; otherwise the mkdir's reason stands, not the
  // look's "not found".
  const uint32_t error = platform::last_error();
  if (platform::path_is_directory(path)) return true;
  platform::set_last_error(error);
  return false;
}

namespace {

// Full native path of `designed`, cut to the folder part when `is_file`. Empty when refused.
std::string folder_to_make(std::string_view designed, bool is_file) {
  std::string full = platform::full_native_path(designed);
  if (full.empty() || full.size() > 1023) return {};
  if (is_file) {
    // full_native_path drops a trailing separator; a file path ending in one names its folder.
    bool trailing = !designed.empty() && (designed.back() == '\\' || designed.back() == '/');
    if (!trailing) {
      size_t slash = full.find_last_of('/');
      full.resize(slash == 0 ? 1 : slash);
    }
  }
  return full;
}

}  // namespace

bool make_dirs_for_file(std::string_view file_path) {
  std::string folder = folder_to_make(file_path, true);
  return !folder.empty() && create_dir_recursive(folder, 0);
}

bool make_dirs(std::string_view folder_path) {
  std::string folder = folder_to_make(folder_path, false);
  return !folder.empty() && create_dir_recursive(folder, 0);
}

namespace {
size_t sanitize_chars(char* p, size_t n) {
  size_t w = 0, r = 0;
  if (n >= 2 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':') w = r = 2;
  for (; r < n; ++r) {
    char c = p[r];
    if (c == '"' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|') continue;
    p[w++] = c == '/' ? '\\' : c;
  }
  n = w;
  w = n ? 1 : 0;
  for (r = 1; r < n; ++r) {
    if (p[r] == '\\' && w >= 2 && p[w - 1] == '\\') continue;  // p[0] never joins a run
    p[w++] = p[r];
  }
  return w;
}
}  // namespace

void sanitize_path(std::string& path) { path.resize(sanitize_chars(path.data(), path.size())); }

void sanitize_path(char* path) {
  if (!path) return;
  size_t n = sanitize_chars(path, std::strlen(path));
  path[n] = '\0';
}

bool file_read_all(file_base& f, void* buf, uint32_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const uint32_t got = f.read(p, n);
    if (got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

bool file_write_all(file_base& f, const void* buf, uint32_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const uint32_t w = f.write(p, n);
    if (w == 0) return false;
    p += w;
    n -= w;
  }
  return true;
}
