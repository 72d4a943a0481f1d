#include "platform/paths.h"

#include "platform/errors.h"

#include <cctype>

namespace platform {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view p) {
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

bool is_unc(std::string_view p) { return p.size() >= 2 && is_sep(p[0]) && is_sep(p[1]); }

}  // namespace

uint32_t native_path(std::string_view designed, std::string& out) {
  if (has_drive(designed) || is_unc(designed)) return ERROR_PATH_NOT_FOUND;
  out.assign(designed);
  for (char& c : out)
    if (c == '\\') c = '/';
  return ERROR_SUCCESS;
}

std::string native_path(std::string_view designed) {
  std::string out;
  if (native_path(designed, out) != ERROR_SUCCESS) out.clear();
  return out;
}

uint32_t contained_path(std::string_view base, std::string_view outside, std::string& out) {
  if (outside.empty() || is_sep(outside[0]) || has_drive(outside)) return ERROR_INVALID_NAME;
  std::string rel;
  size_t i = 0;
  while (i < outside.size()) {
    size_t j = i;
    while (j < outside.size() && !is_sep(outside[j])) ++j;
    std::string_view comp = outside.substr(i, j - i);
    if (comp.find('\0') != std::string_view::npos || comp.find(':') != std::string_view::npos)
      return ERROR_INVALID_NAME;
    if (comp == "..") return ERROR_INVALID_NAME;
    if (!comp.empty() && comp != ".") {
      if (!rel.empty()) rel += '/';
      rel += comp;
    }
    i = j + 1;
  }
  if (rel.empty()) return ERROR_INVALID_NAME;
  std::string b;
  if (uint32_t e = native_path(base, b)) return e;
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  out = b.empty() ? rel : b + "/" + rel;
  return ERROR_SUCCESS;
}

}  // namespace platform
