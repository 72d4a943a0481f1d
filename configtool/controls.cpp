#include "configtool/controls.h"

#include <cstdlib>

namespace kxconfig {

namespace {

std::vector<std::string> ip_fields(const std::string& text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '.') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

}  // namespace

std::string ip_field_type(const std::string& text, char key) {
  std::vector<std::string> f = ip_fields(text);
  if (key == '.') return f.size() < 4 ? text + "." : text;
  if (key < '0' || key > '9') return text;
  if (f.back().size() == 3) {
    if (f.size() == 4) return text;
    f.emplace_back();
  }
  f.back() += key;
  if (std::atoi(f.back().c_str()) > 255) f.back() = "255";
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) out += (i ? "." : "") + f[i];
  return out;
}

void ip_field_bytes(const std::string& text, unsigned char out[4]) {
  const std::vector<std::string> f = ip_fields(text);
  for (size_t i = 0; i < 4; ++i) {
    const int v = i < f.size() ? std::atoi(f[i].c_str()) : 0;
    out[i] = static_cast<unsigned char>(v > 255 ? 255 : v);
  }
}

}  // namespace kxconfig
