#include "monitors/db_connstr.h"

#include <strings.h>

#include <cstring>

#include "monitors/probe_support.h"

namespace {

bool special(char c, char separator) { return c == separator || c == '=' || c == '"' || c == '\''; }

}  // namespace

void connstr_append_value(MemQ& queue, const char* value, char separator) {
  if (!value) return;
  const size_t n = std::strlen(value);
  bool needs = false;
  for (size_t i = 0; i < n && !needs; ++i) needs = special(value[i], separator);
  if (!needs) {
    queue.append(value, n);
    return;
  }
  const char c = value[0];
  if ((c == '"' || c == '\'') && n > 1 && value[n - 1] == c) {
    // Already enclosed: keep the quotes, double what the provider would read as their end or as a
    // pair's '=', leaving pairs already doubled alone.
    queue.append_byte(uint8_t(c));
    for (size_t i = 1; i + 1 < n; ++i) {
      const char ch = value[i];
      if (ch == c || ch == '=') {
        queue.append_byte(uint8_t(ch));
        if (i + 2 < n && value[i + 1] == ch) ++i;
        queue.append_byte(uint8_t(ch));
      } else {
        queue.append_byte(uint8_t(ch));
      }
    }
    queue.append_byte(uint8_t(c));
    return;
  }
  char quote;
  if (c == '"') quote = '\'';
  else if (c == '\'') quote = '"';
  else quote = std::strchr(value, '"') ? '\'' : '"';
  queue.append_byte(uint8_t(quote));
  for (size_t i = 0; i < n; ++i) {
    queue.append_byte(uint8_t(value[i]));
    if (value[i] == quote) queue.append_byte(uint8_t(quote));
  }
  queue.append_byte(uint8_t(quote));
}

bool connstr_append_pairs(MemQ& queue, const xml_obj* node, char separator) {
  if (!node) return true;
  for (const xml_item* it = node->first; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* name = xml_value_text(it->child, "name");
    const char* value = xml_value_text(it->child, "value");
    if (!name || !value) return false;
    while (*name == ' ' || *name == '\t') ++name;
    if (!*name) return false;
    for (const char* p = name; *p; ++p) {
      if (*p == '=') queue.append("==");
      else if (special(*p, separator)) return false;
      else queue.append_byte(uint8_t(*p));
    }
    queue.append_byte('=');
    connstr_append_value(queue, value, separator);
    queue.append_byte(uint8_t(separator));
  }
  return true;
}

bool mon_ado_connection_string(const xml_obj* settings, std::string& out) {
  out.clear();
  const char* provider = mon_param_text(settings, "nv/provider");
  if (!provider) return false;
  const char* family = xml_get_text(settings, "nv/other", "");
  const char separator = strcasecmp(family, "commerceserver") == 0 ? ':' : ';';
  MemQ q;
  q.append("Provider=");
  connstr_append_value(q, provider, separator);
  q.append_byte(';');
  if (!connstr_append_pairs(q, xml_find_path(settings, "nv/dbenv", nullptr, nullptr, false), separator)) return false;
  out = q.to_string();
  return true;
}

int32_t ado_cred_status_code(int status) {
  switch (status) {
    case 3:
    case 4:
    case 11:
    case 12: return 145;
    case 5: return 147;
    case 6: return 148;
    case 7: return 149;
    case 8: return 150;
    case 9: return 146;
    case 10: return 144;
    default: return 159;
  }
}

int64_t mon_monitoring_cred_id(const xml_obj* node) { return node ? mon_param_int64(node, "monitoring") : 0; }
