/*
 * Turns an ADO connection string into an ODBC one by way of a list of name and value pairs.
 * odbc_map_connection_string parses the text, takes the provider out, settles the login, renames
 * or rebuilds the remaining pairs for the chosen driver, and writes them with
 * odbc_append_attribute. The helpers edit the list in place and match names without case.
 * Passwords pass through these strings, so temporaries are wiped by hand: a short text lives
 * inside the string object, where the allocator's zeroing does not reach.
 */
#include "platform/odbc_connstr.h"

#include <strings.h>

#include <cstring>

namespace platform {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result points into the caller's text and is valid only as long as that is.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view view(const odbc_text& s) { return {s.data(), s.size()}; }

bool same(std::string_view a, std::string_view b) {
  // Lengths are compared first, because the views need not end in a zero and strncasecmp alone
  // would accept a mere prefix.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Keeps names unique in the list: a repeated name gets the new value but keeps its old place and
// spelling.
void put(odbc_pairs& pairs, std::string_view name, std::string_view value) {
  for (odbc_pair& p : pairs) {
    if (same(view(p.name), name)) {
      // Wiped first, as a shorter new value would leave the tail of the old one in the buffer.
      odbc_wipe(p.value);
      p.value.assign(value);
      return;
    }
  }
  pairs.emplace_back();
  pairs.back().name.assign(name);
  pairs.back().value.assign(value);
}

// The pair named name (without case), or null.
odbc_pair* find(odbc_pairs& pairs, std::string_view name) {
  for (odbc_pair& p : pairs)
    if (same(view(p.name), name)) return &p;
  return nullptr;
}

// Takes the value of the named pair out of the list (empty when absent).
odbc_text take(odbc_pairs& pairs, std::string_view name) {
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    if (same(view(it->name), name)) {
      // A copy, because erase moves the later pairs over this one. The caller owns it and wipes it
      // after use.
      odbc_text v = it->value;
      pairs.erase(it);
      return v;
    }
  }
  return {};
}

void drop(odbc_pairs& pairs, std::string_view name) {
  odbc_text v = take(pairs, name);
  odbc_wipe(v);
}

bool yes(std::string_view v) {
  v = trim(v);
  return same(v, "yes") || same(v, "true") || same(v, "1");
}

// "host<sep>port" split at the last separator when what follows it is a port number.
void split_host_port(std::string_view source, char sep, std::string_view& host, std::string_view& port) {
  // "db01,1433" with ',' gives db01 and 1433; "db01,x" stays whole as the host, with an empty
  // port. Both results point into source.
  size_t at = source.rfind(sep);
  port = {};
  if (at != std::string_view::npos && at + 1 < source.size() &&
      source.find_first_not_of("0123456789", at + 1) == std::string_view::npos) {
    host = trim(source.substr(0, at));
    port = source.substr(at + 1);
  } else {
    host = trim(source);
  }
}

// The keywords every provider shares: the login.
void map_login(odbc_pairs& pairs, const char* user, const char* password) {
  if (user) {
    // Every spelling of the login goes, so that nothing from the string mixes with the credential.
    // A null password is written as an empty one.
    for (const char* n : {"User ID", "Password", "UID", "PWD", "User", "Pwd"}) drop(pairs, n);
    put(pairs, "UID", user);
    put(pairs, "PWD", password ? password : "");
    return;
  }
  if (odbc_pair* p = find(pairs, "User ID")) p->name = "UID";
  if (odbc_pair* p = find(pairs, "Password")) p->name = "PWD";
}

// The pairs of a TDS or PostgreSQL string, with server, port and database first.
void map_server(odbc_pairs& pairs, char port_separator, std::initializer_list<const char*> database_names,
                std::initializer_list<const char*> dropped,
                const std::vector<std::pair<const char*, const char*>>& fixed) {
  odbc_text source = take(pairs, "Data Source");
  std::string_view host, port;
  split_host_port(view(source), port_separator, host, port);
  odbc_text db;
  for (const char* n : database_names) {
    // Each name is taken out even after a database is found, so none reaches the driver. The first
    // one with a value wins: for PostgreSQL, Location comes before Initial Catalog.
    odbc_text v = take(pairs, n);
    if (db.empty()) db = v;
    odbc_wipe(v);
  }
  for (const char* n : dropped) drop(pairs, n);
  odbc_pairs front;
  // At most three server pairs and the fixed ones are added, so the list does not move its items
  // while it fills.
  front.reserve(pairs.size() + 8);
  if (!host.empty()) put(front, "Server", host);
  if (!port.empty()) put(front, "Port", port);
  if (!db.empty()) put(front, "Database", view(db));
  for (const auto& [name, value] : fixed) put(front, name, value);
  // put replaces a pair of the same name, so an explicit Port in the string wins over the port
  // split from Data Source, though it keeps the front position.
  for (const odbc_pair& p : pairs) put(front, view(p.name), view(p.value));
  pairs.swap(front);
  // Not earlier, since host and port point into source.
  odbc_wipe(source);
  odbc_wipe(db);
}

}  // namespace

// Runs for moved-from pairs as well, whose in-object buffers may still hold characters of a short
// value.
odbc_pair::~odbc_pair() {
  odbc_wipe(name);
  odbc_wipe(value);
}

odbc_mapped::~odbc_mapped() { odbc_wipe(odbc); }

void odbc_wipe(odbc_text& s) noexcept {
  // Covers the capacity, not just the size, as earlier and longer contents may lie past the end.
  // explicit_bzero is not optimized away as a plain memset could be.
  explicit_bzero(s.data(), s.capacity());
  s.clear();
}

