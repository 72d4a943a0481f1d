#include "clients/mail_address.h"

#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool mail_parse_address(std::string_view text, std::string_view& address) {
  constexpr size_t none = std::string_view::npos;
  size_t lt = none, gt_after_lt = none, gt = none, paren = none;
  size_t quote1 = none, quote2 = none;
  bool in_quote = false, in_comment = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_comment) {
      if (c == ')') in_comment = false;
      continue;
    }
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      ++i;  // a quote made plain text
      continue;
    }
    if (c == '"') {
      if (quote1 == none) quote1 = i;
      else if (quote2 == none) quote2 = i;
      in_quote = !in_quote;
      continue;
    }
    if (in_quote) continue;
    switch (c) {
      case '<':
        if (lt == none) lt = i;
        break;
      case '>':
        if (gt == none) gt = i;
        if (lt != none && gt_after_lt == none) gt_after_lt = i;
        break;
      case '(':
        if (paren == none) paren = i;
        in_comment = true;
        break;
      default:
        break;
    }
  }
  if (lt != none) {
    if (gt_after_lt == none) return false;
    address = text.substr(lt + 1, gt_after_lt - lt - 1);
    return true;
  }
  if (quote1 != none && quote2 == none) return false;
  size_t begin = quote2 == none ? 0 : quote2 + 1;
  size_t end = paren == none ? text.size() : paren;
  if (begin >= end) return false;
  std::string_view area = text.substr(begin, end - begin);
  if (area.find('>') != none) return false;
  size_t w = 0;
  while (w < area.size() && is_blank(area[w])) ++w;
  size_t e = w;
  while (e < area.size() && !is_blank(area[e])) ++e;
  size_t rest = e;
  while (rest < area.size() && is_blank(area[rest])) ++rest;
  if (e == w || rest != area.size()) return false;
  address = area.substr(w, e - w);
  return true;
}

bool mail_parse_address(const char* text, const char** start, size_t* length) {
  if (!text) return false;
  std::string_view address;
  if (!mail_parse_address(std::string_view(text, std::strlen(text)), address)) return false;
  if (start) *start = address.data();
  if (length) *length = address.size();
  return true;
}
