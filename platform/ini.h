// Reading INI settings files by the rules of GetPrivateProfileString and GetPrivateProfileInt:
// section and key names match without regard to case, blanks around names and values are dropped,
// a value enclosed in one pair of quotes loses them, and a missing file, section or key gives the
// default. Lines starting with ';' are comments. Texts are taken up to `size` - 1 bytes, as the
// caller's buffer of `size` characters holds. Nothing is cached: each call reads the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::string ini_read_string(const std::string& file, std::string_view section, std::string_view key,
                            std::string_view def, size_t size = 260);
// The value's leading decimal number (an optional sign, then digits; 0 when there is none), or
// `def` when the key is missing.
int ini_read_int(const std::string& file, std::string_view section, std::string_view key, int def);

}  // namespace platform
