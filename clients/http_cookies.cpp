#include "clients/http_cookies.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <vector>

#include "clients/http_client.h"

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The next character of a path, "%xx" counting as the one it encodes; 0 at the end.
char path_char(const char*& p) {
  if (!*p) return 0;
  if (p[0] == '%' && hex_digit(p[1]) >= 0 && hex_digit(p[2]) >= 0) {
    char c = static_cast<char>(hex_digit(p[1]) * 16 + hex_digit(p[2]));
    p += 3;
    return c;
  }
  return *p++;
}

// The path up to and including its last '/' before any '?'.
std::string stored_path(const char* path) {
  size_t end = std::strcspn(path, "?");
  std::string p(path, end);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string("/") : p.substr(0, slash + 1);
}

bool all_digits(const char* t) {
  if (!*t) return false;
  for (; *t; ++t)
    if (*t < '0' || *t > '9') return false;
  return true;
}

uint32_t lifetime_end(const char* max_age, uint32_t now) {
  uint64_t age = 0;
  for (const char* p = max_age; *p && age <= 86400; ++p) age = age * 10 + static_cast<uint64_t>(*p - '0');
  return now + static_cast<uint32_t>(std::min<uint64_t>(age, 86400));
}

uint32_t now_seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

xml_ptr http_parse_params(const char* text, char delimiter, bool keep_first_case, bool unquote,
                          bool space_ends_bare) {
  xml_ptr list(xml_new());
  if (!text) return list;
  const char* p = text;
  bool first = true;
  while (is_ws(*p)) ++p;
  while (*p) {
    std::string name;
    while (*p && *p != delimiter && *p != ' ' && *p != '=' && *p != '\r' && *p != '\n') {
      if (name.size() < 4095) name += *p;
      ++p;
    }
    while (is_ws(*p)) ++p;
    if (*p != '=') {
      // A bare name: dropped, parsing goes on after it.
      if (*p == delimiter) ++p;
      while (is_ws(*p) || (*p && *p == delimiter)) ++p;
      if (name.empty() && *p && *p != delimiter && !is_ws(*p)) ++p;  // never stall on a stray byte
      continue;
    }
    ++p;
    std::string value;
    if (*p == '"') {
      const char* q = p + 1;
      while (*q && *q != '"' && *q != '\r' && *q != '\n') ++q;
      if (*q != '"') break;
      value.assign(unquote ? p + 1 : p, unquote ? q : q + 1);
      p = q + 1;
      if (*p && *p != delimiter && !is_ws(*p)) break;
    } else {
      const char* q = p;
      while (*q && *q != delimiter && static_cast<unsigned char>(*q) >= 33 && *q != 127) ++q;
      while (*q == ' ' && !space_ends_bare) {
        // Spaces inside a bare value belong to it; trailing ones do not.
        const char* r = q;
        while (*r == ' ') ++r;
        if (!*r || *r == delimiter || static_cast<unsigned char>(*r) < 33 || *r == 127) break;
        q = r;
        while (*q && *q != delimiter && static_cast<unsigned char>(*q) >= 33 && *q != 127) ++q;
      }
      value.assign(p, q);
      p = q;
      const char* r = p;
      while (is_ws(*r)) ++r;
      if (*r && *r != delimiter) {
        if (r == p) ++r;  // a control character that ends the value: skip it below
        else break;
      }
      p = r;
    }
    if (!(first && keep_first_case))
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    first = false;
    xml_add_value(list.get(), name.c_str(), value.c_str());
    while (is_ws(*p) || (*p && *p == delimiter)) ++p;
  }
  return list;
}

bool http_cookie_domain_match(const char* host, const char* domain) {
  if (!host || !domain) return false;
  if (strcasecmp(host, domain) == 0) return true;  // also a stored ".x.y" against the same ".x.y"
  if (is_ipv4_address(host)) return false;
  size_t hl = std::strlen(host), dl = std::strlen(domain);
  if (dl > hl || strcasecmp(host + hl - dl, domain) != 0) return false;
  if (domain[0] != '.') return hl == dl;
  size_t label = hl - dl;
  return label > 0 && std::memchr(host, '.', label) == nullptr;
}

