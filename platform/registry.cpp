#include "platform/registry.h"

#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/layer_root.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string lower(std::string_view s) { return ascii_lower(s); }
bool iequals(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

// Splits a key path into its normalised hive and components; false for an unknown hive or a
// component that cannot be a folder name.
bool split_key(std::string_view path, std::string& hive, std::vector<std::string>& comps) {
  comps.clear();
  size_t i = 0;
  std::vector<std::string> parts;
  while (i <= path.size()) {
    size_t j = path.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    if (!c.empty()) parts.emplace_back(c);
    i = j + 1;
  }
  if (parts.empty()) return false;
  const std::string h = lower(parts[0]);
  if (h == "hkey_local_machine" || h == "hklm") hive = "HKEY_LOCAL_MACHINE";
  else if (h == "hkey_current_user" || h == "hkcu") hive = "HKEY_CURRENT_USER";
  else if (h == "hkey_classes_root" || h == "hkcr") hive = "HKEY_CLASSES_ROOT";
  else if (h == "hkey_users" || h == "hku") hive = "HKEY_USERS";
  else return false;
  for (size_t k = 1; k < parts.size(); ++k) {
    if (parts[k] == "." || parts[k] == ".." || parts[k].find('\0') != std::string::npos) return false;
    comps.push_back(lower(parts[k]));
  }
  return true;
}

std::string key_folder(const std::string& hive, const std::vector<std::string>& comps) {
  std::string f = layer_root() + "/registry/" + lower(hive);
  for (const std::string& c : comps) f += "/" + c;
  return f;
}

// One value per line: <hex name> <type> <hex data>. Hex keeps any byte safe in a line format.
std::string to_hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string r;
  r.reserve(s.size() * 2);
  for (unsigned char c : s) {
    r += digits[c >> 4];
    r += digits[c & 15];
  }
  return r;
}

bool from_hex(std::string_view s, std::string& out) {
  if (s.size() % 2) return false;
  out.clear();
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); i += 2) {
    int a = nib(s[i]), b = nib(s[i + 1]);
    if (a < 0 || b < 0) return false;
    out += static_cast<char>(a * 16 + b);
  }
  return true;
}

struct entry {
  std::string name;
  reg_value value;
};

std::vector<entry> read_values(const std::string& folder) {
  std::vector<entry> out;
  FILE* f = std::fopen((folder + "/values").c_str(), "re");
  if (!f) return out;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, f)) > 0) {
    std::string_view l(line, static_cast<size_t>(n));
    if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
    size_t a = l.find(' '), b = a == std::string_view::npos ? a : l.find(' ', a + 1);
    if (b == std::string_view::npos) continue;
    entry e;
    if (!from_hex(l.substr(0, a), e.name) || !from_hex(l.substr(b + 1), e.value.data)) continue;
    e.value.type = static_cast<uint32_t>(std::strtoul(std::string(l.substr(a + 1, b - a - 1)).c_str(), nullptr, 10));
    out.push_back(std::move(e));
  }
  std::free(line);
  std::fclose(f);
  return out;
}

uint32_t write_values(const std::string& folder, const std::vector<entry>& values) {
  std::string body;
  for (const entry& e : values)
    body += to_hex(e.name) + " " + std::to_string(e.value.type) + " " + to_hex(e.value.data) + "\n";
  const std::string tmp = folder + "/values.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return win32_from_errno(errno);
  const char* p = body.data();
  size_t left = body.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      uint32_t e = win32_from_errno(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return e;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    uint32_t e = win32_from_errno(errno);
    ::unlink(tmp.c_str());
    return e;
  }
  if (::rename(tmp.c_str(), (folder + "/values").c_str()) != 0) {
    uint32_t e = win32_from_errno(errno);
    ::unlink(tmp.c_str());
    return e;
  }
  // Until the rename is on the disk a power loss may bring the old values back.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const uint32_t e = dfd < 0 || ::fsync(dfd) != 0 ? win32_from_errno(errno) : ERROR_SUCCESS;
  if (dfd >= 0) ::close(dfd);
  return e;
}

