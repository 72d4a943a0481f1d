#include "clients/http_client.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "clients/http_auth.h"
#include "clients/http_plain.h"
#include "clients/http_secure.h"

namespace {

std::atomic<const http_transport*> g_secure_transport{nullptr};

const char* header_value(const xml_obj* tree, const char* name) {
  if (!tree) return nullptr;
  for (unsigned i = 0;; ++i) {
    xml_obj* h = xml_find_child(tree, "header", i);
    if (!h) return nullptr;
    const char* n = xml_get_text(h, "name", nullptr);
    if (n && strcasecmp(n, name) == 0) return xml_get_text(h, "value", "");
  }
}

bool is_close(const char* v) { return v && strcasecmp(v, "close") == 0; }

// Characters that cannot stand in a request line, escaped in this order.
std::string escape_path(const char* path) {
  std::string out;
  for (const char* p = path; *p; ++p) {
    switch (*p) {
      case '\t': out += "%09"; break;
      case '\n': out += "%0a"; break;
      case '\r': out += "%0d"; break;
      case ' ': out += "%20"; break;
      case '"': out += "%22"; break;
      case ':': out += "%3a"; break;
      case '<': out += "%3c"; break;
      case '>': out += "%3e"; break;
      default: out += *p;
    }
  }
  return out;
}

// The host text without a ":port" part, and the port it names (else the given one).
std::string split_host(const char* host, uint16_t& port) {
  const char* colon = std::strchr(host, ':');
  if (!colon) return host;
  unsigned long p = std::strtoul(colon + 1, nullptr, 10);
  if (p && p <= 65535) port = static_cast<uint16_t>(p);
  return std::string(host, colon);
}

}  // namespace

void http_resolve_location(const char* location, std::string& host, uint16_t& port, bool& secure, std::string& path) {
  const char* rest = location;
  if (strncasecmp(location, "https://", 8) == 0 || strncasecmp(location, "http://", 7) == 0) {
    secure = location[4] == 's' || location[4] == 'S';
    const char* h = location + (secure ? 8 : 7);
    size_t n = std::strcspn(h, ":/");
    host.assign(h, n);
    rest = h + n;
    port = secure ? 443 : 80;
    if (*rest == ':') {
      ++rest;
      unsigned long p = 0;
      while (std::isdigit(static_cast<unsigned char>(*rest))) p = p * 10 + static_cast<unsigned long>(*rest++ - '0');
      if (p && p <= 65535) port = static_cast<uint16_t>(p);
    }
  }
  if (!*rest) {
    path = "/";
  } else if (*rest == '/') {
    path = rest;
  } else {
    size_t q = path.find('?');
    std::string base = path.substr(0, q);
    size_t slash = base.rfind('/');
    path = (slash == std::string::npos ? std::string() : base.substr(0, slash)) + "/" + rest;
  }
}

namespace {

const http_transport* transport_for(const http_connection* c) {
  return c->uses_secure_transport ? http_secure_transport() : http_plain_transport();
}

void trace_response(MemQ* trace, const http_connection* c) { http_trace_response(trace, c); }

// "name=value; attributes" with the value masked; the name and attributes tell what was set.
std::string masked_cookie(const char* v) {
  std::string s(v);
  size_t eq = s.find('=');
  size_t semi = s.find(';');
  if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) return "****";
  return s.substr(0, eq + 1) + "****" + (semi == std::string::npos ? std::string() : s.substr(semi));
}

// Skips blanks and ';' (separators of the proxy list).
const char* skip_separators(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == ';') ++p;
  return p;
}

bool parse_proxy(std::string v, http_proxy& out) {
  out = http_proxy{};
  size_t scheme_end = v.find("://");
  if (scheme_end != std::string::npos) {
    std::string scheme = v.substr(0, scheme_end);
    // The settings write the scheme an entry serves ("https=https://h:3128" by default), not how the
    // proxy is reached: every proxy is spoken to in plain HTTP (HTTPS through CONNECT).
    if (strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0) return false;
    v.erase(0, scheme_end + 3);
  }
  while (!v.empty() && v.back() == '/') v.pop_back();
  size_t colon = v.rfind(':');
  if (colon != std::string::npos) {
    const std::string digits = v.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    unsigned long p = std::strtoul(digits.c_str(), nullptr, 10);
    if (p < 1 || p > 65535) return false;
    out.port = static_cast<uint16_t>(p);
    v.resize(colon);
  }
  if (v.empty() || v.find_first_of("/@ \t") != std::string::npos) return false;
  out.host = v;
  return true;
}

}  // namespace

