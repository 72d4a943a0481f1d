#include "monitors/link_crawler.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "base/qpc_stopwatch.h"
#include "clients/html_links.h"
#include "config/credential_logon.h"
#include "config/quirks.h"
#include "config/text_escape.h"
#include "monitors/http_probe.h"
#include "monitors/probe_support.h"

namespace {

constexpr uint16_t kPatternFlags = 0x4600;
enum : int32_t { MON_ACCESS_DENIED = 107, MON_CRED_UNAVAILABLE = 159 };

// The text with regex_escape_text applied (the text itself when nothing needed escaping).
std::string escaped(const char* text) {
  sz_ptr e = regex_escape_text(text);
  return e ? std::string(e.get()) : std::string(text);
}

regex_ptr compile(const std::string& pattern) { return regex_ptr(regex_compile(pattern.c_str(), kPatternFlags)); }

bool search(const regex_program* p, const std::string& text) {
  regex_capture c{};
  return regex_search(p, text.c_str(), text.c_str(), text.size(), &c, 1);
}

// The start page's client result as a code (0 passes).
int32_t start_page_code(int rc, const http_credential_context& server) {
  switch (rc) {
    case HTTP_OK: return 0;
    case HTTP_E_CONNECT: return MON_CONNECT_FAILED;
    case HTTP_E_TIMEOUT: return MON_TIMED_OUT;
    case HTTP_E_LOST: return MON_DISCONNECTED;
    case HTTP_E_RESOLVE: return MON_NO_ADDRESS;
    case HTTP_E_TOO_MANY: return MON_REFUSED;
    case HTTP_E_TRANSPORT:  // a failed TLS handshake, as for the page monitors
    case HTTP_E_MALFORMED: return MON_BAD_PROTOCOL;
    case HTTP_E_TOO_LARGE: return MON_TOO_MUCH_DATA;
    case HTTP_E_AUTH_FAILED: return MON_ACCESS_DENIED;
    case HTTP_E_NO_CREDENTIALS:
    case HTTP_E_NO_SCHEME: return server.result ? int32_t(server.result) : MON_CRED_UNAVAILABLE;
    case HTTP_E_NTLM_CLOSED: return 182;
    default:
      if (rc >= 17 && rc <= HTTP_E_CLIENT_CERT) return 165 + (rc - 17);
      return MON_CLIENT_ERROR;
  }
}

bool host_matches(const std::vector<link_host_pattern>& list, const char* host, uint16_t port) {
  const std::string h = host ? host : "";
  for (const link_host_pattern& e : list)
    if (e.pattern && e.port == port && search(e.pattern.get(), h)) return true;
  return false;
}

// The server credential callback behind the allowed-host check.
struct guarded_credentials {
  http_credential_context* server = nullptr;
  const std::vector<link_host_pattern>* allowed = nullptr;
};

bool supply_if_allowed(option_record* record, void* context, int scheme, const char* host, uint16_t port,
                       bool secure, std::string& user, std::string* domain, std::string& password) {
  auto* g = static_cast<guarded_credentials*>(context);
  if (!g || !g->allowed || !host_matches(*g->allowed, host, port)) {
    user.clear();
    password.clear();
    if (domain) domain->clear();
    return false;
  }
  return http_supply_credential(record, g->server, scheme, host, port, secure, user, domain, password);
}

const char* trimmed(const xml_obj* s, const char* path) {
  const char* t = mon_param_text(s, path);
  if (!t) return nullptr;
  while (*t == ' ' || *t == '\t') ++t;
  return *t ? t : nullptr;
}

}  // namespace

