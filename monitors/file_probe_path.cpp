#include "monitors/file_probe_path.h"

std::string mon_normalise_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i] == '/' ? '\\' : path[i];
    // A backslash at index 1 may double the first one (network path); later runs collapse.
    if (c == '\\' && i >= 2 && out.back() == '\\') continue;
    out += c;
  }
  return out;
}

std::string mon_file_path(std::string_view dir, std::string_view file) {
  std::string joined(dir);
  joined += '\\';
  joined += file;
  return mon_normalise_path(joined);
}