bool http_proxy_for(const option_record* r, bool secure, http_proxy& out) {
  out = http_proxy{};
  const char* text = r ? r->options.text(HTTP_OPT_PROXY) : nullptr;
  if (!text) return false;
  const char* p = skip_separators(text);
  if (!*p) return false;
  if (!std::strchr(p, '=')) {
    std::string whole(p);
    while (!whole.empty() && (whole.back() == ' ' || whole.back() == '\t' || whole.back() == ';')) whole.pop_back();
    return parse_proxy(whole, out);
  }
  const char* want = secure ? "https" : "http";
  while (*p) {
    size_t n = std::strcspn(p, " \t;");
    std::string entry(p, n);
    p = skip_separators(p + n);
    size_t eq = entry.find('=');
    if (eq == std::string::npos || strcasecmp(entry.substr(0, eq).c_str(), want) != 0) continue;
    return parse_proxy(entry.substr(eq + 1), out);
  }
  return false;
}

void http_trace_response(MemQ* trace, const http_connection* c) {
  if (!trace || !c) return;
  xml_ptr shown(c->response ? xml_clone(c->response.get()) : xml_new());
  for (unsigned i = 0;; ++i) {
    xml_obj* h = xml_find_child(shown.get(), "header", i);
    if (!h) break;
    const char* n = xml_get_text(h, "name", nullptr);
    xml_value* v = xml_find_value(h, "value");
    if (n && v && strcasecmp(n, "set-cookie") == 0) xml_set_value(h, "value", masked_cookie(v->text).c_str());
  }
  xml_write(*trace, shown.get(), "recv", false, 0);
  trace->append("-------------\r\n");
}

const char* http_verb_name(uint32_t verb) {
  switch (verb) {
    case HTTP_VERB_HEAD: return "HEAD";
    case HTTP_VERB_POST: return "POST";
    case HTTP_VERB_PUT: return "PUT";
    case HTTP_VERB_DELETE: return "DELETE";
    default: return "GET";
  }
}

void http_set_secure_transport(const http_transport* t) { g_secure_transport.store(t); }
const http_transport* http_secure_transport() {
  const http_transport* t = g_secure_transport.load();
  return t ? t : http_curl_transport();
}

std::unique_ptr<http_client> http_client_new(const xml_obj* headers) {
  auto c = std::make_unique<http_client>();
  if (headers) c->headers.reset(xml_clone(headers));
  return c;
}

void http_client_free(std::unique_ptr<http_client> client) { client.reset(); }

MemQ* http_trace_queue(const option_record* r) {
  return r ? static_cast<MemQ*>(const_cast<void*>(r->options.pointer(HTTP_OPT_TRACE))) : nullptr;
}

bool http_header_names::claimed(const char* name) const {
  for (const auto& n : names_)
    if (strcasecmp(n.c_str(), name) == 0) return true;
  return false;
}

void http_header_names::claim(const char* name) {
  if (!claimed(name)) names_.emplace_back(name);
}

void http_write_header(const char* name, const char* value, MemQ& wire, MemQ* trace) {
  wire.append_str(name);
  wire.append(": ");
  wire.append_str(value);
  wire.append("\r\n");
  if (!trace) return;
  trace->append_str(name);
  trace->append(": ");
  if (strcasecmp(name, "authorization") == 0 || strcasecmp(name, "proxy-authorization") == 0) {
    // Keep the scheme word: which scheme answered matters when reading a transcript.
    size_t n = std::strcspn(value, " ");
    trace->append(value, n);
    trace->append(value[n] ? " ****" : "****");
  } else if (strcasecmp(name, "cookie") == 0) {
    trace->append("****");
  } else {
    trace->append_str(value);
  }
  trace->append("\r\n");
}

void http_write_header_trees(http_connection* c, const xml_obj* extra, http_header_names& names, MemQ& wire,
                             MemQ* trace) {
  names.claim("content-length");
  const xml_obj* trees[3] = {c->headers.get(), extra, c->client ? c->client->headers.get() : nullptr};
  for (int t = 0; t < 3; ++t) {
    if (!trees[t]) continue;
    // Caller-given credentials stay with the request's own host, port and scheme.
    if (t > 0 && !c->send_credentials) names.claim("authorization");
    for (unsigned i = 0;; ++i) {
      xml_obj* h = xml_find_child(trees[t], "header", i);
      if (!h) break;
      const char* name = xml_get_text(h, "name", nullptr);
      if (!name || !*name || names.claimed(name)) continue;
      names.claim(name);
      xml_value* v = xml_find_value(h, "value");
      if (!v || !http_header_text_ok(name) || !http_header_text_ok(v->text)) continue;
      http_write_header(name, v->text, wire, trace);
    }
  }
}