bool url_split(const std::string& url, std::string& host, uint16_t& port, std::string& path, bool& secure) {
  size_t at;
  if (strncasecmp(url.c_str(), "http://", 7) == 0) {
    secure = false;
    at = 7;
  } else if (strncasecmp(url.c_str(), "https://", 8) == 0) {
    secure = true;
    at = 8;
  } else {
    return false;
  }
  size_t end = url.find_first_of(":/", at);
  host = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
  port = secure ? 443 : 80;
  size_t slash = url.find('/', at);
  if (end != std::string::npos && url[end] == ':') {
    uint32_t p = 0;
    for (size_t i = end + 1; i < url.size() && url[i] >= '0' && url[i] <= '9' && p <= 0xFFFF; ++i)
      p = p * 10 + uint32_t(url[i] - '0');
    port = uint16_t(p);
  }
  path = slash == std::string::npos ? std::string() : url.substr(slash);
  return true;
}

void link_host_patterns(const xml_obj* includes, std::vector<link_host_pattern>& out, const char* host,
                        const char* port) {
  out.push_back({compile("^" + escaped(host ? host : "") + "$"), uint32_t(mon_read_decimal32(port))});
  if (!includes) return;
  for (xml_item* it = includes->first; it; it = it->next) {
    if (!(it->flags & XML_ELEMENT) || !it->child) continue;
    const char* mode = mon_param_text(it->child, "mode");
    const char* value = mon_param_text(it->child, "value");
    const char* p = mon_param_text(it->child, "port");
    if (!mode || !value || !p) continue;
    std::string pattern;
    if (std::strcmp(mode, "rx") == 0) {
      pattern = value;
    } else if (std::strcmp(mode, "suffix") == 0) {
      while (*value == '.') ++value;
      pattern = "\\." + escaped(value) + "$";
    } else {
      pattern = "^" + escaped(value) + "$";
    }
    out.push_back({compile(pattern), uint32_t(mon_read_decimal32(p))});
  }
}

void link_url_patterns(const xml_obj* ignores, std::vector<link_url_pattern>& out) {
  if (!ignores) return;
  for (xml_item* it = ignores->first; it; it = it->next) {
    if (!(it->flags & XML_ELEMENT) || !it->child) continue;
    const char* mode = xml_get_text(it->child, "mode", nullptr);
    const char* value = xml_get_text(it->child, "value", nullptr);
    // An "ext" entry may have an empty value (links without an extension); the others need one.
    if (!mode || !*mode || !value || (!*value && std::strcmp(mode, "ext") != 0)) continue;
    link_url_pattern e;
    if (std::strcmp(mode, "ext") == 0) {
      if (!*value) {
        e.pattern = compile("/[^/.]+($|\\?)");
      } else {
        std::string ext = std::string(value).substr(0, 77);
        if (ext[0] != '.') ext.insert(0, ".");
        e.pattern = compile("/[^/]+" + escaped(ext.c_str()) + "(?:$|\\?)");
      }
    } else if (std::strcmp(mode, "seek") == 0) {
      e.pattern = compile(escaped(value));
    } else if (std::strcmp(mode, "rx") == 0) {
      e.pattern = compile(value);
    } else if (strcasecmp(mode, "nrx") == 0) {
      e.pattern = compile(value);
      e.negate = true;
    } else {
      e.pattern = compile("^" + escaped(value) + "$");
      e.negate = strcasecmp(mode, "neq") == 0;
    }
    out.push_back(std::move(e));
  }
}

bool link_url_ignored(const std::vector<link_url_pattern>& ignores, const std::string& path) {
  for (const link_url_pattern& e : ignores)
    if (search(e.pattern.get(), path) != e.negate) return true;
  return false;
}

bool link_host_allowed(http_client*, void* user, const char* host, uint16_t port, bool, const char*) {
  auto* list = static_cast<const std::vector<link_host_pattern>*>(user);
  return list && host_matches(*list, host, port);
}

