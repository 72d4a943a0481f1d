// Bytes as upper-case hexadecimal pairs separated by blanks ("30 82 01"), the form the SNMP byte
// vectors of the tests are written in.
#pragma once

#include <string>

inline std::string hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}