// Exclusive lock of one key folder across threads and programs for a read-modify-write.
class key_lock {
 public:
  explicit key_lock(const std::string& folder) {
    fd_ = ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~key_lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  key_lock(const key_lock&) = delete;
  key_lock& operator=(const key_lock&) = delete;

 private:
  int fd_ = -1;
};

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t remove_folder(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return win32_from_errno(errno);
  uint32_t err = ERROR_SUCCESS;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    std::string p = folder + "/" + e->d_name;
    if (is_dir(p)) {
      if (uint32_t r = remove_folder(p)) err = r;
    } else if (::unlink(p.c_str()) != 0) {
      err = win32_from_errno(errno);
    }
  }
  ::closedir(d);
  if (::rmdir(folder.c_str()) != 0 && err == ERROR_SUCCESS) err = win32_from_errno(errno);
  return err;
}

}  // namespace

reg_value reg_value::dword(uint32_t v) {
  reg_value r;
  r.type = REG_DWORD;
  for (int i = 0; i < 4; ++i) r.data += static_cast<char>((v >> (8 * i)) & 0xFF);
  return r;
}

bool reg_value::as_dword(uint32_t& out) const {
  if (type != REG_DWORD || data.size() != 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) out |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return true;
}

uint32_t reg_key::open(std::string_view path, bool create, reg_key& out) {
  std::string hive;
  std::vector<std::string> comps;
  if (!split_key(path, hive, comps)) return ERROR_INVALID_PARAMETER;
  std::string folder = key_folder(hive, comps);
  if (create) {
    if (uint32_t e = make_private_folder(folder, 0755)) return e;
  } else if (!is_dir(folder)) {
    return ERROR_FILE_NOT_FOUND;
  }
  out.folder_ = std::move(folder);
  out.path_ = hive;
  for (const std::string& c : comps) out.path_ += "\\" + c;
  return ERROR_SUCCESS;
}

uint32_t reg_key::remove_tree(std::string_view path) {
  std::string hive;
  std::vector<std::string> comps;
  if (!split_key(path, hive, comps) || comps.empty()) return ERROR_INVALID_PARAMETER;
  std::string folder = key_folder(hive, comps);
  if (!is_dir(folder)) return ERROR_FILE_NOT_FOUND;
  return remove_folder(folder);
}

uint32_t reg_key::query(std::string_view name, reg_value& out) const {
  if (!is_open()) return ERROR_INVALID_HANDLE;
  for (entry& e : read_values(folder_)) {
    if (iequals(e.name, name)) {
      out = std::move(e.value);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

uint32_t reg_key::set(std::string_view name, const reg_value& value) {
  if (!is_open()) return ERROR_INVALID_HANDLE;
  if (!is_dir(folder_)) return ERROR_FILE_NOT_FOUND;
  key_lock lock(folder_);
  std::vector<entry> values = read_values(folder_);
  auto it = std::find_if(values.begin(), values.end(), [&](const entry& e) { return iequals(e.name, name); });
  if (it != values.end()) it->value = value;
  else values.push_back({std::string(name), value});
  return write_values(folder_, values);
}

uint32_t reg_key::remove_value(std::string_view name) {
  if (!is_open()) return ERROR_INVALID_HANDLE;
  key_lock lock(folder_);
  std::vector<entry> values = read_values(folder_);
  auto it = std::find_if(values.begin(), values.end(), [&](const entry& e) { return iequals(e.name, name); });
  if (it == values.end()) return ERROR_FILE_NOT_FOUND;
  values.erase(it);
  return write_values(folder_, values);
}

std::vector<std::string> reg_key::value_names() const {
  std::vector<std::string> names;
  if (!is_open()) return names;
  for (entry& e : read_values(folder_)) names.push_back(std::move(e.name));
  return names;
}

std::vector<std::string> reg_key::subkeys() const {
  std::vector<std::string> names;
  if (!is_open()) return names;
  if (DIR* d = ::opendir(folder_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (is_dir(folder_ + "/" + e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace platform
