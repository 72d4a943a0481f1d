/*
 * Stores and looks up a day number in the registry separately for each installation. The resolved
 * folder path is hashed into the name of a subkey, which the query and the setter derive alike. A
 * query falls back to the shared key, while the setter writes to the installation's own key alone.
 */
#include "base/tlogcommit_value.h"

#include <climits>
#include <cstdlib>

#include "platform/paths.h"
#include "platform/sha256.h"

namespace {

// The folder as the system names it: the same installation reached by another path is the same one.
std::string real_folder(const std::string& folder) {
  const std::string native = platform::native_path(folder.empty() ? "." : folder);
  char buf[PATH_MAX];
  // A folder that cannot be resolved is hashed under its native path.
  return ::realpath(native.c_str(), buf) ? std::string(buf) : native;
}

}  // namespace

std::string tlogcommit_installation_key(const std::string& key, const std::string& folder) {
  const std::string real = real_folder(folder);
  uint8_t digest[platform::sha256_length] = {};
  platform::sha256(real.data(), real.size(), digest);
  static const char hex[] = "0123456789abcdef";
  std::string name;
  // Eight digest bytes make sixteen digits, high half first: 0x3A gives "3a".
  for (int i = 0; i < 8; ++i) {
    name += hex[digest[i] >> 4];
    name += hex[digest[i] & 15];
  }
  return key + "\\Installations\\" + name;
}

uint32_t tlogcommit_query(const std::string& key, const std::string& folder, platform::reg_value& out) {
  platform::reg_key own;
  if (platform::reg_key::open(tlogcommit_installation_key(key, folder), false, own) == 0) {
    const uint32_t rc = own.query("tlogcommit", out);
    // Only "no value" leads on to the shared key; other query errors are returned rather than
    // hidden behind an older day.
    if (rc != 2) return rc;
  }
  platform::reg_key shared;
  const uint32_t rc = platform::reg_key::open(key, false, shared);
  return rc != 0 ? rc : shared.query("tlogcommit", out);
}

uint32_t tlogcommit_set(const std::string& key, const std::string& folder, uint32_t day) {
  platform::reg_key own;
  uint32_t rc = platform::reg_key::open(tlogcommit_installation_key(key, folder), true, own);
  if (rc == 0) rc = own.set("Folder", platform::reg_value::text(real_folder(folder)));
  if (rc == 0) rc = own.set("tlogcommit", platform::reg_value::dword(day));
  return rc;
}