xml_ptr mon_linkux_run(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result, bool want_results) {
  result.clear();
  xml_ptr tree(want_results ? xml_new() : nullptr);
  const char* addr = mon_param_text(settings, "nv/addr");
  const char* port_text = mon_param_text(settings, "nv/port");
  const char* url = mon_param_text(settings, "nv/url");
  const char* method = mon_param_text(settings, "nv/method");
  // A host with its own ":port" would be reached on another port than the allowed-host list holds.
  if (!addr || !port_text || !url || !method || std::strchr(addr, ':')) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return tree;
  }
  const uint16_t port = uint16_t(mon_read_decimal32(port_text));
  const bool use_get = strcasecmp(method, "get") == 0;
  const bool mixed = strcasecmp(method, "mixed") == 0;
  const bool no_excludes = xml_get_bool(settings, "nv/noexcludes", false);
  const bool use_proxy = xml_get_bool(settings, "nv/useproxy", false);
  xml_obj* includes = nullptr;
  xml_obj* ignores = nullptr;
  if (xml_obj* nv = xml_find_child(settings, "nv")) {
    includes = xml_find_child(nv, "includes");
    ignores = xml_find_child(nv, "ignores");
  }

  int64_t proxy_id = 0;
  std::unique_ptr<http_client> client = http_probe_client_new(maxtest, use_proxy, &proxy_id);
  if (quirk(QUIRK_HTTPLIKE_USERAGENT_ENABLE).enabled())
    if (const char* agent = trimmed(settings, "nv/useragent"))
      http_client_set_header(client.get(), "User-Agent", agent);
  if (quirk(QUIRK_HTTPLIKE_ENLANGUAGE_ENABLE).enabled())
    http_client_set_header(client.get(), "Accept-Language", "en-us");

  // The list also guards the credential callback; with "nv/noexcludes" it holds the start page only.
  std::vector<link_host_pattern> allowed;
  link_host_patterns(no_excludes ? nullptr : includes, allowed, addr, port_text);
  if (!no_excludes) {
    client->attempt_callback = link_host_allowed;
    client->attempt_user = &allowed;
  }

  credential_logon server_logon(uint64_t(mon_param_int64(settings, "nv/cred/monitoring")));
  credential_logon proxy_logon(uint64_t(proxy_id > 0 ? proxy_id : 0));
  http_credential_context server;
  server.logon = &server_logon;
  http_credential_context proxy;
  proxy.logon = &proxy_logon;
  guarded_credentials guard{&server, &allowed};

  qpc_stopwatch watch;
  http_transfer_counter counter;
  uint64_t total_bytes = 0;
  client->body_callback = http_count_bytes;
  client->body_user = &counter;
  client->server_credentials = supply_if_allowed;
  client->server_credentials_user = &guard;
  if (use_proxy) {
    client->proxy_credentials = http_supply_credential;
    client->proxy_credentials_user = &proxy;
  }
  client->release_credentials = http_release_credential;

  auto fail = [&](int32_t code, uint32_t failed_ordinal, uint32_t taken) {
    mon_result_fail(result, code);
    if (server.system_error_set) result.append(MON_METRIC_SYSTEM_ERROR, double(server.system_error));
    if (failed_ordinal) {
      result.append(MON_METRIC_LINK_FAILED, double(failed_ordinal));
      result.append(MON_METRIC_LINKS_TAKEN, double(taken));
    }
  };

  MemQ page;
  http_connection* holder = nullptr;
  int rc = http_client_get(client.get(), &holder, &page, addr, port, false, url);
  total_bytes += counter.count;
  if (int32_t code = start_page_code(rc, server)) {
    fail(code, 0, 0);
    return tree;
  }

  xml_obj* links_node = tree ? xml_add_new_child(tree.get(), "links") : nullptr;
  std::vector<link_url_pattern> ignore_list;
  link_url_patterns(ignores, ignore_list);

  std::string base_host = addr, base_path = url;
  uint16_t base_port = port;
  bool base_secure = false;
  if (const char* final_url = client->options.text(HTTP_OPT_FINAL_URL)) {
    std::string h, p;
    uint16_t n = 0;
    bool s = false;
    if (url_split(final_url, h, n, p, s)) {
      base_host = h;
      base_port = n;
      base_path = p;
      base_secure = s;
    }
  }
  std::vector<std::string> links;
  const std::string text = page.to_string();  // the scanner stops at the first zero byte
  page.free_blocks();
  if (!link_scan_page(text.c_str(), base_host.c_str(), std::to_string(base_port).c_str(), base_secure,
                      base_path.c_str(), links))
    links.clear();
  if (!links.empty()) links.erase(links.begin());  // the page's own folder

  uint32_t taken = 0, skipped = 0, blocked = 0, failed_ordinal = 0;
  for (const std::string& link : links) {
    ++taken;
    std::string host, path;
    uint16_t lport = 0;
    bool secure = false;
    url_split(link, host, lport, path, secure);
    xml_obj* entry = nullptr;
    if (links_node) {
      entry = xml_add_new_child(links_node, "link");
      xml_add_value(entry, "proto", secure ? "https" : "http");
      xml_add_value(entry, "host", host.c_str());
      xml_add_value(entry, "port", std::to_string(lport).c_str());
      xml_add_value(entry, "url", path.c_str());
    }
    auto status = [&](const char* s) {
      if (entry) xml_add_value(entry, "status", s);
    };
    if (link_url_ignored(ignore_list, path)) {
      ++skipped;
      status("skipped");
      continue;
    }
    if (failed_ordinal) {
      status("not checked");
      continue;
    }
    // The client refuses a path without a leading '/'; a bare host is its root.
    const char* request_path = path.empty() ? "/" : path.c_str();
    const char* outcome = "fail";
    bool try_get = use_get;
    if (!use_get) {
      holder = nullptr;
      rc = http_client_head(client.get(), &holder, nullptr, host.c_str(), lport, secure, request_path);
      total_bytes += counter.count;
      if (rc == HTTP_OK) outcome = "pass";
      else if (rc == HTTP_E_REFUSED_FIRST || rc == HTTP_E_REFUSED_LATER) outcome = "blocked";
      else try_get = mixed;
    }
    if (try_get) {
      holder = nullptr;
      rc = http_client_get(client.get(), &holder, nullptr, host.c_str(), lport, secure, request_path);
      total_bytes += counter.count;
      outcome = rc == HTTP_OK ? "pass"
                : rc == HTTP_E_REFUSED_FIRST || rc == HTTP_E_REFUSED_LATER ? "blocked"
                                                                           : "fail";
    }
    if (std::strcmp(outcome, "blocked") == 0) ++blocked;
    if (std::strcmp(outcome, "fail") == 0) failed_ordinal = taken;
    status(outcome);
  }

  const uint64_t elapsed = watch.elapsed_ms();
  http_client_free(std::move(client));
  if (failed_ordinal) {
    fail(MON_BROKEN_LINK, failed_ordinal, taken);
    return tree;
  }
  mon_result_pass(result, elapsed);
  result.append(MON_METRIC_LINKS_TAKEN, double(taken));
  if (blocked) result.append(MON_METRIC_LINKS_BLOCKED, double(blocked));
  if (skipped) result.append(MON_METRIC_LINKS_SKIPPED, double(skipped));
  const double seconds = elapsed ? double(elapsed) / 1000.0 : 0.001;
  result.append(MON_METRIC_RATE, double(total_bytes) / seconds / 1024.0);
  return tree;
}

xml_ptr mon_linkux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  if (!settings) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  mon_linkux_run(settings.get(), maxtest, result, false);
  return nullptr;
}

void mon_linkux_scan_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  monitor_result_buffer result;
  out = mon_linkux_run(settings.get(), maxtest, result, true);
  if (result.passed()) return;
  const result_entry* code = result.find(MON_METRIC_CODE);
  const int32_t c = code ? int32_t(uint32_t(code->value)) : MON_REFUSED;
  if (c != MON_BROKEN_LINK) mon_page_error(out.get(), c);
}