void odbc_wipe(odbc_wtext& s) noexcept {
  explicit_bzero(s.data(), s.capacity() * sizeof(char16_t));
  s.clear();
}

// Walks the text once, one pair per round. On false, out may hold the pairs read before the error,
// so its contents should not be used.
bool odbc_parse_pairs(std::string_view text, odbc_pairs& out) {
  out.clear();
  size_t i = 0, n = text.size();
  odbc_text name, value;
  auto fail = [&] {
    odbc_wipe(name);
    odbc_wipe(value);
    return false;
  };
  while (i < n) {
    while (i < n && (is_blank(text[i]) || text[i] == ';')) ++i;
    if (i >= n) break;
    name.clear();
    value.clear();
    for (;; ++i) {
      if (i >= n || text[i] == ';') return fail();  // a pair without '='
      if (text[i] == '=') {
        // "a==b=c" gives the name "a=b" and the value "c". Later '=' signs belong to the value:
        // "a=b=c" is a with "b=c".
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
    std::string_view key = trim(view(name));
    if (key.empty()) return fail();
    while (i < n && is_blank(text[i])) ++i;
    if (i < n && (text[i] == '\'' || text[i] == '"' || text[i] == '{')) {
      char close = text[i] == '{' ? '}' : text[i];
      ++i;
      for (;; ++i) {
        if (i >= n) return fail();
        if (text[i] == close) {
          // A doubled closing character stands for itself: 'it''s' gives it's, and {a}}b} gives
          // a}b.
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
      if (i < n && text[i] != ';') return fail();
      put(out, key, view(value));
    } else {
      // A plain value runs to the next ';' or the end of the text and may be empty; quotes inside
      // it have no meaning.
      size_t end = text.find(';', i);
      if (end == std::string_view::npos) end = n;
      put(out, key, trim(text.substr(i, end - i)));
      i = end;
    }
  }
  odbc_wipe(name);
  odbc_wipe(value);
  return true;
}

odbc_provider odbc_provider_of(std::string_view name) {
  name = trim(name);
  // "SQLOLEDB.1" loses its ".1", while "Sybase.ASEOLEDBProvider" keeps its dot because letters
  // follow it.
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

void odbc_append_attribute(odbc_text& out, std::string_view name, std::string_view value) {
  out.append(name).append("=");
  // Outer blanks need braces because they could be lost when the string is read. The value p;w}d
  // is written as {p;w}}d}.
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
  odbc_pairs pairs;
  if (!odbc_parse_pairs(ado, pairs)) {
    m.status = odbc_map_status::bad_string;
    return m;
  }
  odbc_text named = take(pairs, "Provider");
  // An empty "Provider=" counts as none, so the argument takes its place.
  if (named.empty() && provider) named = provider;
  m.provider = named.empty() ? "MSDASQL" : std::string(view(named));
  odbc_provider kind = odbc_provider_of(view(named));
  map_login(pairs, user, password);

  const char* driver = nullptr;
  if (kind == odbc_provider::odbc) {
    // Here the data source names an ODBC DSN, which brings its own driver; the other pairs pass
    // through as they are.
    if (odbc_pair* p = find(pairs, "Data Source")) p->name = "DSN";
    if (odbc_pair* p = find(pairs, "Initial Catalog")) p->name = "DATABASE";
  } else if (kind == odbc_provider::sqloledb || kind == odbc_provider::sybase) {
    driver = "FreeTDS";
    odbc_text encrypt = take(pairs, "Encrypt");
    std::vector<std::pair<const char*, const char*>> fixed;
    if (kind == odbc_provider::sybase) fixed.push_back({"TDS_Version", "5.0"});
    // Other values of Encrypt add nothing and leave the choice to the driver's configuration.
    if (yes(view(encrypt))) fixed.push_back({"Encryption", "require"});
    odbc_wipe(encrypt);
    map_server(pairs, ',', {"Initial Catalog"}, {"Network Library", "Persist Security Info", "Integrated Security"},
               fixed);
  } else if (kind == odbc_provider::postgresql) {
    driver = "PostgreSQL Unicode";
    map_server(pairs, ':', {"Location", "Initial Catalog"}, {"Persist Security Info", "Integrated Security"}, {});
  } else {
    // m.provider is already set, so the caller can name the provider that was not recognized.
    m.status = odbc_map_status::no_provider;
    odbc_wipe(named);
    return m;
  }
  odbc_wipe(named);
  // Room for the worst case: each character of a value doubled, plus '=', two braces and ';' for
  // each pair. The 32 cover the driver, whose longer form "Driver=PostgreSQL Unicode;" takes 26.
  // The string therefore never moves while it is built.
  size_t need = 32;
  for (const odbc_pair& p : pairs) need += p.name.size() + 2 * p.value.size() + 4;
  m.odbc.reserve(need);
  if (driver) {
    // A Driver or DSN from the string would compete with the driver chosen by the provider.
    drop(pairs, "Driver");
    drop(pairs, "DSN");
    odbc_append_attribute(m.odbc, "Driver", driver);
  }
  for (const odbc_pair& p : pairs) {
    // A name cannot be quoted in ODBC: one that would end the pair early is refused.
    if (p.name.find_first_of(";={}") != odbc_text::npos) {
      // Such a name can come from a doubled '=': "a==b=1" parses to the name "a=b". The part
      // already written may hold a password, so it is wiped before returning.
      odbc_wipe(m.odbc);
      m.status = odbc_map_status::bad_string;
      return m;
    }
    odbc_append_attribute(m.odbc, view(p.name), view(p.value));
  }
  return m;
}

}  // namespace platform
