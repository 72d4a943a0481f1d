#include "platform/odbc_connstr.h"

#include <strings.h>

#include <cstring>

namespace platform {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void put(std::vector<odbc_pair>& pairs, std::string&& name, std::string&& value) {
  for (odbc_pair& p : pairs) {
    if (same(p.name, name)) {
      odbc_wipe(p.value);
      p.value = std::move(value);
      odbc_wipe(name);
      return;
    }
  }
  pairs.push_back({});
  pairs.back().name = std::move(name);
  pairs.back().value = std::move(value);
}

// The pair named name (without case), or null.
odbc_pair* find(std::vector<odbc_pair>& pairs, std::string_view name) {
  for (odbc_pair& p : pairs)
    if (same(p.name, name)) return &p;
  return nullptr;
}

// Takes the value of the named pair out of the list (empty when absent).
std::string take(std::vector<odbc_pair>& pairs, std::string_view name) {
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    if (same(it->name, name)) {
      std::string v = std::move(it->value);
      pairs.erase(it);
      return v;
    }
  }
  return {};
}

void drop(std::vector<odbc_pair>& pairs, std::string_view name) {
  std::string v = take(pairs, name);
  odbc_wipe(v);
}

bool yes(std::string_view v) {
  v = trim(v);
  return same(v, "yes") || same(v, "true") || same(v, "1") || same(v, "sspi");
}

// "host<sep>port" split at the last separator when what follows it is a port number.
void split_host_port(std::string_view source, char sep, std::string& host, std::string& port) {
  size_t at = source.rfind(sep);
  if (at != std::string_view::npos && at + 1 < source.size() &&
      source.find_first_not_of("0123456789", at + 1) == std::string_view::npos) {
    host.assign(trim(source.substr(0, at)));
    port.assign(source.substr(at + 1));
  } else {
    host.assign(trim(source));
  }
}

// The keywords every provider shares: the login.
void map_login(std::vector<odbc_pair>& pairs, const char* user, const char* password) {
  if (user) {
    for (const char* n : {"User ID", "Password", "UID", "PWD", "User", "Pwd"}) drop(pairs, n);
    put(pairs, "UID", user);
    put(pairs, "PWD", password ? password : "");
    return;
  }
  if (odbc_pair* p = find(pairs, "User ID")) p->name = "UID";
  if (odbc_pair* p = find(pairs, "Password")) p->name = "PWD";
}

}  // namespace

odbc_pair::~odbc_pair() {
  odbc_wipe(name);
  odbc_wipe(value);
}

odbc_mapped::~odbc_mapped() { odbc_wipe(odbc); }

void odbc_wipe(std::string& s) noexcept {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

void odbc_wipe(std::u16string& s) noexcept {
  if (!s.empty()) explicit_bzero(s.data(), s.size() * sizeof(char16_t));
  s.clear();
}

bool odbc_parse_pairs(std::string_view text, std::vector<odbc_pair>& out) {
  out.clear();
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && (is_blank(text[i]) || text[i] == ';')) ++i;
    if (i >= n) break;
    std::string name;
    for (;; ++i) {
      if (i >= n || text[i] == ';') return false;  // a pair without '='
      if (text[i] == '=') {
        if (i + 1 < n && text[i + 1] == '=') {
          name += '=';
          ++i;
          continue;
        }
        break;
      }
      name += text[i];
    }
    ++i;  // past '='
    std::string_view trimmed = trim(name);
    if (trimmed.empty()) return false;
    std::string key(trimmed);
    odbc_wipe(name);
    while (i < n && is_blank(text[i])) ++i;
    std::string value;
    if (i < n && (text[i] == '\'' || text[i] == '"' || text[i] == '{')) {
      char open = text[i], close = open == '{' ? '}' : open;
      ++i;
      for (;; ++i) {
        if (i >= n) {
          odbc_wipe(value);
          return false;
        }
        if (text[i] == close) {
          if (i + 1 < n && text[i + 1] == close) {
            value += close;
            ++i;
            continue;
          }
          break;
        }
        value += text[i];
      }
      ++i;  // past the closing quote
      while (i < n && is_blank(text[i])) ++i;
      if (i < n && text[i] != ';') {
        odbc_wipe(value);
        return false;
      }
    } else {
      size_t end = text.find(';', i);
      if (end == std::string_view::npos) end = n;
      value.assign(trim(text.substr(i, end - i)));
      i = end;
    }
    put(out, std::move(key), std::move(value));
  }
  return true;
}

