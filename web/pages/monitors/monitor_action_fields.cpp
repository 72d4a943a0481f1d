#include "web/pages/monitors/monitor_action_fields.h"

#include <strings.h>

#include <cstring>
#include <unordered_set>

#include "base/xml.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"

bool action_read_id(const std::string& text, int64_t& id) {
  id = 0;
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch < '0' || ch > '9') return false;
    const uint64_t digit = uint64_t(ch - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  id = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  return true;
}

bool action_digits_only(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string action_field_name(const std::string& name) {
  const size_t first = name.find_first_not_of("/\\");
  return first == std::string::npos ? std::string() : name.substr(first);
}

std::string action_tree_path(const std::string& name) {
  std::string path;
  for (char ch : name) {
    if (ch == '\\') ch = '/';
    if (ch == '/' && (path.empty() || path.back() == '/')) continue;
    path += ch;
  }
  return path;
}

void action_fields_to_viewstate(const cgi_fields& body, xml_obj* viewstate) {
  if (!viewstate) return;
  std::unordered_set<std::string> seen;
  for (const auto& [raw, value] : body) {
    if (std::strpbrk(raw.c_str(), "<>@\" ")) continue;
    const std::string path = action_tree_path(raw);
    if (path.empty() || path.back() == '/') continue;
    const bool allowed = path.find('/') == std::string::npos
                             ? ::strcasecmp(path.c_str(), "id") != 0 && ::strcasecmp(path.c_str(), "typeid") != 0
                             : cgi_path_allowed(path.c_str(), &cgi_standard_deny(), &cgi_standard_allow());
    if (!allowed) continue;
    if (seen.insert(path).second) xml_remove_values_at_path(viewstate, path.c_str());
    xml_add_value_at_path(viewstate, path.c_str(), value.c_str());
  }
}

uint64_t action_leading_seconds(const std::string& text) {
  uint64_t seconds = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') break;
    const uint64_t digit = uint64_t(ch - '0');
    seconds = seconds > (UINT64_MAX - digit) / 10 ? UINT64_MAX : seconds * 10 + digit;
  }
  return seconds;
}