void http_parse_header_lines(xml_obj* response, const char* text, size_t length) {
  const char* p = text;
  const char* end = text + length;
  std::string name, value;
  bool have = false;
  auto flush = [&] {
    if (!have) return;
    size_t e = value.size();
    while (e && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
    value.resize(e);
    xml_obj* h = xml_add_new_child(response, "header");
    xml_add_value(h, "name", name.c_str());
    xml_add_value(h, "value", value.c_str());
    have = false;
  };
  while (p < end) {
    const char* eol = p;
    while (eol < end && !(eol + 1 < end && eol[0] == '\r' && eol[1] == '\n')) ++eol;
    std::string line(p, eol);
    p = eol < end ? eol + 2 : end;
    if (line.empty()) continue;
    if (line[0] == ' ' || line[0] == '\t') {
      if (have) value += " " + line;
      continue;
    }
    flush();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t b = 0, e = colon;
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
    name = line.substr(b, e - b);
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    value = line.substr(v);
    have = true;
  }
  flush();
  for (xml_item* it = response->first; it; it = it->next) {
    if (!it->is_element()) continue;
    if (xml_value* v = xml_find_value(it->child, "value"))
      for (char* q = const_cast<char*>(v->text); *q; ++q)
        if (*q == '\r' || *q == '\n' || static_cast<unsigned char>(*q) < 32) *q = ' ';
  }
}

const char* http_response_header(const http_connection* c, const char* name) {
  return c ? header_value(c->response.get(), name) : nullptr;
}

http_connection* http_connection_for(http_client* client, http_connection** holder, const char* host,
                                     uint16_t port, bool secure) {
  if (!client || !holder || !host) return nullptr;
  std::string h = split_host(host, port);
  if (h.empty()) return nullptr;
  std::string key = h + ":" + std::to_string(port);
  auto matches = [&](const http_connection* c) {
    return c && c->secure == secure && strcasecmp(c->key.c_str(), key.c_str()) == 0;
  };
  if (matches(*holder)) return *holder;
  for (auto& c : client->connections)
    if (matches(c.get())) return *holder = c.get();
  auto c = std::make_unique<http_connection>();
  c->client = client;
  c->key = key;
  c->secure = secure;
  http_proxy proxy;
  c->uses_secure_transport = secure || http_proxy_for(client, false, proxy);
  c->options = client->options.copy_without({HTTP_OPT_BODY, HTTP_OPT_VERB});
  c->transport = transport_for(c.get());
  client->connections.push_back(std::move(c));
  return *holder = client->connections.back().get();
}

int http_read_response(http_connection* c, const char* host, const char* path) {
  if (!c || c->kind != 1) return HTTP_E_ARGS;
  if (!c->transport || !c->transport->is_open(c)) return HTTP_E_CONNECT;
  int rc = c->transport->read_head(c);
  if (rc) return rc;
  if (c->client && c->response) {
    for (unsigned i = 0;; ++i) {
      xml_obj* h = xml_find_child(c->response.get(), "header", i);
      if (!h) break;
      const char* n = xml_get_text(h, "name", nullptr);
      if (n && strcasecmp(n, "set-cookie") == 0)
        http_cookie_store(c->client, xml_get_text(h, "value", ""), host, path);
    }
  }
  return 0;
}

int http_client_request(http_client* client, http_connection** holder, MemQ* answer, const char* host,
                        uint16_t port, bool secure, const char* path, const xml_obj* extra) {
  if (!client || client->kind != 0 || !holder || (*holder && (*holder)->kind != 1) || !host || !*host || !path)
    return HTTP_E_ARGS;
  MemQ* trace = http_trace_queue(client);
  client->options.remove(HTTP_OPT_FINAL_URL);

  std::string cur_host = split_host(host, port);
  uint16_t cur_port = port;
  bool cur_secure = secure;
  std::string cur_path = path;
  const std::string own_host = cur_host;
  const uint16_t own_port = cur_port;
  const bool own_secure = cur_secure;
  int attempts = 0;
  int rc = 0;
  bool ntlm_answered[2] = {false, false};  // server, proxy

  auto finish = [&](int result) {
    char url[2048];
    std::snprintf(url, sizeof url, "%s://%s:%u%s", cur_secure ? "https" : "http", cur_host.c_str(),
                  static_cast<unsigned>(cur_port), cur_path.c_str());
    typed_value v = tv_from_text(url);
    client->options.set(HTTP_OPT_FINAL_URL, &v);
    return result;
  };

  for (;;) {
    typed_value sv = tv_from_u32(cur_secure ? 1 : 0);
    client->options.set(HTTP_OPT_SECURE, &sv);
    if (client->attempt_callback &&
        !client->attempt_callback(client, client->attempt_user, cur_host.c_str(), cur_port, cur_secure,
                                  cur_path.c_str()))
      return attempts == 0 ? HTTP_E_REFUSED_FIRST : HTTP_E_REFUSED_LATER;
    if (attempts > 32) return HTTP_E_TOO_MANY;
    ++attempts;

    if (*holder && is_close(http_response_header(*holder, "connection")) && (*holder)->transport)
      (*holder)->transport->close(*holder);
    http_connection* c = http_connection_for(client, holder, cur_host.c_str(), cur_port, cur_secure);
    if (!c) return finish(HTTP_E_ARGS);
    if (!c->transport) return finish(HTTP_E_TRANSPORT);
    c->send_credentials = strcasecmp(cur_host.c_str(), own_host.c_str()) == 0 && cur_port == own_port &&
                          cur_secure == own_secure;
    cur_path = escape_path(cur_path.c_str());

    rc = http_digest_authorize(c, cur_path.c_str(), false);
    if (!rc) rc = http_digest_authorize(c, cur_path.c_str(), true);
    if (rc) return finish(rc);
    // A proxy that wants a login may answer 407 and close before it read the body (tinyproxy does);
    // the reset then loses its answer. A body sent through a plain proxy carries the Basic login from
    // the start when the proxy's credential allows Basic; otherwise the usual challenge follows.
    http_proxy via;
    if (attempts == 1 && !cur_secure && client->proxy_credentials &&
        http_verb_has_body(static_cast<uint32_t>(client->options.number(HTTP_OPT_VERB, 0))) &&
        http_proxy_for(client, false, via))
      http_auth_basic(c, true);
    rc = c->transport->send_request(c, cur_host.c_str(), cur_port, cur_path.c_str(), extra, false);
    http_auth_after_request(c);
    if (rc) return finish(rc);
    uint32_t status = 0;
    for (;;) {
      rc = http_read_response(c, cur_host.c_str(), cur_path.c_str());
      if (rc) return finish(rc);
      status = static_cast<uint32_t>(c->options.number(HTTP_OPT_STATUS, 0));
      trace_response(trace, c);
      if (status == 100 && http_verb_has_body(static_cast<uint32_t>(client->options.number(HTTP_OPT_VERB, 0)))) continue;
      break;
    }

    if (status >= 200 && status <= 299) {
      if (c->options.flag(HTTP_OPT_CLOSE_ON_2XX, false)) {
        c->transport->close(c);
        return finish(0);
      }
      return finish(c->transport->read_body(c, answer));
    }
    http_proxy proxy;
    if ((status == 407 && http_proxy_for(client, cur_secure, proxy)) || status == 401) {
      bool proxy = status == 407;
      rc = c->transport->read_body(c, nullptr);
      if (rc) return finish(rc);
      // Only an explicit keep-alive keeps the connection for the answer.
      const char* keep = http_response_header(c, proxy ? "proxy-connection" : "connection");
      if (!keep || is_close(keep)) {
        c->transport->close(c);
        c = http_connection_for(client, holder, cur_host.c_str(), cur_port, cur_secure);
        if (!c) return finish(HTTP_E_ARGS);
      }
      // A new connection forgets a finished NTLM exchange; within one request a second challenge after
      // an NTLM answer still means the credentials were refused (resending them risks a lock-out).
      if (ntlm_answered[proxy] && http_auth_offers(c, proxy, "NTLM")) return finish(HTTP_E_AUTH_FAILED);
      rc = http_auth_respond(c, cur_host.c_str(), cur_port, cur_path.c_str(), extra, proxy);
      if (rc) return finish(rc);
      if (c->options.number(proxy ? HTTP_OPT_AUTH_PROXY : HTTP_OPT_AUTH_SERVER, 0) == 0xFFFF)
        ntlm_answered[proxy] = true;
      continue;
    }
    if ((status <= 303 && status != 100) || status == 307) {
      if (c->options.flag(HTTP_OPT_FOLLOW_REDIRECTS, true)) {
        rc = c->transport->read_body(c, nullptr);
        if (rc) return finish(rc);
      } else {
        rc = c->transport->read_body(c, answer);
        return finish(rc ? rc : HTTP_E_STATUS);
      }
      const char* location = http_response_header(c, "location");
      if (!location) return finish(HTTP_E_MALFORMED);
      http_resolve_location(location, cur_host, cur_port, cur_secure, cur_path);
      if (status == 303 && client->options.number(HTTP_OPT_VERB, 0) == HTTP_VERB_POST) {
        typed_value g = tv_from_u32(HTTP_VERB_GET);
        client->options.set(HTTP_OPT_VERB, &g);
        client->options.remove(HTTP_OPT_BODY);
      }
      continue;
    }
    rc = c->transport->read_body(c, answer);
    return finish(rc ? rc : HTTP_E_STATUS);
  }
}

int http_client_get(http_client* client, http_connection** holder, MemQ* answer, const char* host, uint16_t port,
                    bool secure, const char* path) {
  if (answer) answer->free_blocks();
  if (!client || client->kind != 0) return HTTP_E_ARGS;
  client->options.remove(HTTP_OPT_BODY);
  typed_value v = tv_from_u32(HTTP_VERB_GET);
  client->options.set(HTTP_OPT_VERB, &v);
  return http_client_request(client, holder, answer, host, port, secure, path, nullptr);
}

int http_client_post(http_client* client, http_connection** holder, MemQ* answer, const char* host,
                     uint16_t port, bool secure, const char* path, MemQ* body, const xml_obj* extra) {
  if (answer) answer->free_blocks();
  if (!client || client->kind != 0) return HTTP_E_ARGS;
  typed_value b = tv_from_tagged(HTTP_OPT_BODY, body);
  client->options.set(HTTP_OPT_BODY, &b);
  typed_value v = tv_from_u32(HTTP_VERB_POST);
  client->options.set(HTTP_OPT_VERB, &v);
  int rc = http_client_request(client, holder, answer, host, port, secure, path, extra);
  client->options.remove(HTTP_OPT_BODY);
  return rc;
}

namespace {

int request_with_verb(uint32_t verb, http_client* client, http_connection** holder, MemQ* answer, const char* host,
                      uint16_t port, bool secure, const char* path, MemQ* body, const xml_obj* extra) {
  if (answer) answer->free_blocks();
  if (!client || client->kind != 0) return HTTP_E_ARGS;
  if (body) {
    typed_value b = tv_from_tagged(HTTP_OPT_BODY, body);
    client->options.set(HTTP_OPT_BODY, &b);
  } else {
    client->options.remove(HTTP_OPT_BODY);
  }
  typed_value v = tv_from_u32(verb);
  client->options.set(HTTP_OPT_VERB, &v);
  int rc = http_client_request(client, holder, answer, host, port, secure, path, extra);
  client->options.remove(HTTP_OPT_BODY);
  return rc;
}

}  // namespace

int http_client_put(http_client* client, http_connection** holder, MemQ* answer, const char* host, uint16_t port,
                    bool secure, const char* path, MemQ* body, const xml_obj* extra) {
  MemQ empty;
  return request_with_verb(HTTP_VERB_PUT, client, holder, answer, host, port, secure, path, body ? body : &empty, extra);
}

int http_client_delete(http_client* client, http_connection** holder, MemQ* answer, const char* host,
                       uint16_t port, bool secure, const char* path) {
  return request_with_verb(HTTP_VERB_DELETE, client, holder, answer, host, port, secure, path, nullptr, nullptr);
}

int http_client_head(http_client* client, http_connection** holder, MemQ* answer, const char* host,
                     uint16_t port, bool secure, const char* path) {
  if (!client || client->kind != 0) return HTTP_E_ARGS;
  client->options.remove(HTTP_OPT_BODY);
  typed_value v = tv_from_u32(HTTP_VERB_HEAD);
  client->options.set(HTTP_OPT_VERB, &v);
  return http_client_request(client, holder, answer, host, port, secure, path, nullptr);
}