odbc_provider odbc_provider_of(std::string_view name) {
  name = trim(name);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < name.size() &&
      name.find_first_not_of("0123456789", dot + 1) == std::string_view::npos)
    name = name.substr(0, dot);
  if (name.empty() || same(name, "MSDASQL")) return odbc_provider::odbc;
  if (same(name, "SQLOLEDB")) return odbc_provider::sqloledb;
  if (same(name, "Sybase.ASEOLEDBProvider")) return odbc_provider::sybase;
  if (same(name, "PostgreSQL")) return odbc_provider::postgresql;
  return odbc_provider::unknown;
}

void odbc_append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append("=");
  bool braces = !value.empty() && (is_blank(value.front()) || is_blank(value.back()));
  for (char c : value)
    if (c == ';' || c == '{' || c == '}' || c == '=') braces = true;
  if (!braces) {
    out.append(value);
  } else {
    out += '{';
    for (char c : value) {
      out += c;
      if (c == '}') out += '}';
    }
    out += '}';
  }
  out += ';';
}

odbc_mapped odbc_map_connection_string(std::string_view ado, const char* provider, const char* user,
                                       const char* password) {
  odbc_mapped m;
  std::vector<odbc_pair> pairs;
  if (!odbc_parse_pairs(ado, pairs)) {
    m.status = odbc_map_status::bad_string;
    return m;
  }
  std::string named = take(pairs, "Provider");
  if (named.empty() && provider) named = provider;
  m.provider = named.empty() ? "MSDASQL" : named;
  odbc_provider kind = odbc_provider_of(named);
  map_login(pairs, user, password);

  std::string driver_name;
  if (kind == odbc_provider::odbc) {
    if (odbc_pair* p = find(pairs, "Data Source")) p->name = "DSN";
    if (odbc_pair* p = find(pairs, "Initial Catalog")) p->name = "DATABASE";
  } else if (kind == odbc_provider::sqloledb || kind == odbc_provider::sybase) {
    driver_name = "FreeTDS";
    std::string source = take(pairs, "Data Source"), host, port;
    split_host_port(source, ',', host, port);
    odbc_wipe(source);
    std::string catalog = take(pairs, "Initial Catalog");
    std::string encrypt = take(pairs, "Encrypt");
    for (const char* n : {"Network Library", "Persist Security Info", "Integrated Security"}) drop(pairs, n);
    std::vector<odbc_pair> front;
    if (!host.empty()) put(front, "Server", std::move(host));
    if (!port.empty()) put(front, "Port", std::move(port));
    if (!catalog.empty()) put(front, "Database", std::move(catalog));
    if (kind == odbc_provider::sybase) put(front, "TDS_Version", "5.0");
    if (yes(encrypt)) put(front, "Encryption", "require");
    for (odbc_pair& p : pairs) put(front, std::move(p.name), std::move(p.value));
    pairs.swap(front);
  } else if (kind == odbc_provider::postgresql) {
    driver_name = "PostgreSQL Unicode";
    std::string source = take(pairs, "Data Source"), host, port;
    split_host_port(source, ':', host, port);
    odbc_wipe(source);
    std::string db = take(pairs, "Location");
    std::string catalog = take(pairs, "Initial Catalog");
    if (db.empty()) db = std::move(catalog);
    odbc_wipe(catalog);
    for (const char* n : {"Persist Security Info", "Integrated Security"}) drop(pairs, n);
    std::vector<odbc_pair> front;
    if (!host.empty()) put(front, "Server", std::move(host));
    if (!port.empty()) put(front, "Port", std::move(port));
    if (!db.empty()) put(front, "Database", std::move(db));
    for (odbc_pair& p : pairs) put(front, std::move(p.name), std::move(p.value));
    pairs.swap(front);
  } else {
    m.status = odbc_map_status::no_provider;
    return m;
  }
  if (!driver_name.empty()) {
    drop(pairs, "Driver");
    drop(pairs, "DSN");
    odbc_append_attribute(m.odbc, "Driver", driver_name);
  }
  for (const odbc_pair& p : pairs) {
    // A name cannot be quoted in ODBC: one that would end the pair early is refused.
    if (p.name.find_first_of(";={}") != std::string::npos) {
      odbc_wipe(m.odbc);
      m.status = odbc_map_status::bad_string;
      return m;
    }
    odbc_append_attribute(m.odbc, p.name, p.value);
  }
  return m;
}

}  // namespace platform