bool http_cookie_path_match(const char* request_path, const char* cookie_path, bool* exact) {
  if (exact) *exact = false;
  if (!request_path || !cookie_path) return false;
  const char* r = request_path;
  const char* c = cookie_path;
  char last = 0;
  for (;;) {
    if (!*c) break;
    char cc = path_char(c);
    if (!*r) return false;  // the request path ended while the cookie path goes on
    char rc = path_char(r);
    if (cc != rc) return false;
    last = cc;
    if (cc == '?') {
      if (exact) *exact = true;
      return true;
    }
  }
  if (!*r) {
    if (exact) *exact = true;
    return true;
  }
  if (last == '/') return true;
  const char* peek = r;
  return path_char(peek) == '/';
}

bool http_cookie_store(http_client* client, const char* set_cookie, const char* host, const char* path) {
  return http_cookie_store(client, set_cookie, host, path, now_seconds());
}

bool http_cookie_store(http_client* client, const char* set_cookie, const char* host, const char* path,
                       uint32_t now) {
  if (!client || !set_cookie || !host || !path) return false;
  xml_ptr params = http_parse_params(set_cookie, ';', true, false, false);
  xml_item* first = params->first;
  if (!first || first->is_element()) return false;
  const char* domain_attr = nullptr;
  const char* path_attr = nullptr;
  const char* max_age = nullptr;
  for (xml_item* it = first->next; it; it = it->next) {
    if (!domain_attr && std::strcmp(it->name, "domain") == 0) domain_attr = it->text;
    else if (!path_attr && std::strcmp(it->name, "path") == 0) path_attr = it->text;
    else if (!max_age && std::strcmp(it->name, "max-age") == 0) max_age = it->text;
  }
  if (domain_attr) {
    size_t n = std::strlen(domain_attr);
    if (domain_attr[0] != '.' || domain_attr[n - 1] == '.' || std::count(domain_attr, domain_attr + n, '.') < 2 ||
        std::strstr(domain_attr, "..") || !http_cookie_domain_match(host, domain_attr))
      return false;
  }
  if (path_attr && (path_attr[0] != '/' || !http_cookie_path_match(path, path_attr))) return false;
  std::string domain = domain_attr ? domain_attr : host;
  std::string cpath = stored_path(path_attr ? path_attr : path);

  auto& jar = client->cookies;
  auto found = jar.end();
  for (auto it = jar.begin(); it != jar.end(); ++it)
    if (strcasecmp(it->name.c_str(), first->name) == 0 &&
        http_cookie_domain_match(it->domain.c_str(), domain.c_str()) &&
        http_cookie_path_match(it->path.c_str(), cpath.c_str())) {
      found = it;
      break;
    }
  if (max_age && std::strcmp(max_age, "0") == 0) {
    if (found != jar.end()) jar.erase(found);
    return true;
  }
  bool has_age = max_age && all_digits(max_age);
  if (found != jar.end()) {
    found->value = first->text;
    if (has_age) found->expiry = lifetime_end(max_age, now);
    return true;
  }
  http_cookie c;
  c.name = first->name;
  c.value = first->text;
  c.domain = domain;
  c.domain_given = domain_attr != nullptr;
  c.path = cpath;
  c.path_given = path_attr != nullptr;
  c.path_length = static_cast<uint32_t>(cpath.size());
  c.expiry = has_age ? lifetime_end(max_age, now) : 0xFFFFFFFF;
  jar.push_back(std::move(c));
  return true;
}

sz_ptr http_cookie_header(http_client* client, const char* host, const char* path) {
  return http_cookie_header(client, host, path, now_seconds());
}

sz_ptr http_cookie_header(http_client* client, const char* host, const char* path, uint32_t now) {
  if (!client || !host || !path) return nullptr;
  auto& jar = client->cookies;
  std::erase_if(jar, [now](const http_cookie& c) { return c.expiry < now; });
  std::vector<const http_cookie*> chosen;
  for (const auto& c : jar) {
    if (chosen.size() >= 128) break;
    if (http_cookie_domain_match(host, c.domain.c_str()) && http_cookie_path_match(path, c.path.c_str()))
      chosen.push_back(&c);
  }
  if (chosen.empty()) return nullptr;
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const http_cookie* a, const http_cookie* b) { return a->path_length > b->path_length; });
  std::string out;
  for (const http_cookie* c : chosen) {
    if (!out.empty()) out += "; ";
    out += c->name + "=" + c->value;
    if (c->path_given) out += "; $Path=\"" + c->path + "\"";
    if (c->domain_given) out += "; $Domain=\"" + c->domain + "\"";
  }
  return sz_dup(out.c_str());
}
