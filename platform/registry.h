// A small file-backed store in place of the Windows registry.
//
// Keys are paths such as "HKEY_LOCAL_MACHINE\SOFTWARE\Kestrix\Kestrix8" ("HKLM\..." also works);
// key and value names compare without case, as the registry's do (key names are stored in lower case). Each key is a folder below
// <layer root>/registry holding one "values" file; writes go to a temporary file that is renamed
// over it, under an exclusive lock, so programs sharing the store never see half a key.
// Functions answer Windows error numbers (2 when a key or value does not exist). Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum reg_type : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11,
};

struct reg_value {
  uint32_t type = REG_NONE;
  std::string data;  // REG_SZ: the text without terminator; REG_DWORD: 4 bytes little-endian

  static reg_value text(std::string_view s) { return {REG_SZ, std::string(s)}; }
  static reg_value dword(uint32_t v);
  // The DWORD of a 4-byte REG_DWORD value; false for any other type or size.
  bool as_dword(uint32_t& out) const;
};

class reg_key {
 public:
  // Opens an existing key (create false: 2 when missing) or creates it with its parents.
  static uint32_t open(std::string_view path, bool create, reg_key& out);
  // Deletes a key with its subkeys and values; 2 when missing.
  static uint32_t remove_tree(std::string_view path);

  bool is_open() const { return !folder_.empty(); }
  const std::string& path() const { return path_; }

  uint32_t query(std::string_view name, reg_value& out) const;
  uint32_t set(std::string_view name, const reg_value& value);
  uint32_t remove_value(std::string_view name);
  // Value names in the order they were first set; subkey names sorted.
  std::vector<std::string> value_names() const;
  std::vector<std::string> subkeys() const;

 private:
  std::string path_;    // as given, normalised hive name
  std::string folder_;  // native folder of the key
};

}  // namespace platform
